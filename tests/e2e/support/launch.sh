#!/bin/sh
# Started by WebKitWebDriver in place of the application: takes the harness's own options, gives
# the application a fresh data home, and records its exit code once it ends.
#   launch.sh --app=<executable> --data-home=<dir> --status-file=<file> [--exec-time-file=<file>]
#             [--stdout-file=<file>] [--tmp-dir=<dir>] [application args...]
# --exec-time-file receives the wall-clock time (ns since the epoch) just before the start;
# --stdout-file the application's standard output; --tmp-dir becomes its temporary folder (TMPDIR).
app=""; data_home=""; status_file=""; exec_time_file=""; stdout_file=""; tmp_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --app=*) app=${1#--app=} ;;
    --data-home=*) data_home=${1#--data-home=} ;;
    --status-file=*) status_file=${1#--status-file=} ;;
    --exec-time-file=*) exec_time_file=${1#--exec-time-file=} ;;
    --stdout-file=*) stdout_file=${1#--stdout-file=} ;;
    --tmp-dir=*) tmp_dir=${1#--tmp-dir=} ;;
    *) break ;;
  esac
  shift
done
[ -n "$app" ] || { echo "launch.sh: --app is required" >&2; exit 2; }
[ -z "$data_home" ] || export XDG_DATA_HOME="$data_home"
[ -z "$tmp_dir" ] || export TMPDIR="$tmp_dir"
[ -z "$exec_time_file" ] || date +%s%N > "$exec_time_file"
if [ -n "$stdout_file" ]; then
  "$app" "$@" >"$stdout_file"
else
  "$app" "$@"
fi
status=$?
[ -z "$status_file" ] || echo "$status" > "$status_file"
exit $status
