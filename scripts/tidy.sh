#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over every source file
# under src/, using the compile database of a configured build directory
# (BUILD_DIR, the one scripts/test.sh builds). Run it after that build: the
# generated headers and sources must exist. Any finding fails the script.
#   ./scripts/tidy.sh                  # every file under src/
#   ./scripts/tidy.sh src/tools/db/    # only the files under a folder
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
FILTER=${1:-src/}

if [[ ! -f "$BUILD_DIR/compile_commands.json" ]]; then
  echo "tidy: no $BUILD_DIR/compile_commands.json; configure and build first (scripts/test.sh does)" >&2
  exit 2
fi

# A unity build lists its batch files; clang-tidy needs each source.
database=$BUILD_DIR/tidy
mkdir -p "$database"
python3 scripts/tidy-database.py "$BUILD_DIR/compile_commands.json" "$database/compile_commands.json"

# The database is the g++ build's: clang 16 spells the standard c++2b and
# ignores the g++-only warning options. libstdc++ 12 offers <expected> only
# when __cpp_concepts is at least 202002L, and clang 16 reports 201907 while
# implementing what the header uses; the value is undefined first so that the
# new one is not a redefinition.
EXTRA=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
  -extra-arg=-Wno-unknown-warning-option)

start=$SECONDS
set +e
run-clang-tidy-16 -p "$database" -j "$JOBS" -quiet "${EXTRA[@]}" "^$PWD/${FILTER}.*\.cpp\$" 2>&1 |
  grep -v -E '^[0-9]+ warnings( and [0-9]+ errors?)? generated\.$|^clang-tidy-16 '
status=${PIPESTATUS[0]}
set -e
echo "tidy: $((SECONDS - start))s, $([[ $status -eq 0 ]] && echo clean || echo 'findings above')"
exit "$status"
