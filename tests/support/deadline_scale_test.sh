#!/usr/bin/env bash
# The deadline scale is read alike by the test scripts (deadline.sh), CMake for CTest's limits
# (deadline.cmake), the window tests (wait.js) and the C++ tests (deadline.hpp): the same values
# are taken, a fractional one included, each gives the same deadline in whole seconds or whole
# milliseconds, and the same values are refused with the same message, a scale above 1000 among
# them.
#   deadline_scale_test.sh <source folder> <deadline_reader executable>
set -uo pipefail
root=$1
cpp_reader=$2
failures=0
source "$root/scripts/node-env.sh"

# What each reader makes of a 120 s deadline under a scale: the seconds (scripts, CMake) or the
# milliseconds (window tests, C++ tests), "refused" when it refused the scale with the readers'
# common message, or what it said instead. Blanks are run together before the message is
# compared: CMake breaks its messages into indented lines.
blanks_together() { tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
refused_or() {
  local status=$1 scale=$2 said
  said=$(blanks_together <"$work/out")
  if [ "$status" -eq 0 ]; then
    echo "$said"
  elif [[ $said == *"MORVAT_E2E_DEADLINE_SCALE must be a positive number of at most 1000, such as 2 or 1.5, not \"$scale\""* ]]; then
    echo refused
  else
    echo "exit $status: $said"
  fi
}
scripts_say() {
  MORVAT_E2E_DEADLINE_SCALE=$1 bash -c 'source "$0/tests/support/deadline.sh" && deadline_seconds 120' \
    "$root" >"$work/out" 2>&1
  refused_or $? "$1"
}
cmake_says() {
  MORVAT_E2E_DEADLINE_SCALE=$1 cmake -DSECONDS=120 -P "$root/tests/support/deadline.cmake" >"$work/out" 2>&1
  refused_or $? "$1"
}
window_tests_say() {
  MORVAT_E2E_DEADLINE_SCALE=$1 node --input-type=module -e '
    try {
      const { deadline, STEP_MS } = await import(process.argv[1]);
      // The step deadline is a deadline like any other.
      console.log(STEP_MS === deadline(60000) ? deadline(120000) : `STEP_MS is ${STEP_MS}`);
    } catch (error) {
      console.error(error.message);
      process.exitCode = 2;
    }' "$root/tests/e2e/support/wait.js" >"$work/out" 2>&1
  refused_or $? "$1"
}
cpp_tests_say() {
  MORVAT_E2E_DEADLINE_SCALE=$1 "$cpp_reader" 120000 >"$work/out" 2>&1
  refused_or $? "$1"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scale | seconds | milliseconds of a 120 s deadline. Past the sixth decimal the scale is rounded
# up; a product such as 120000 * 1.07 is exact (no 128400.00000000001 ms). The scale is at most
# 1000 once so rounded: from about 35800 on, a step's deadline would no longer fit a JavaScript
# timer (2^31-1 ms) or a C++ int of milliseconds.
cases=(
  "|120|120000" "1|120|120000" "2|240|240000" "1.5|180|180000" "0.25|30|30000" ".5|60|60000"
  "3.|360|360000" "007.50|900|900000" "1.001|121|120120" "1.07|129|128400"
  "1.0000001|121|120001" "100|12000|12000000" "0100|12000|12000000"
  "1000|120000|120000000" "1000.0|120000|120000000" "0001000|120000|120000000"
  "999.9999999|120000|120000000"
  "1000.000001|refused|refused" "1000.0000001|refused|refused" "35800|refused|refused"
  "12345678901234567890|refused|refused"
  "0|refused|refused" "0.0|refused|refused" "-1|refused|refused" "+2|refused|refused"
  "abc|refused|refused" "1,5|refused|refused" "1e2|refused|refused" "0x10|refused|refused"
  " 2|refused|refused" "2 |refused|refused" "1.5.1|refused|refused" ".|refused|refused"
)
for c in "${cases[@]}"; do
  IFS='|' read -r scale seconds ms <<<"$c"
  got_scripts=$(scripts_say "$scale")
  got_cmake=$(cmake_says "$scale")
  got_window=$(window_tests_say "$scale")
  got_cpp=$(cpp_tests_say "$scale")
  if [ "$got_scripts" != "$seconds" ] || [ "$got_cmake" != "$seconds" ] ||
      [ "$got_window" != "$ms" ] || [ "$got_cpp" != "$ms" ]; then
    echo "scale \"$scale\": want $seconds s and $ms ms; the scripts say \"$got_scripts\"," \
      "CMake \"$got_cmake\", the window tests \"$got_window\", the C++ tests \"$got_cpp\""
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
