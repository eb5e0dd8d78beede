#!/usr/bin/env bash
# Runs morvat-scan on real files in a fresh folder and checks what it prints, what it stores and how
# it refuses bad input. Usage: morvat_scan_test.sh <morvat-scan> <example.fa>
set -uo pipefail
scan=$1
example=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

defaults=(--window-range 10 --window-shift 2 --minimal-score 0 --maximal-score 2 --angle 30)

# A search creates the folder with its parents, stores one run and every hit it reports.
data=$work/nested/data
out=$("$scan" --data-dir "$data" "${defaults[@]}" "$example") || fail "search exited $?"
db=$data/morvat.db
[ -f "$db" ] || fail "no morvat.db in the new folder"
windows=$(sed -n 's/^windows: //p' <<<"$out")
g=$(sed -n 's/^hits: .*(G \([0-9]*\), C.*/\1/p' <<<"$out")
c=$(sed -n 's/^hits: .*, C \([0-9]*\))$/\1/p' <<<"$out")
# example.fa: 600 bases after its header line, window starts every 2 bytes.
[ "$windows" = 300 ] || fail "windows: expected 300, printed '$windows'"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM results WHERE source = 'scoreG'")" = "$g" ] || fail "G rows differ from '$g'"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM results WHERE source = 'scoreC'")" = "$c" ] || fail "C rows differ from '$c'"
[ "${g:-0}" -gt 0 ] && [ "${c:-0}" -gt 0 ] || fail "expected G and C hits, got '$g' and '$c'"
row=$(sqlite3 "$db" "SELECT window_range, window_shift, minimal_score, maximal_score, angle, radius, input_string, file, min_position IS NULL FROM evaluations")
[ "$row" = "10.0|2.0|0.0|2.0|30.0|3.0||$(realpath "$example")|1" ] || fail "evaluations row: $row"
# Every stored window lies inside the sequence and has the window's length unless cut by the end.
bad=$(sqlite3 "$db" "SELECT COUNT(*) FROM results WHERE position < 0 OR position >= 600 OR (length(sequence) <> 10 AND position + length(sequence) <> 600)")
[ "$bad" = 0 ] || fail "$bad rows with impossible windows"

# A second search goes into the same file as a second run.
"$scan" --data-dir "$data" "${defaults[@]}" --min-position 100 --max-position=200 "$example" >/dev/null || fail "second search"
[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM evaluations")" = 2 ] || fail "second run not stored"
[ "$(sqlite3 "$db" "SELECT MIN(position) >= 100 AND MAX(position) < 200 FROM results WHERE evaluation_id = 2")" = 1 ] ||
  fail "positions outside 100..200"

# Refusals: a clear message and a non-zero exit, nothing scanned.
expect_refusal() {
  local code=$1 pattern=$2
  shift 2
  local err
  err=$("$scan" "$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" = "$code" ] || fail "exit $rc (expected $code) for: $*"
  grep -q -- "$pattern" <<<"$err" || fail "message '$err' lacks '$pattern' for: $*"
}
expect_refusal 2 "missing --angle" --data-dir "$work/r" --window-range 10 --window-shift 2 --minimal-score 0 --maximal-score 2 "$example"
expect_refusal 2 "missing FILE" --data-dir "$work/r" "${defaults[@]}"
expect_refusal 2 "window_shift must be at least 1" --data-dir "$work/r" --window-range 10 --window-shift 0 --minimal-score 0 --maximal-score 2 --angle 30 "$example"
expect_refusal 2 "max_position 9223372036854775808 is too large" --data-dir "$work/r" "${defaults[@]}" --max-position 9223372036854775808 "$example"
expect_refusal 2 "whole number" --data-dir "$work/r" --window-range -3 --window-shift 2 --minimal-score 0 --maximal-score 2 --angle 30 "$example"
expect_refusal 2 "finite number" --data-dir "$work/r" "${defaults[@]/30/abc}" "$example"
expect_refusal 2 "unknown option --radius" --data-dir "$work/r" "${defaults[@]}" --radius 4 "$example"
expect_refusal 2 "given twice" --data-dir "$work/r" "${defaults[@]}" --angle 10 "$example"
expect_refusal 1 "cannot read" --data-dir "$work/r" "${defaults[@]}" "$work/missing.fa"
printf '>x\nACGT\xff\n' >"$work/latin1.fa"
expect_refusal 1 "is not UTF-8 text" --data-dir "$work/r" "${defaults[@]}" "$work/latin1.fa"
[ ! -e "$work/r" ] || fail "a refused search touched its data folder"

[ "$failures" = 0 ] && echo "morvat-scan: all checks passed"
exit $((failures > 0))
