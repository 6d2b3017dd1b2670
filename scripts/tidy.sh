#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over the source files
# under src/, using the compile database of a configured build directory
# (BUILD_DIR, the one scripts/test.sh builds). Run it after that build: the
# generated headers and sources must exist. Any finding fails the script.
#   ./scripts/tidy.sh                  # every file under src/
#   ./scripts/tidy.sh src/tools/db/    # only the files under a folder
# A pass can be split in TIDY_SHARDS parts: TIDY_SHARD=k (0-based) checks
# the files whose path hashes to k modulo TIDY_SHARDS (a file keeps its part
# however many files come and go), plus, with TIDY_CHANGED_SINCE=<commit>,
# every file changed since that commit and the files that include a header
# changed since then, directly or through other headers (scripts/test.sh uses
# this); TIDY_SHARD=-1 leaves only the changed files. A change to
# .clang-tidy, the tidy scripts, the CMake files or the package list since
# that commit, or a toolchain other than the last clean run's in this build
# folder, checks every file.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
FILTER=${1:-src/}
SHARDS=${TIDY_SHARDS:-1}
SHARD=${TIDY_SHARD:-0}
SINCE=${TIDY_CHANGED_SINCE:-}

if [[ ! -f "$BUILD_DIR/compile_commands.json" ]]; then
  echo "tidy: no $BUILD_DIR/compile_commands.json; configure and build first (scripts/test.sh does)" >&2
  exit 2
fi
# A unity build lists its batch files; clang-tidy needs each source.
database=$BUILD_DIR/tidy
mkdir -p "$database"
python3 scripts/tidy-database.py "$BUILD_DIR/compile_commands.json" "$database/compile_commands.json"

mapfile -t all < <(find src -name '*.cpp' | grep -E "^${FILTER}" | sort)
# The part by a stable hash of each path, the changed files and those that
# include a changed header (through any other header), or every file when
# the checks or the toolchain changed (scripts/tidy-files.py).
stamp=$database/toolchain
chosen=$(TIDY_STAMP=$stamp python3 scripts/tidy-files.py "$database/compile_commands.json" "^${FILTER}" \
  "$SHARDS" "$SHARD" "$SINCE")
files=()
if [[ -n "$chosen" ]]; then mapfile -t files <<<"$chosen"; fi
if ((${#files[@]} == 0)); then
  echo "tidy: no files to check"
  exit 0
fi

# The database is the g++ build's: clang 16 spells the standard c++2b and
# ignores the g++-only warning options. libstdc++ 12 offers <expected> only
# when __cpp_concepts is at least 202002L, and clang 16 reports 201907 while
# implementing what the header uses; the value is undefined first so that the
# new one is not a redefinition.
EXTRA=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
  -extra-arg=-Wno-unknown-warning-option)

start=$SECONDS
set +e
run-clang-tidy-16 -p "$database" -j "$JOBS" -quiet "${EXTRA[@]}" "${files[@]/#/^$PWD/}" 2>&1 |
  grep -v -E '^[0-9]+ warnings( and [0-9]+ errors?)? generated\.$|^clang-tidy-16 '
status=${PIPESTATUS[0]}
set -e
echo "tidy: ${#files[@]} of ${#all[@]} files in $((SECONDS - start))s, $([[ $status -eq 0 ]] && echo clean || echo 'findings above')"
# The toolchain of a clean run: another one next time checks every file.
if ((status == 0)); then python3 scripts/tidy-files.py --toolchain >"$stamp"; fi
exit "$status"
