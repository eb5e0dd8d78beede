#!/bin/sh
# Started by WebKitWebDriver in place of the application: takes the harness's own options, gives
# the application a fresh data home, and records its exit code once it ends.
#   launch.sh --app=<executable> --data-home=<dir> --status-file=<file> [--exec-time-file=<file>]
#             [--stdout-file=<file>] [--stderr-file=<file>] [--tmp-dir=<dir>] [application args...]
# --exec-time-file receives the wall-clock time (ns since the epoch) just before the start;
# --stdout-file the application's standard output; --stderr-file its standard error, which its
# crash reporter process shares; --tmp-dir becomes its temporary folder (TMPDIR).
app=""; data_home=""; status_file=""; exec_time_file=""; stdout_file=""; stderr_file=""; tmp_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --app=*) app=${1#--app=} ;;
    --data-home=*) data_home=${1#--data-home=} ;;
    --status-file=*) status_file=${1#--status-file=} ;;
    --exec-time-file=*) exec_time_file=${1#--exec-time-file=} ;;
    --stdout-file=*) stdout_file=${1#--stdout-file=} ;;
    --stderr-file=*) stderr_file=${1#--stderr-file=} ;;
    --tmp-dir=*) tmp_dir=${1#--tmp-dir=} ;;
    *) break ;;
  esac
  shift
done
[ -n "$app" ] || { echo "launch.sh: --app is required" >&2; exit 2; }
[ -z "$data_home" ] || export XDG_DATA_HOME="$data_home"
[ -z "$tmp_dir" ] || export TMPDIR="$tmp_dir"
[ -z "$exec_time_file" ] || date +%s%N > "$exec_time_file"
# The application's standard error goes to the file (appended to: its reporter process may write
# after the application has ended), and once it has ended also where it went before (the
# driver's log).
exec 3>&1 4>&2
[ -z "$stdout_file" ] || exec 3>"$stdout_file"
[ -z "$stderr_file" ] || exec 4>>"$stderr_file"
"$app" "$@" 1>&3 2>&4 3>&- 4>&-
status=$?
exec 3>&- 4>&-
[ -z "$stderr_file" ] || cat "$stderr_file" >&2
[ -z "$status_file" ] || echo "$status" > "$status_file"
exit $status
