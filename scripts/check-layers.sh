#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a higher layer, when a
# package includes a package it does not declare, when a package declares one
# of a higher layer, or when packages depend on each other in a circle.
#
# Layers, lowest first: framework (with init) -> tools -> messaging ->
# internal -> api -> cmd. A package is the folder that holds a file
# (framework/utils/json, tools/db, tools for the files directly in tools/),
# plus the subfolders its declaration names with FOLDERS (the network
# backends of internal/network). Each package declares what it uses in its
# folder's CMakeLists.txt (stelvo_package, cmake/StelvoPackage.cmake):
# PUBLIC_DEPS for the packages its headers include, DEPS for those only its
# .cpp files include.
#
# Usage: check-layers.sh [tree]   (the tree that holds src/; default: this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

{
  # The declarations: "decl <package> <kind> <value>".
  find src -mindepth 2 -name CMakeLists.txt | sort | while read -r list; do
    package=$(dirname "${list#src/}")
    sed 's/#.*//' "$list" | tr '\n' ' ' | sed -n 's/.*stelvo_package([[:space:]]*\([^)]*\)).*/\1/p' |
      tr -s ' \t' '\n' | awk -v p="$package" '
        BEGIN { print "decl", p, "package", "-" }
        /^(PUBLIC_DEPS|DEPS|PUBLIC_LIBS|LIBS|SOURCES|PROGRAM|FOLDERS)$/ { kind = $0; next }
        NF && (kind == "PUBLIC_DEPS" || kind == "DEPS" || kind == "FOLDERS") { print "decl", p, kind, $0 }'
  done
  # The includes of our own headers: "inc <file> <header>". Third-party and
  # generated headers do not count.
  find src -name '*.h' -o -name '*.cpp' | sort | while read -r file; do
    printf 'file %s\n' "${file#src/}"
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r inc; do
      if [[ -f "src/$inc" ]]; then printf 'inc %s %s\n' "${file#src/}" "$inc"; fi
    done
  done
} | awk '
function layer(path,   p, top) {
  split(path, p, "/"); top = p[1]
  if (top == "framework" || top == "init") return 0
  if (top == "tools") return 1
  if (top == "messaging") return 2
  if (top == "internal") return 3
  if (top == "api") return 4
  if (top == "cmd") return 5
  return -1
}
# The package of a file: its folder, or the package whose FOLDERS name it.
function package(path,   dir, up) {
  sub(/\/[^\/]*$/, "", path)
  for (dir = path; dir ~ /\//; ) {
    if (dir in owner) return owner[dir]
    up = dir; sub(/\/[^\/]*$/, "", up)
    if (up == dir) break
    dir = up
  }
  return path
}
function edge(a, b, why) {
  if (a == b) return
  pkgs[a] = 1; pkgs[b] = 1
  if (!((a, b) in reach)) { reach[a, b] = 1; via[a, b] = why }
}
$1 == "decl" {
  if ($3 == "package") declared[$2] = 1
  else if ($3 == "FOLDERS") owner[$2 "/" $4] = $2
  else { deps[$2, $4] = 1; if ($3 == "PUBLIC_DEPS") public[$2, $4] = 1; listed[++n_listed] = $2 SUBSEP $4 }
  next
}
$1 == "file" { files[++n_files] = $2 }
$1 == "inc" { from[++n_inc] = $2; to[n_inc] = $3 }
END {
  for (i = 1; i <= n_inc; i++) {
    f = from[i]; t = to[i]
    lf = layer(f); lt = layer(t)
    if (lf < 0 || lt < 0) { printf "unknown layer: %s includes %s\n", f, t; bad = 1; continue }
    if (lt > lf) { printf "upward include: %s includes %s\n", f, t; bad = 1 }
    a = package(f); b = package(t)
    if (a == b) continue
    edge(a, b, f " includes " t)
    if (!(a in declared) || !(b in declared)) continue  # reported below
    if (!((a, b) in deps)) {
      printf "undeclared dependency: %s includes %s, but package %s does not declare %s\n", f, t, a, b; bad = 1
    } else if (f ~ /\.h$/ && !((a, b) in public)) {
      printf "private dependency in a header: %s includes %s, so package %s must list %s in PUBLIC_DEPS\n", f, t, a, b
      bad = 1
    }
  }
  for (i = 1; i <= n_files; i++) {
    a = package(files[i])
    if (!(a in declared) && !(a in told)) {
      printf "undeclared package: %s (src/%s/CMakeLists.txt does not call stelvo_package)\n", a, a; told[a] = 1; bad = 1
    }
  }
  for (i = 1; i <= n_listed; i++) {
    split(listed[i], pair, SUBSEP); a = pair[1]; b = pair[2]
    if (!(b in declared)) { printf "unknown dependency: package %s declares %s, which is not a package\n", a, b; bad = 1; continue }
    if (layer(b) > layer(a)) { printf "upward dependency: package %s declares %s\n", a, b; bad = 1 }
    edge(a, b, "package " a " declares " b)
  }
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
