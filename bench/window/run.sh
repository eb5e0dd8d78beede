#!/usr/bin/env bash
# Measures the window's start-up time and idle memory (see startup.mjs).
#   bench/window/run.sh [automation-build-dir [memory-build-dir]]
# Defaults: build-tests (made by scripts/test, with MORVAT_AUTOMATION=ON) and build (the release
# build of scripts/run).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/node-env.sh
export MORVAT_BUILD_DIR=$(realpath "${1:-build-tests}")
export MORVAT_MEMORY_BUILD_DIR=$(realpath "${2:-build}")
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund)
exec tests/e2e/support/with-display.sh node bench/window/startup.mjs
