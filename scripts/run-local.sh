#!/usr/bin/env bash
# Runs the server locally: installs packages, starts the local services,
# builds, writes /etc/morvale/config.yaml when it is missing, and runs the
# server in the foreground.
#   run-local.sh [server flags]   the above
#   run-local.sh --check          all but the last step, then runs the program
#                                 with -version and ends (what the test command
#                                 runs, so a broken step fails CI)
# BUILD_DIR names the build folder (default build-release; an existing one
# keeps its own settings), CONF_DIR the configuration folder (default
# /etc/morvale), JOBS the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

./scripts/deps.sh
./scripts/services.sh start

BUILD_DIR=${BUILD_DIR:-build-release}
export CCACHE_BASEDIR=$PWD
if [ -e "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" >/dev/null
else
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELVO_TESTS=OFF -DSTELVO_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target stelvo
# The build writes where it put the program.
PROGRAM=$(cat "$BUILD_DIR/stelvo-program")

CONF_DIR=${CONF_DIR:-/etc/morvale}
CONF=$CONF_DIR/config.yaml
if [ ! -e "$CONF" ]; then
  mkdir -p /var/lib/stelvo/upload /var/lib/stelvo/ftp /var/lib/stelvo/key
  ./scripts/write-config.sh config/config.example.yaml "$CONF" "$PWD/migrations"
fi

if ((check)); then
  "$PROGRAM" -version
  echo "run-local: check passed"
  exit 0
fi
exec "$PROGRAM" "$@"
