#!/usr/bin/env bash
# Runs the server locally: installs packages, starts the local services,
# builds, writes /etc/morvale/config.yaml when it is missing, and runs the
# server in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
./scripts/services.sh start

BUILD_DIR=${BUILD_DIR:-build-release}
export CCACHE_BASEDIR=$PWD
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVO_TESTS=OFF -DSTELVO_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target stelvo

CONF=/etc/morvale/config.yaml
if [ ! -e "$CONF" ]; then
  mkdir -p /etc/morvale /var/lib/stelvo/upload /var/lib/stelvo/ftp
  sed -e "s#/usr/local/share/stelvo/migrations#$PWD/migrations#" config/config.example.yaml > "$CONF.tmp"
  while grep -q '@GENERATED@' "$CONF.tmp"; do
    secret=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 32)
    sed -i "0,/@GENERATED@/s//$secret/" "$CONF.tmp"
  done
  chmod 0600 "$CONF.tmp"
  mv "$CONF.tmp" "$CONF"
  echo "run-local: wrote $CONF"
fi

exec "$BUILD_DIR/src/stelvo" "$@"
