# One run of the program for a test script, sourced by it (bash) after it has set `label`: a work
# folder that goes at the end ($work), the program's standard output and error kept there
# ($work/out, $work/err), a program left running killed at the end ($pid), and
#   fail <what>   says what failed with both streams, then ends the script with 1.
source "$(dirname "${BASH_SOURCE[0]}")/../support/deadline.sh"
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$label: $1"
  echo "--- standard output"; cat "$work/out"
  echo "--- standard error"; cat "$work/err"
  exit 1
}
