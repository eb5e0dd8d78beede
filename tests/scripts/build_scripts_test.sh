#!/usr/bin/env bash
# How the build scripts take their settings from the environment: scripts/build-app builds with
# CMAKE_BUILD_PARALLEL_LEVEL jobs where that is set, else one per core. No real build: the scripts
# run from a copy in a project folder of their own, with a stand-in cmake first on PATH that
# notes where it ran, its arguments and CMAKE_BUILD_PARALLEL_LEVEL.
#   build_scripts_test.sh <source folder>
set -uo pipefail
root=$1
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

proj=$work/project
mkdir -p "$proj/scripts" "$work/bin"
cp "$root/scripts/build-app" "$root/scripts/node-env.sh" "$proj/scripts/"
log=$work/cmake.log
printf '#!/bin/sh\necho "$PWD|$*|${CMAKE_BUILD_PARALLEL_LEVEL-unset}" >>%s\n' "$log" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
# build_app [VAR=value...]: runs the copy of build-app with these settings; $out is what it said,
# $built the stand-in cmake's line for the build (folder|arguments|CMAKE_BUILD_PARALLEL_LEVEL).
build_app() {
  : >"$log"
  out=$(env -u CMAKE_BUILD_PARALLEL_LEVEL "$@" PATH="$work/bin:/usr/bin:/bin" bash "$proj/scripts/build-app" 2>&1) ||
    fail "build-app with $*: exit code $?: $out"
  built=$(grep -e '|--build ' "$log")
}

# CMAKE_BUILD_PARALLEL_LEVEL | jobs of the build (an empty value counts as unset, as cmake has it)
cores=$(nproc)
jobs=("unset|$cores" "3|3" "|$cores")
for c in "${jobs[@]}"; do
  IFS='|' read -r level want <<<"$c"
  settings=()
  [ "$level" = unset ] || settings=(CMAKE_BUILD_PARALLEL_LEVEL="$level")
  build_app "${settings[@]}"
  [[ $built == "$proj|--build build --target morvat -j $want|"* ]] && [[ $out == *"building morvat with $want jobs"* ]] ||
    fail "CMAKE_BUILD_PARALLEL_LEVEL $level: want $want jobs; cmake ran: $built; build-app said: $out"
done

((failures == 0)) && echo "build scripts: ${#jobs[@]} job settings taken as they should be"
exit $((failures > 0))
