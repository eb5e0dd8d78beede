#!/usr/bin/env bash
# A morvat.db that SQLite must treat as read-only (the write version in its header above 2, which
# holds for root too) stops the program at start-up with the database's own reason and exit code
# 101, before its window says it is open. Needs DISPLAY (with-xvfb.sh).
#   readonly_database.sh <program>
set -euo pipefail
program=$1
label="read-only database"
source "$(dirname "$0")/program_run.sh"

data=$work/data/com.morvat.desktop
mkdir -p "$data"
sqlite3 "$data/morvat.db" "CREATE TABLE earlier (id INTEGER);"
printf '\003' | dd of="$data/morvat.db" bs=1 seek=18 count=1 conv=notrunc status=none

XDG_DATA_HOME=$work/data "$program" >"$work/out" 2>"$work/err" &
pid=$!
wait_until '! kill -0 $pid 2>/dev/null' 120 || fail "still running after $(deadline_seconds 120) s"
status=0
wait "$pid" || status=$?
pid=
((status == 101)) || fail "exit code $status, not 101"
grep -qF "Failed to initialize the database: attempt to write a readonly database" "$work/err" ||
  fail "no such line on standard error"
! grep -q "the window is open" "$work/out" || fail "the window said it was open"
[ "$(sqlite3 "$data/morvat.db" "SELECT name FROM sqlite_master")" = "earlier" ] ||
  fail "the database was changed"
echo "read-only database: exit code 101, the database's reason on standard error, nothing changed"
