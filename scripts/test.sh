#!/usr/bin/env bash
# The test command: checks that includes follow the layers, installs
# packages, checks the formatting, starts the local services, builds with
# AddressSanitizer and UBSan (warnings are errors), checks the README's run
# command (scripts/run-local.sh --check), runs clang-tidy over src/
# with that build's compile database while the fuzz targets run for a bounded
# time, runs every test, then runs the tests of the packages that run threads
# of their own under ThreadSanitizer.
#
# The builds are unity builds (STELVO_UNITY) and clang-tidy checks the files
# changed since the branch left main plus one of TIDY_SHARDS parts of src/,
# the part turning with the commit, so that every file is checked once every
# TIDY_SHARDS commits (TIDY_SHARDS=1: every file now). See "CI on small
# machines" in the README.
#
# FAST=1, the quick local loop: the build folder keeps its own unity setting
# (off unless set), clang-tidy only over the changed files, no fuzzing, no
# ThreadSanitizer build; the tests all run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's end, in seconds since the start: where the run's time goes.
stage() { echo "test.sh: $1 done at ${SECONDS}s"; }

# Includes go down the layers only, each package declares the packages it
# includes, and packages never depend on each other in a circle.
./scripts/check-layers.sh

FAST=${FAST:-0}
# Also in the quick loop: after the run command, only what building and
# running need is installed.
./scripts/deps.sh
./scripts/format.sh --check
./scripts/services.sh start
eval "$(./scripts/services.sh env)"
stage "packages, format, services"

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
export CCACHE_BASEDIR=$PWD
unity=(-DSTELVO_UNITY=ON)
if ((FAST)); then unity=(); fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DSTELVO_SANITIZE=ON -DSTELVO_WERROR=ON "${unity[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
stage "build"

# The README's run command, all but its last step, on the build above and a
# configuration folder of its own: it must find and run the program.
check_conf=$(mktemp -d)
BUILD_DIR="$BUILD_DIR" CONF_DIR="$check_conf" JOBS="$JOBS" ./scripts/run-local.sh --check
rm -rf "$check_conf"
stage "run command check"

# Static checks of .clang-tidy, on the compile database and the generated
# files of the build above. They run beside the fuzz targets, which keep one
# core busy at a time, and their findings are printed when both are done.
# The files changed since the branch left main (on main: since the previous
# commit; none in a clone without that history), and the shard of src/
# numbered by the commit count.
since=$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null || true)
if [[ -z "$since" || "$since" == "$(git rev-parse HEAD)" ]]; then
  since=$(git rev-parse -q --verify HEAD~1 || true)
fi
shards=${TIDY_SHARDS:-4}
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Not a clone (an unpacked tree): no history to turn with, so every file.
  shards=1
  shard=0
elif [[ "$(git rev-parse --is-shallow-repository)" == true ]]; then
  # A shallow clone cannot count: the commit's hash picks the part.
  shard=$((16#$(git rev-parse --short=7 HEAD) % shards))
else
  shard=$(($(git rev-list --count HEAD) % shards))
fi
if ((FAST)); then shard=-1; fi
TIDY_SHARDS=$shards TIDY_SHARD=$shard TIDY_CHANGED_SINCE=$since BUILD_DIR="$BUILD_DIR" JOBS="$JOBS" \
  ./scripts/tidy.sh >"$BUILD_DIR/tidy.log" 2>&1 &
tidy_pid=$!

# Bad-input runs: every fuzz target for a bounded time (FUZZ_SECONDS each).
fuzz_status=0
if ((!FAST)); then ./scripts/fuzz.sh || fuzz_status=$?; fi
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$BUILD_DIR/tidy.log"
if ((fuzz_status != 0 || tidy_status != 0)); then exit 1; fi
stage "clang-tidy and fuzzing"

# ThreadSanitizer cannot share a build with AddressSanitizer: a build
# directory of its own, only the threaded packages' tests, optimised a little
# so that their timings hold under the instrumentation. It is built while the
# tests below run, at the lowest priority: they mostly wait on sockets and
# services and leave the processors idle, and the build yields whenever a
# test wants one.
TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
TSAN_TESTS=(test_messaging_unit test_messaging_broker test_tools_taskqueue test_framework_server_kit
  test_tools_scheduler test_tools_syncmap test_framework_middleware test_framework_middleware_mqtt test_tools_request
  test_internal_watcher)
tsan_pid=""
if ((!FAST)); then
  cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DSTELVO_TSAN=ON \
    -DSTELVO_BENCH=OFF -DSTELVO_UNITY=ON >/dev/null
  nice -n 19 cmake --build "$TSAN_DIR" -j "$JOBS" --target "${TSAN_TESTS[@]}" >"$TSAN_DIR/build.log" 2>&1 &
  tsan_pid=$!
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# Most tests wait on sockets, services and child processes rather than the
# CPU: twice as many at a time as there are build jobs.
CTEST_JOBS=${CTEST_JOBS:-$((JOBS * 2))}
ctest_status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$CTEST_JOBS" "$@" || ctest_status=$?
stage "tests"
if ((FAST)); then exit "$ctest_status"; fi

tsan_status=0
wait "$tsan_pid" || tsan_status=$?
if ((tsan_status != 0)); then
  tail -n 100 "$TSAN_DIR/build.log"
  echo "test.sh: the ThreadSanitizer build failed"
fi
stage "ThreadSanitizer build"
if ((ctest_status != 0 || tsan_status != 0)); then exit 1; fi

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$CTEST_JOBS" -R "^($(IFS='|'; echo "${TSAN_TESTS[*]}"))\$"
stage "ThreadSanitizer tests"
