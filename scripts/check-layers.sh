#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a higher layer, or when
# packages include each other in a circle.
#
# Layers, lowest first: framework (with init) -> tools -> messaging ->
# internal -> api -> cmd. A package is the folder that holds a file
# (framework/utils/json, tools/db, tools for the files directly in tools/),
# except that the network backends are parts of internal/network.
#
# Usage: check-layers.sh [tree]   (the tree that holds src/; default: this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

find src -name '*.h' -o -name '*.cpp' | sort | while read -r file; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r inc; do
    # Only our own headers count; third-party and generated ones do not.
    if [[ -f "src/$inc" ]]; then printf '%s %s\n' "${file#src/}" "$inc"; fi
  done
done | awk '
function layer(path,   top) {
  split(path, p, "/"); top = p[1]
  if (top == "framework" || top == "init") return 0
  if (top == "tools") return 1
  if (top == "messaging") return 2
  if (top == "internal") return 3
  if (top == "api") return 4
  if (top == "cmd") return 5
  return -1
}
function package(path) {
  sub(/\/[^\/]*$/, "", path)
  if (path ~ /^internal\/network\//) return "internal/network"
  return path
}
{
  from = $1; to = $2
  lf = layer(from); lt = layer(to)
  if (lf < 0 || lt < 0) { printf "unknown layer: %s includes %s\n", from, to; bad = 1; next }
  if (lt > lf) { printf "upward include: %s includes %s\n", from, to; bad = 1 }
  a = package(from); b = package(to)
  if (a == b) next
  pkgs[a] = 1; pkgs[b] = 1
  if (!((a, b) in reach)) { reach[a, b] = 1; via[a, b] = from " includes " to }
}
END {
  # Transitive closure; a package that reaches itself sits on a cycle.
  for (k in pkgs) for (i in pkgs) if ((i, k) in reach) for (j in pkgs) if ((k, j) in reach) reach[i, j] = 1
  for (a in pkgs) for (b in pkgs) {
    if (a < b && (a, b) in reach && (b, a) in reach) {
      printf "cycle between packages %s and %s\n", a, b
      if ((a, b) in via) printf "  %s\n", via[a, b]
      if ((b, a) in via) printf "  %s\n", via[b, a]
      bad = 1
    }
  }
  if (bad) exit 1
  print "layers: ok"
}'
