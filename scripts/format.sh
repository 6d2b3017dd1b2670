#!/usr/bin/env bash
# Formats the C++ sources with clang-format 16 (.clang-format at the root).
# With --check it changes nothing and fails when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [[ "${1:-}" == "--check" ]]; then mode=(--dry-run --Werror); fi
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -P "$(nproc)" -n 25 clang-format-16 "${mode[@]}"
echo "format: ok"
