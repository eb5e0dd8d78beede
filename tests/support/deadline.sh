# Deadlines of the test scripts, sourced by them (bash). MORVAT_E2E_DEADLINE_SCALE multiplies
# every deadline, as it does those of the window tests (tests/e2e/support/wait.js): a positive
# decimal number such as 2 or 1.5. Anything else ends the script with a message saying so, rather
# than leaving a wait unbounded or skipped.
#
# deadline_seconds <seconds>        the deadline scaled, in whole seconds (rounded up)
# wait_until <condition> <seconds>  polls the shell condition every 0.1 s until it holds (0) or
#                                   the scaled deadline has passed (1)

deadline_scale=${MORVAT_E2E_DEADLINE_SCALE:-1}
if ! [[ $deadline_scale =~ ^([0-9]+(\.[0-9]*)?|\.[0-9]+)$ ]] ||
    ! awk -v s="$deadline_scale" 'BEGIN { exit !(s + 0 > 0) }'; then
  echo "MORVAT_E2E_DEADLINE_SCALE must be a positive number such as 2 or 1.5, not \"$deadline_scale\"" >&2
  exit 2
fi

deadline_seconds() {
  awk -v s="$deadline_scale" -v n="$1" 'BEGIN { t = n * s; r = int(t); if (r < t) r++; print r }'
}

wait_until() {
  local end=$((SECONDS + $(deadline_seconds "$2")))
  until eval "$1"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
