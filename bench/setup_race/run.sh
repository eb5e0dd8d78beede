#!/usr/bin/env bash
# Racing starts on fresh data folders: each round starts several morvat-scan processes at once on
# one new folder (each sets the folder up, then stores an empty run) and counts the processes that
# did not exit 0. Prints the failures and their messages, then "starts: N, failures: M".
# Usage: bench/setup_race/run.sh [morvat-scan] [rounds] [processes per round]
set -uo pipefail
scan=${1:-build/bench/morvat-scan}
rounds=${2:-200}
per_round=${3:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty.fa"

starts=0
failures=0
for ((r = 0; r < rounds; r++)); do
  data=$work/round-$r
  # The processes wait on one barrier file so that their set-ups overlap.
  gate=$work/gate-$r
  pids=()
  for ((p = 0; p < per_round; p++)); do
    (while [ ! -e "$gate" ]; do :; done
     exec "$scan" --data-dir "$data" --window-range 10 --window-shift 2 --minimal-score 0 \
       --maximal-score 2 --angle 30 "$work/empty.fa" >/dev/null 2>"$work/err-$r-$p") &
    pids+=($!)
  done
  touch "$gate"
  for ((p = 0; p < per_round; p++)); do
    starts=$((starts + 1))
    if ! wait "${pids[$p]}"; then
      failures=$((failures + 1))
      echo "round $r process $p: $(cat "$work/err-$r-$p")"
    fi
  done
  rm -rf "$data"
done
echo "starts: $starts, failures: $failures"
[ "$failures" -eq 0 ]
