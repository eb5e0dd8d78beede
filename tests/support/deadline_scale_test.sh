#!/usr/bin/env bash
# The deadline scale is read alike by the test scripts (deadline.sh) and the window tests
# (wait.js): the same values are taken, a fractional one included, and the same are refused with
# a message that names the variable.
#   deadline_scale_test.sh <source folder>
set -uo pipefail
root=$1
failures=0
source "$root/scripts/node-env.sh"

# What each side makes of a 120 s deadline under a scale: the seconds, or "refused".
scripts_say() {
  MORVAT_E2E_DEADLINE_SCALE=$1 bash -c 'source "$0/tests/support/deadline.sh" && deadline_seconds 120' \
    "$root" 2>"$work/err" || { grep -q MORVAT_E2E_DEADLINE_SCALE "$work/err" && echo refused; }
}
window_tests_say() {
  MORVAT_E2E_DEADLINE_SCALE=$1 node --input-type=module -e '
    try {
      const { deadline } = await import(process.argv[1]);
      console.log(Math.ceil(deadline(120000) / 1000));
    } catch (error) {
      console.log(/MORVAT_E2E_DEADLINE_SCALE/.test(error.message) ? "refused" : error.message);
    }' "$root/tests/e2e/support/wait.js"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scale | seconds of a 120 s deadline
cases=(
  "|120" "1|120" "2|240" "1.5|180" "0.25|30" ".5|60" "3.|360" "1.001|121"
  "0|refused" "0.0|refused" "-1|refused" "abc|refused" "1,5|refused" "1e2|refused"
  "0x10|refused" " 2|refused" "2 |refused" "1.5.1|refused" ".|refused"
)
for c in "${cases[@]}"; do
  scale=${c%%|*} want=${c#*|}
  got_scripts=$(scripts_say "$scale")
  got_window=$(window_tests_say "$scale")
  if [ "$got_scripts" != "$want" ] || [ "$got_window" != "$want" ]; then
    echo "scale \"$scale\": want $want, the scripts say \"$got_scripts\", the window tests \"$got_window\""
    failures=$((failures + 1))
  fi
done

# A wait that does not come true ends within its scaled deadline (here 1 s at scale 0.5 of 2 s),
# and one that does ends at once.
if ! MORVAT_E2E_DEADLINE_SCALE=0.5 bash -c 'source "$0/tests/support/deadline.sh"
    wait_until "[ -e /nonexistent-morvat ]" 2 && exit 1
    wait_until "true" 2' "$root"; then
  echo "wait_until: a false condition did not fail or a true one did not pass"
  failures=$((failures + 1))
fi

((failures == 0)) && echo "deadline scale: ${#cases[@]} values read alike"
exit $((failures > 0))
