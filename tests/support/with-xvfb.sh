#!/usr/bin/env bash
# Runs a test executable on a virtual display of its own (Xvfb on a free display number), then
# stops the display. Listing the tests needs no display, so `--gtest_list_tests` runs directly.
#   with-xvfb.sh <command> [args...]
set -euo pipefail

for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

source "$(dirname "$0")/deadline.sh"
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor we give it.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
wait_until '[ -s "$work/display" ]' 60 || true
exec 5>&-
[ -s "$work/display" ] || { echo "with-xvfb: Xvfb did not start within $(deadline_seconds 60) s"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

status=0
"$@" || status=$?
exit $status
