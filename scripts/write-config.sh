#!/bin/sh
# Writes the server's configuration from the example when it is missing:
# migrationPath points at the given migrations folder, each "section.key=value"
# argument sets that key (the secrets a caller knows, such as run-local.sh's
# local services), and the file is readable by root only (0600). What only the
# installer knows (the stores' passwords, the sign salt, the FTP account, the
# drive's keys) stays empty as in the example; the server refuses to start
# while a required one is empty. An existing configuration is never touched.
#   write-config.sh <example> <destination> <migrations dir> [section.key=value...]
# Used by scripts/run-local.sh and by the Debian package's postinst.
set -eu

if [ $# -lt 3 ]; then
  echo "usage: $0 <example> <destination> <migrations dir> [section.key=value...]" >&2
  exit 64
fi
example=$1
dest=$2
migrations=$3
shift 3

if [ -e "$dest" ]; then
  exit 0
fi
mkdir -p "$(dirname "$dest")"
# Created private from the start: the secrets never sit in a readable file.
tmp=$(umask 077 && mktemp "$dest.XXXXXX")
trap 'rm -f "$tmp"' EXIT
sed -e "s#/usr/local/share/stelvo/migrations#$migrations#" "$example" >"$tmp"
for setting in "$@"; do
  key=${setting%%=*}
  value=${setting#*=}
  section=${key%%.*}
  name=${key#*.}
  # A double-quoted YAML scalar; the key's comment goes with its old value.
  quoted=$(printf '%s' "$value" | sed -e 's/[\\"]/\\&/g')
  # The value through the environment: awk -v would undo its escapes.
  VALUE="\"$quoted\"" awk -v section="$section" -v name="$name" '
    /^[^ #]/ { in_section = ($0 ~ "^" section ":") }
    in_section && !done && $1 == name ":" {
      match($0, /^ */)
      print substr($0, 1, RLENGTH) name ": " ENVIRON["VALUE"]
      done = 1
      next
    }
    { print }
    END { if (!done) exit 1 }' "$tmp" >"$tmp.new" || {
    echo "$0: no key $key in $example" >&2
    rm -f "$tmp.new"
    exit 1
  }
  mv "$tmp.new" "$tmp"
done
chmod 0600 "$tmp"
mv "$tmp" "$dest"
trap - EXIT
echo "wrote $dest"
