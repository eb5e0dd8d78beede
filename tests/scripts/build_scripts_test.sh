#!/usr/bin/env bash
# How the build scripts take their settings from the environment: scripts/build-app builds with
# CMAKE_BUILD_PARALLEL_LEVEL jobs where that is set, else one per core; scripts/test and the fuzz
# suites build in MORVAT_TEST_BUILD_DIR and MORVAT_FUZZ_BUILD_DIR taken as they are where absolute,
# from the clone's top folder where relative. No real build: the scripts run from copies in
# project folders of their own, with a stand-in cmake first on PATH that notes where it ran, its
# arguments and CMAKE_BUILD_PARALLEL_LEVEL.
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

# --- Build folders. scripts/test runs its own setup, which finds every Debian package installed
# (a stand-in dpkg-query) and keeps the machine's Node (stand-ins saying the pinned releases); its
# one suite notes the folder it is handed, and the stand-in ctest where it runs. Each fuzzer is a
# stand-in that notes how it was started.
pins=$(bash -c 'source "$0/scripts/node-env.sh" 2>/dev/null; echo "$morvat_node_version $morvat_npm_version"' "$root")
read -r node_version npm_version <<<"$pins"
standin() {
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
standin "$work/bin/node" "echo v$node_version"
standin "$work/bin/npm" "echo $npm_version"
standin "$work/bin/dpkg-query" "echo 'install ok installed'"
standin "$work/bin/ctest" "echo \"\$PWD\" >>$work/ctest.log"

tests_proj=$work/tests-project
mkdir -p "$tests_proj/scripts/test.d" "$tests_proj/tests/support"
for f in test setup setup-node node-env.sh build-folder.sh; do cp "$root/scripts/$f" "$tests_proj/scripts/"; done
cp "$root/tests/support/deadline.sh" "$tests_proj/tests/support/"
standin "$tests_proj/scripts/test.d/10-note" "echo \"\$MORVAT_BUILD_DIR\" >>$work/suite.log"
git -C "$tests_proj" init -q

fuzz_proj=$work/fuzz-project
mkdir -p "$fuzz_proj/scripts/test.d" "$fuzz_proj/tests/support"
for f in fuzz-build build-folder.sh; do cp "$root/scripts/$f" "$fuzz_proj/scripts/"; done
for f in 30-fuzz 32-fuzz-inputs 35-fuzz-envelope; do cp "$root/scripts/test.d/$f" "$fuzz_proj/scripts/test.d/"; done
cp "$root/tests/support/deadline.sh" "$fuzz_proj/tests/support/"
declare -A fuzzers=(
  [30-fuzz]="tests/commands/search_arguments_fuzz"
  [32-fuzz-inputs]="tests/crash/plugin_arguments_fuzz tests/commands/fasta_sequence_fuzz tests/shell/services/updater/update_manifest_fuzz"
  [35-fuzz-envelope]="tests/crash/envelope_fuzz"
)

# cmake_folders: each folder the stand-in cmake was given (-B, --build), as cmake takes it: from
# the folder where it ran, where relative.
cmake_folders() {
  local dir args level words i folder
  while IFS='|' read -r dir args level; do
    read -ra words <<<"$args"
    for ((i = 0; i + 1 < ${#words[@]}; i++)); do
      [[ ${words[i]} == -B || ${words[i]} == --build ]] || continue
      folder=${words[i + 1]}
      [[ $folder == /* ]] || folder=$dir/$folder
      echo "$folder"
    done
  done <"$log"
}

# script | its build folder's setting ("unset": none) | the folder it must build in
folders=(
  "test|unset|$tests_proj/build-tests"
  "test|out/tests|$tests_proj/out/tests"
  "test|$work/elsewhere/tests|$work/elsewhere/tests"
  "35-fuzz-envelope|unset|$fuzz_proj/build-fuzz"
  "30-fuzz|out/fuzz|$fuzz_proj/out/fuzz"
  "32-fuzz-inputs|out/fuzz|$fuzz_proj/out/fuzz"
  "35-fuzz-envelope|out/fuzz|$fuzz_proj/out/fuzz"
  "30-fuzz|$work/elsewhere/fuzz|$work/elsewhere/fuzz"
)
for c in "${folders[@]}"; do
  IFS='|' read -r script setting want <<<"$c"
  : >"$log"
  : >"$work/ctest.log"
  : >"$work/suite.log"
  : >"$work/fuzzers.log"
  if [ "$script" = test ]; then
    variable=MORVAT_TEST_BUILD_DIR
    run=("$tests_proj/scripts/test")
    mkdir -p "$want"  # as cmake's configuring makes it
  else
    variable=MORVAT_FUZZ_BUILD_DIR
    run=("$fuzz_proj/scripts/test.d/$script")
    expected=""
    for f in ${fuzzers[$script]}; do
      mkdir -p "$want/${f%/*}"
      standin "$want/$f" "echo \"\$0\" >>$work/fuzzers.log"
      expected+="$want/$f"$'\n'
    done
  fi
  settings=()
  [ "$setting" = unset ] || settings=("$variable=$setting")
  what="$script with $variable ${setting/#unset/unset}"
  out=$(env -u MORVAT_TEST_BUILD_DIR -u MORVAT_FUZZ_BUILD_DIR -u MORVAT_TEST_CMAKE_ARGS -u CI "${settings[@]}" \
      PATH="$work/bin:/usr/bin:/bin" bash "${run[@]}" 2>&1) || { fail "$what: exit code $?: $out"; continue; }
  got=$(cmake_folders | sort -u | tr '\n' ' ')
  [ "$got" = "$want " ] || fail "$what: cmake was given $got, not $want"
  if [ "$script" = test ]; then
    got="$(cat "$work/ctest.log") $(cat "$work/suite.log")"
    [ "$got" = "$want $want" ] || fail "$what: ctest ran in, and the suite was handed: $got"
  else
    [ "$(cat "$work/fuzzers.log")"$'\n' = "$expected" ] || fail "$what: the fuzzers started: $(cat "$work/fuzzers.log")"
  fi
done

((failures == 0)) &&
  echo "build scripts: ${#jobs[@]} job settings and ${#folders[@]} build folder settings taken as they should be"
exit $((failures > 0))
