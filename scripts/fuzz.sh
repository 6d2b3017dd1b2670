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
  TARGETS=(json_records mqtt_messages yaml_item host_files description_files http_framing multipart_form)
fi

# -O1 with line tables only, as libFuzzer's own guide builds targets: a
# fifth quicker to compile than -O2 -g, and stack traces keep their lines.
fuzz_flags="-O1 -gline-tables-only -DNDEBUG"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVO_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" \
  -DSTELVO_UNITY=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

mkdir -p "$BUILD_DIR/artifacts"
# Each target runs on one core for a fixed wall time, so with cores to spare
# several run at once: FUZZ_PARALLEL targets (one per build job). In the
# test command clang-tidy, started beside the fuzz build, has mostly ended
# by the time the targets run.
PARALLEL=${FUZZ_PARALLEL:-$JOBS}
run_one() {
  local t=$1
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  local scratch="$BUILD_DIR/corpus/$t"
  mkdir -p "$scratch"
  "$BUILD_DIR/fuzz/fuzz_$t" "$scratch" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$BUILD_DIR/artifacts/$t-" -print_final_stats=1 \
    >"$BUILD_DIR/fuzz-$t.log" 2>&1
}
declare -A pids=()
failed=0
report() {
  local t=$1 status=$2
  if ((status != 0)); then
    echo "fuzz: $t FAILED; the tail of its log:"
    tail -n 60 "$BUILD_DIR/fuzz-$t.log"
    failed=$((failed + 1))
  else
    echo "fuzz: $t clean: $(grep -E "^stat::number_of_executed_units" "$BUILD_DIR/fuzz-$t.log" || true)"
  fi
}
wait_one() {
  local done_pid="" status=0 t
  wait -n -p done_pid "${pids[@]}" || status=$?
  for t in "${!pids[@]}"; do
    if [[ "${pids[$t]}" == "$done_pid" ]]; then
      unset "pids[$t]"
      report "$t" "$status"
    fi
  done
}
for t in "${TARGETS[@]}"; do
  while ((${#pids[@]} >= PARALLEL)); do wait_one; done
  echo "fuzz: $t for ${SECONDS_EACH}s"
  run_one "$t" &
  pids[$t]=$!
done
while ((${#pids[@]} > 0)); do wait_one; done
echo "fuzz: $((${#TARGETS[@]} - failed)) targets clean, $failed failed"
exit $((failed > 0))
