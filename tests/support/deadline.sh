# Deadlines of the test scripts, sourced by them (bash). MORVAT_E2E_DEADLINE_SCALE multiplies
# every deadline, as it does those of the window tests (tests/e2e/support/wait.js), the C++ tests
# (deadline.hpp) and CTest's limits (deadline.cmake): a positive decimal number of at most 1000,
# such as 2 or 1.5 (scaled further, a deadline of the window tests would overflow a JavaScript
# timer). Anything else ends the script with a message saying so, rather than leaving a wait
# unbounded or skipped.
#
# Every reader counts in whole numbers, so that all give the same deadline to the millisecond: the
# scale is taken in millionths, rounded up past the sixth decimal.
#
# deadline_seconds <seconds>        the deadline scaled, in whole seconds (rounded up)
# wait_until <condition> <seconds>  polls the shell condition every 0.1 s until it holds (0) or
#                                   the scaled deadline has passed (1)

deadline_read_scale() {
  local text=${MORVAT_E2E_DEADLINE_SCALE:-1} whole fraction=""
  deadline_whole=0 deadline_millionths=0
  if [[ $text =~ ^([0-9]+(\.[0-9]*)?|\.[0-9]+)$ ]]; then
    whole=${text%%.*}
    [[ $text == *.* ]] && fraction=${text#*.}
    while [[ $whole == 0* ]]; do whole=${whole#0}; done
    # More than four digits are too many whatever they are (and enough of them would overflow).
    if ((${#whole} <= 4)); then
      deadline_whole=$((10#0$whole))
      local six=${fraction:0:6}000000
      deadline_millionths=$((10#${six:0:6}))
      [[ ${fraction:6} == *[1-9]* ]] && deadline_millionths=$((deadline_millionths + 1))
    fi
  fi
  local millionths=$((deadline_whole * 1000000 + deadline_millionths))
  if ((millionths == 0 || millionths > 1000000000)); then
    echo "MORVAT_E2E_DEADLINE_SCALE must be a positive number of at most 1000, such as 2 or 1.5, not \"$text\"" >&2
    return 1
  fi
}
deadline_read_scale || exit 2

deadline_seconds() {
  echo $(($1 * deadline_whole + ($1 * deadline_millionths + 999999) / 1000000))
}

wait_until() {
  local end=$((SECONDS + $(deadline_seconds "$2")))
  until eval "$1"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
