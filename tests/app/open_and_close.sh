#!/usr/bin/env bash
# Starts the program once with a fresh data folder, waits for the line that says its window is
# open, closes the window with Alt+F4 through the window manager and checks that the program ended
# with exit code 0 and set up its database. Needs DISPLAY with a window manager (with-display.sh).
#   open_and_close.sh <program>
set -euo pipefail
program=$1
label="open-and-close"
source "$(dirname "$0")/program_run.sh"

XDG_DATA_HOME=$work/data "$program" >"$work/out" 2>"$work/err" &
pid=$!
wait_until 'grep -q "the window is open on display" "$work/out" || ! kill -0 $pid 2>/dev/null' 120 ||
  fail "no window-open line within $(deadline_seconds 120) s"
kill -0 "$pid" 2>/dev/null || fail "the program ended before its window was open"
echo "open-and-close: $(head -n1 "$work/out")"

# The line is printed once the page has loaded; the window manager may show the window later.
window=
wait_until 'window=$(xdotool search --onlyvisible --pid "$pid" --name "^Morvat\$" | head -n1); [ -n "$window" ]' 60 ||
  fail "no visible window titled Morvat within $(deadline_seconds 60) s"
wait_until 'xdotool windowactivate "$window" 2>/dev/null; [ "$(xdotool getactivewindow)" = "$window" ]' 60 ||
  fail "the window never got the focus within $(deadline_seconds 60) s"
xdotool key --clearmodifiers alt+F4

wait_until '! kill -0 $pid 2>/dev/null' 60 ||
  fail "the program still runs $(deadline_seconds 60) s after Alt+F4"
status=0
wait "$pid" || status=$?
pid=
((status == 0)) || fail "the program ended with exit code $status"
[ -s "$work/data/com.morvat.desktop/morvat.db" ] || fail "no morvat.db in the data folder"
echo "open-and-close: closed with Alt+F4, exit code 0, morvat.db set up"
