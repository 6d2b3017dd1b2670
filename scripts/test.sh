#!/usr/bin/env bash
# The test command: checks that includes follow the layers, installs
# packages, starts the local services, builds with AddressSanitizer and UBSan
# (warnings are errors), runs the fuzz targets for a bounded time, runs every
# test, then runs the tests of the packages that run threads of their own
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Includes go down the layers only, each package declares the packages it
# includes, and packages never depend on each other in a circle.
./scripts/check-layers.sh

./scripts/deps.sh
./scripts/format.sh --check
./scripts/services.sh start
eval "$(./scripts/services.sh env)"

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DSTELVO_SANITIZE=ON -DSTELVO_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# Bad-input runs: every fuzz target for a bounded time (FUZZ_SECONDS each).
./scripts/fuzz.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"

# ThreadSanitizer cannot share a build with AddressSanitizer: a build
# directory of its own, only the threaded packages' tests, optimised a little
# so that their timings hold under the instrumentation.
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
TSAN_TESTS=(test_messaging_unit test_messaging_broker test_tools_taskqueue test_framework_server_kit
  test_tools_scheduler test_tools_syncmap test_framework_middleware_mqtt test_tools_request)
cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DSTELVO_TSAN=ON \
  -DSTELVO_BENCH=OFF >/dev/null
cmake --build "$TSAN_DIR" -j "$JOBS" --target "${TSAN_TESTS[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$JOBS" -R "^($(IFS='|'; echo "${TSAN_TESTS[*]}"))\$"
