#!/usr/bin/env bash
# Runs the server locally: installs packages, starts the local services,
# builds, writes /etc/morvale/config.yaml when it is missing, starts a local
# sign-on peer with one administrator, and runs the server in the foreground
# with the development routes open ("project.env" "dev" from the
# environment; the file keeps its own value).
#   run-local.sh [server flags]   the above
#   run-local.sh --demo [flags]   also starts two simulated recording devices,
#                                 adds them and drops two sample recordings
#                                 into the FTP tree
#   run-local.sh --check          all but the last step, then runs the program
#                                 with -version and ends (what the test command
#                                 runs, so a broken step fails CI)
# The programs it starts stop when it stops; the local stores
# (scripts/services.sh) stay running for the test command and later runs
# ("services.sh stop" ends them). BUILD_DIR names the build folder
# (default build-release; an existing one keeps its own settings), CONF_DIR
# the configuration folder (default /etc/morvale), JOBS the build's parallel
# jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
demo=0
case "${1:-}" in
  --check) check=1; shift ;;
  --demo) demo=1; shift ;;
esac

# What building and running need; the test command installs the rest.
./scripts/deps.sh run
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

# The development programs: stand-ins for the sign-on application and the
# recording devices. They are never installed.
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target stelvo-dev-sso stelvo-dev-device
DEV_SSO=$(cat "$BUILD_DIR/stelvo-dev-sso-program")
DEV_DEVICE=$(cat "$BUILD_DIR/stelvo-dev-device-program")

CONF_DIR=${CONF_DIR:-/etc/morvale}
CONF=$CONF_DIR/config.yaml
eval "$(./scripts/services.sh env)"
if [ ! -e "$CONF" ]; then
  mkdir -p /var/lib/stelvo/upload /var/lib/stelvo/ftp /var/lib/stelvo/key
  # The secrets the installer would give: the local services' passwords and
  # a salt of this installation's own, which the demo device reads from here.
  salt=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 13)
  ./scripts/write-config.sh config/config.example.yaml "$CONF" "$PWD/migrations" \
    "mysql.password=$STELVO_MYSQL_PASSWORD" "redis.password=$STELVO_REDIS_PASSWORD" \
    "mqtt.password=$STELVO_MQTT_PASSWORD" "mqtt.signSalt=$salt"
fi

# The program reads its configuration from /etc/morvale: another folder is
# put in its place in a mount namespace of the program's own.
# run_program COMMAND... replaces the calling (sub)shell with the command.
run_program() {
  if [ "$CONF_DIR" = /etc/morvale ]; then
    exec "$@"
  fi
  mkdir -p /etc/morvale
  exec unshare -m sh -c 'mount --bind "$1" /etc/morvale && shift && exec "$@"' sh "$CONF_DIR" "$@"
}
# The sign-on peer's administrator, holding every privilege: its password
# is generated once and kept in a file only root reads; the users file holds
# its salted hash.
CONF_DIR=${CONF_DIR:-/etc/morvale}
ADMIN_PASSWORD_FILE=$CONF_DIR/dev-admin-password
SSO_USERS=$CONF_DIR/dev-sso-users.yaml
if [ ! -s "$ADMIN_PASSWORD_FILE" ] || [ ! -s "$SSO_USERS" ]; then
  (
    umask 077
    head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20 > "$ADMIN_PASSWORD_FILE"
    hash=$("$DEV_SSO" -hash < "$ADMIN_PASSWORD_FILE")
    cat > "$SSO_USERS.tmp" <<USERS
# Users of the local sign-on peer (stelvo-dev-sso), written by run-local.sh.
users:
  - login_name: admin
    password_hash: "$hash"
    id: 1
    name: Administrator
    privilege_list: "5003,9001,9005,9006,9008"
    sn: DEV-0001
    type: 1
USERS
    mv "$SSO_USERS.tmp" "$SSO_USERS"
  )
  echo "run-local: wrote $SSO_USERS and $ADMIN_PASSWORD_FILE"
fi

if ((check)); then
  (run_program "$PROGRAM" -version)
  echo "run-local: check passed"
  exit 0
fi

# Every program started below stops with this script, however it ends.
started=()
stop_started() {
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

STELVO_SSO_PASSWORD=$STELVO_SSO_PASSWORD "$DEV_SSO" -users "$SSO_USERS" -broker "$STELVO_MQTT_HOST" \
  -port "$STELVO_MQTT_PORT" -account "$STELVO_SSO_USER" -index-url "http://127.0.0.1:28888/" &
started+=($!)
echo "run-local: log in as \"admin\" with the password $(cat "$ADMIN_PASSWORD_FILE") (kept in $ADMIN_PASSWORD_FILE)"

# The server, with the captcha-free log-in open for this run only; it warns
# about that at start.
run_program env PROJECT.ENV=dev "$PROGRAM" "$@" &
server=$!
started+=("$server")

# Two simulated devices: one driven over HTTP on 127.0.0.2 (the devices'
# factory login), which the demo script adds, and one of the platform's own
# line on the broker, which reports itself and checks the recorder-control
# signatures with this configuration's salt. The demo script also drops two
# recordings into the FTP tree.
if ((demo)); then
  salt=$(awk '/^mqtt:/ {s = 1; next} /^[^ #]/ {s = 0} s && $1 == "signSalt:" {print $2}' "$CONF_DIR/config.yaml")
  STELVO_SIGN_SALT=$(printf '%s' "$salt" | tr -d "\"'") "$DEV_DEVICE" --listen 127.0.0.2:18080 \
    --device-id 20240001 --own-line DEMO-OWN-1 --own-line-ip 127.0.0.3 \
    --broker "$STELVO_MQTT_HOST:$STELVO_MQTT_PORT" >/dev/null &
  started+=($!)
  ./scripts/demo.sh "$CONF_DIR" 127.0.0.2:18080 &
  started+=($!)
fi

# The server's end is the script's end, with its status. SIGINT or SIGTERM
# to the script reach the server (started in the background, it ignores
# SIGINT from the terminal): a signal ends the first wait early, the second
# one takes the server's own status.
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM
status=0
wait "$server" || status=$?
if ((status > 128)) && kill -0 "$server" 2>/dev/null; then
  status=0
  wait "$server" || status=$?
fi
exit "$status"
