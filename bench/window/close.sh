#!/usr/bin/env bash
# Measures how long the process takes to end after its window is closed (see close.mjs).
#   bench/window/close.sh [automation-build-dir]     # default: build-tests
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/node-env.sh
export MORVAT_BUILD_DIR=$(realpath "${1:-build-tests}")
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund)
exec tests/e2e/support/with-display.sh node bench/window/close.mjs
