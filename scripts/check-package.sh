#!/usr/bin/env bash
# Checks the Debian package: lintian, then in a private mount namespace whose
# /etc, /usr, /var and /run are throw-away overlays (this host keeps its own
# files):
#   - a first install: folders, the configuration with the installer's
#     secrets empty, and a start refused until they are given; a purge;
#   - an upgrade from the previous build: the version changes, folder modes
#     the operator set and the edited configuration stay as they are;
#   - one real start against the local services (scripts/services.sh), on a
#     database and a Redis database of its own, until /readyz answers ready;
#   - removal (data and configuration stay) and purge (the data stays).
#   check-package.sh <stelvo_*.deb> [<previous stelvo_*.deb>]
# Without a previous package, one is made from this one with a lower version.
# Needs root (the namespace), the package's dependencies and the local
# services running. The start binds the server's fixed ports and connects to
# the broker as the application "record": not beside the tests that do so.
set -euo pipefail
here=$(dirname "$(realpath "$0")")

deb=$(realpath "$1")
lintian --fail-on error,warning "$deb"
echo "check-package: lintian clean"

work=$(mktemp -d)
database=stelvo_pkgcheck_$$
eval "$("$here/services.sh" env)"
sql() {
  MYSQL_PWD=$STELVO_MYSQL_PASSWORD mysql -h "$STELVO_MYSQL_HOST" -P "$STELVO_MYSQL_PORT" -u "$STELVO_MYSQL_USER" -e "$1"
}
cleanup() {
  sql "DROP DATABASE IF EXISTS $database" || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ $# -ge 2 ]; then
  previous=$(realpath "$2")
else
  dpkg-deb -R "$deb" "$work/previous"
  sed -i 's/^Version: .*/&~previous/' "$work/previous/DEBIAN/control"
  dpkg-deb -b "$work/previous" "$work/previous.deb" >/dev/null
  previous=$work/previous.deb
fi
sql "CREATE DATABASE $database CHARACTER SET utf8mb4"

export deb previous work database
unshare -m --propagation private -- /bin/bash -s <<'INNER'
set -euo pipefail
for d in etc usr var run; do
  mkdir -p "$work/$d-upper" "$work/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/$d-upper,workdir=$work/$d-work" "/$d"
done
rm -rf /etc/morvale /var/lib/stelvo
conf=/etc/morvale/config.yaml
fail() { echo "check-package: $*" >&2; exit 1; }
version_of() { dpkg-deb -f "$1" Version; }
installed_version() { dpkg-query -W -f '${Version}' stelvo; }

# A first install.
dpkg -i "$deb" >/dev/null
[ "$(installed_version)" = "$(version_of "$deb")" ] || fail "installed version"
dpkg -L stelvo | grep -qx /usr/lib/systemd/system/stelvo.service
systemd-analyze verify /usr/lib/systemd/system/stelvo.service
[ "$(stat -c %a $conf)" = 600 ] || fail "configuration mode"
grep -q 'migrationPath: /usr/share/stelvo/migrations/mysql' $conf
! grep -q 'stelvo-.*-pw' $conf || fail "a test password in the written configuration"
[ "$(stat -c %a /var/lib/stelvo/key)" = 700 ] && [ -d /var/lib/stelvo/ftp ] && [ -d /var/lib/stelvo/upload ]
# The installer's secrets are empty: the start is refused, naming each.
status=0
stelvo >"$work/refused.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "start with empty secrets: status $status"
for key in mysql.password redis.password mqtt.password mqtt.signSalt; do
  grep -q "required setting $key is empty" "$work/refused.txt" || fail "no line for $key"
done
dpkg --purge stelvo >/dev/null
[ ! -e /etc/morvale ] && [ ! -e /var/lib/stelvo ] || fail "a purge of a fresh install left files"
echo "check-package: first install and purge ok"

# An upgrade from the previous build over an operator's changes: an FTP tree
# made group-writable and set-group-id, and the secrets given.
dpkg -i "$previous" >/dev/null
chmod 2775 /var/lib/stelvo/ftp
rm $conf
/usr/share/stelvo/write-config.sh /usr/share/stelvo/config.example.yaml "$work/filled.yaml" /usr/share/stelvo/migrations \
  "mysql.password=$STELVO_MYSQL_PASSWORD" "mysql.database=$database" "redis.password=$STELVO_REDIS_PASSWORD" \
  "redis.db=12" "mqtt.password=$STELVO_MQTT_PASSWORD" "mqtt.signSalt=pkgcheck-salt" >/dev/null
install -m 0600 "$work/filled.yaml" $conf
before=$(sha256sum $conf)
dpkg -i "$deb" >/dev/null
[ "$(installed_version)" = "$(version_of "$deb")" ] && [ "$(installed_version)" != "$(version_of "$previous")" ] ||
  fail "the upgrade did not change the version"
[ "$(stat -c %a /var/lib/stelvo/ftp)" = 2775 ] || fail "the upgrade re-moded the FTP tree"
[ "$(stat -c %a /var/lib/stelvo/key)" = 700 ] || fail "key folder mode"
[ "$(sha256sum $conf)" = "$before" ] || fail "the upgrade touched the configuration"
echo "check-package: upgrade $(version_of "$previous") -> $(installed_version) ok"

# One real start against the local services.
for port in 28888 28889; do
  if timeout 1 bash -c "</dev/tcp/127.0.0.1/$port" 2>/dev/null; then fail "port $port is taken"; fi
done
stelvo -version | grep -q "version is 1" || fail "-version"
stelvo >"$work/server.txt" 2>&1 &
server=$!
ready=0
for _ in $(seq 1 120); do
  if curl -sf 127.0.0.1:28889/readyz | grep -q '"ready":true'; then ready=1; break; fi
  kill -0 $server 2>/dev/null || break
  sleep 0.5
done
curl -sf 127.0.0.1:28889/healthz | grep -qx ok || ready=0
status=0
# Read from the database (a fresh one holds no settings row: the envelope
# then carries "record not found").
answer=$(curl -s -X POST 127.0.0.1:28888/basics/info -d '{}')
case $answer in
  *'"message":'*'"status":'*) ;;
  *) echo "check-package: /basics/info answered: $answer" >&2; status=1 ;;
