#!/bin/sh
# Writes the server's configuration from the example when it is missing:
# every "@GENERATED@" value becomes a fresh random secret, migrationPath
# points at the given migrations folder, and the file is readable by root
# only (0600). An existing configuration is never touched.
#   write-config.sh <example> <destination> <migrations dir>
# Used by scripts/run-local.sh and by the Debian package's postinst.
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 <example> <destination> <migrations dir>" >&2
  exit 64
fi
example=$1
dest=$2
migrations=$3

if [ -e "$dest" ]; then
  exit 0
fi
mkdir -p "$(dirname "$dest")"
# Created private from the start: the secrets never sit in a readable file.
tmp=$(umask 077 && mktemp "$dest.XXXXXX")
trap 'rm -f "$tmp"' EXIT
sed -e "s#/usr/local/share/stelvo/migrations#$migrations#" "$example" >"$tmp"
while grep -q '@GENERATED@' "$tmp"; do
  secret=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 32)
  sed -i "0,/@GENERATED@/s//$secret/" "$tmp"
done
chmod 0600 "$tmp"
mv "$tmp" "$dest"
trap - EXIT
echo "wrote $dest"
