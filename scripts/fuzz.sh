#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, AddressSanitizer) in a build
# directory of their own and runs each for a bounded time from its seed
# corpus. A crash, leak or time-out fails the script; the input that caused
# it is kept under <build dir>/artifacts. A longer run:
#   FUZZ_SECONDS=3600 ./scripts/fuzz.sh json_records
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-$(nproc)}
TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then
  TARGETS=(json_records mqtt_messages yaml_item host_files description_files http_framing)
fi

CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVO_FUZZ=ON \
  -DSTELVO_UNITY=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

mkdir -p "$BUILD_DIR/artifacts"
failed=0
for t in "${TARGETS[@]}"; do
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  scratch="$BUILD_DIR/corpus/$t"
  mkdir -p "$scratch"
  echo "fuzz: $t for ${SECONDS_EACH}s"
  if ! "$BUILD_DIR/fuzz/fuzz_$t" "$scratch" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$BUILD_DIR/artifacts/$t-" -print_final_stats=1 \
      >"$BUILD_DIR/fuzz-$t.log" 2>&1; then
    echo "fuzz: $t FAILED; the tail of its log:"
    tail -n 60 "$BUILD_DIR/fuzz-$t.log"
    failed=$((failed + 1))
  else
    grep -E "^stat::number_of_executed_units" "$BUILD_DIR/fuzz-$t.log" || true
  fi
done
echo "fuzz: $((${#TARGETS[@]} - failed)) targets clean, $failed failed"
exit $((failed > 0))
