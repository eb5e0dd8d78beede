#!/usr/bin/env bash
# Runs a command with a virtual display (Xvfb), a small window manager (openbox, which enforces
# the window's minimum size) and WebKitWebDriver, then stops all three.
#   with-display.sh <command> [args...]
# The command sees DISPLAY and MORVAT_WEBDRIVER_URL. Any number of these may run at once: each
# gets its own display and its own free port.
set -euo pipefail

source "$(dirname "$0")/../../support/deadline.sh"
source "$(dirname "$0")/../../../scripts/node-env.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor we give it.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
# Each wait allows 60 s (times the deadline scale): a busy machine starts things slowly.
wait_until '[ -s "$work/display" ]' 60 || { echo "with-display: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
exec 5>&-
export DISPLAY=":$(head -n1 "$work/display")"

# The tests move the focus and resize windows: they need the window manager running, not just
# started.
openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until '[ -e "$work/openbox-ready" ]' 60 || { echo "with-display: openbox did not start"; cat "$work/openbox.log"; exit 1; }

# The port is free when picked but may be taken before the driver binds it (by another run on
# the machine): then the driver ends at once, and another port is tried.
driver_started() {
  local port=$1 driver=$2
  wait_until "! kill -0 $driver 2>/dev/null || curl -sf http://127.0.0.1:$port/status >/dev/null 2>&1" 60 || return 1
  sleep 0.2
  kill -0 "$driver" 2>/dev/null
}
port=""
for attempt in 1 2 3 4 5; do
  candidate=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  WebKitWebDriver --host=127.0.0.1 --port="$candidate" >"$work/webdriver.log" 2>&1 &
  driver=$!
  if driver_started "$candidate" "$driver"; then
    pids+=("$driver")
    port=$candidate
    break
  fi
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
  echo "with-display: WebKitWebDriver did not start on port $candidate (attempt $attempt)"
done
[ -n "$port" ] || { echo "with-display: WebKitWebDriver did not start"; cat "$work/webdriver.log"; exit 1; }
export MORVAT_WEBDRIVER_URL="http://127.0.0.1:$port"

echo "with-display: display $DISPLAY, WebKitWebDriver on port $port"
status=0
"$@" || status=$?
if [ $status -ne 0 ]; then
  echo "--- WebKitWebDriver log (tail)"; tail -n 40 "$work/webdriver.log"
fi
exit $status
