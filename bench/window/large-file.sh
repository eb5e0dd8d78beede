#!/usr/bin/env bash
# Searches a generated FASTA file of SIZE_MBP million bases through the real window and prints
# how long choosing and searching took, the peak memory of the app's processes and the longest
# stall of the UI process's main loop (see large-file.mjs).
#   bench/window/large-file.sh SIZE_MBP [automation-build-dir]
# The build defaults to build-tests (made by scripts/test, with MORVAT_AUTOMATION=ON); it must hold
# bench/morvat-make-fasta too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/node-env.sh
[ $# -ge 1 ] || { echo "usage: $0 SIZE_MBP [automation-build-dir]"; exit 2; }
size=$1
export MORVAT_BUILD_DIR=$(realpath "${2:-build-tests}")
[ -x "$MORVAT_BUILD_DIR/bench/morvat-make-fasta" ] || cmake --build "$MORVAT_BUILD_DIR" --target morvat-make-fasta
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund)
exec tests/e2e/support/with-display.sh node bench/window/large-file.mjs "$size"
