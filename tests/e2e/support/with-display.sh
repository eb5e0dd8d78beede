#!/usr/bin/env bash
# Runs a command with a virtual display (Xvfb), a small window manager (openbox, which enforces
# the window's minimum size) and WebKitWebDriver, then stops all three.
#   with-display.sh <command> [args...]
# The command sees DISPLAY and MORVAT_WEBDRIVER_URL.
set -euo pipefail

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
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 5>&-
[ -s "$work/display" ] || { echo "with-display: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/webdriver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break
  sleep 0.1
done
export MORVAT_WEBDRIVER_URL="http://127.0.0.1:$port"

echo "with-display: display $DISPLAY, WebKitWebDriver on port $port"
status=0
"$@" || status=$?
if [ $status -ne 0 ]; then
  echo "--- WebKitWebDriver log (tail)"; tail -n 40 "$work/webdriver.log"
fi
exit $status