esac
kill -TERM $server 2>/dev/null || true
wait $server || status=$?
if [ $ready != 1 ] || [ $status != 0 ]; then
  cat "$work/server.txt" >&2
  fail "the real start (ready $ready, status $status)"
fi
[ -d /var/lib/stelvo/upload-tmp ] && [ -f /var/lib/stelvo/key/credential.key ] || fail "the server's own folders"
echo "check-package: real start ok"

# Removal keeps the configuration and the data; purge keeps only the data.
echo recording >/var/lib/stelvo/ftp/kept.mp4
mkdir -p /var/lib/stelvo/upload/2026-01-01
echo logo >/var/lib/stelvo/upload/2026-01-01/logo.png
echo partial >/var/lib/stelvo/upload-tmp/partial
dpkg -r stelvo >/dev/null
[ ! -e /usr/bin/stelvo ] && [ "$(sha256sum $conf)" = "$before" ] && [ -f /var/lib/stelvo/ftp/kept.mp4 ] ||
  fail "removal"
dpkg --purge stelvo >/dev/null
[ ! -e $conf ] && [ ! -e /var/lib/stelvo/upload-tmp ] || fail "purge left the configuration or the spool"
[ -f /var/lib/stelvo/ftp/kept.mp4 ] && [ "$(stat -c %a /var/lib/stelvo/ftp)" = 2775 ] || fail "purge took the FTP tree"
[ -f /var/lib/stelvo/upload/2026-01-01/logo.png ] && [ -f /var/lib/stelvo/key/credential.key ] ||
  fail "purge took the uploads or the key"
echo "check-package: removal and purge ok"
INNER
echo "check-package: all ok"
