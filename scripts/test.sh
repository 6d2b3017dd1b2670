#!/usr/bin/env bash
# The test command: checks that includes follow the layers, installs packages,
# starts the local services, builds with AddressSanitizer and UBSan, runs the
# fuzz targets for a bounded time and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Includes go down the layers only, and packages never include each other in
# a circle.
./scripts/check-layers.sh

./scripts/deps.sh
./scripts/services.sh start
eval "$(./scripts/services.sh env)"

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DSTELVO_SANITIZE=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# Bad-input runs: every fuzz target for a bounded time (FUZZ_SECONDS each).
./scripts/fuzz.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
