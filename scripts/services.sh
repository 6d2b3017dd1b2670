#!/usr/bin/env bash
# Local services for development and tests, without systemd, on loopback only:
# MariaDB (socket /var/run/mysqld/mysqld.sock and 127.0.0.1:3306),
# PostgreSQL (127.0.0.1:5432), Redis (127.0.0.1:6379) and a Mosquitto broker
# (127.0.0.1:8883, password and ACL files).
#   services.sh start   start what is not running, create users and databases
#   services.sh stop    stop them
#   services.sh env     print the environment that tests read
set -euo pipefail

STATE=/var/lib/stelvo-services
MYSQL_SOCKET=/var/run/mysqld/mysqld.sock
MYSQL_USER=stelvo
MYSQL_PASSWORD=stelvo-test-pw
PG_USER=stelvo
PG_PASSWORD=stelvo-test-pw
REDIS_PASSWORD=stelvo-redis-pw
MQTT_USER=web
MQTT_PASSWORD=stelvo-mqtt-pw
SSO_USER=sso
SSO_PASSWORD=stelvo-sso-pw
DEVICE_USER=device
DEVICE_PASSWORD=stelvo-device-pw

print_env() {
  cat <<ENV
export STELVO_MYSQL_HOST=127.0.0.1
export STELVO_MYSQL_PORT=3306
export STELVO_MYSQL_SOCKET=$MYSQL_SOCKET
export STELVO_MYSQL_USER=$MYSQL_USER
export STELVO_MYSQL_PASSWORD=$MYSQL_PASSWORD
export STELVO_PG_HOST=127.0.0.1
export STELVO_PG_PORT=5432
export STELVO_PG_USER=$PG_USER
export STELVO_PG_PASSWORD=$PG_PASSWORD
export STELVO_REDIS_HOST=127.0.0.1
export STELVO_REDIS_PORT=6379
export STELVO_REDIS_PASSWORD=$REDIS_PASSWORD
export STELVO_MQTT_HOST=127.0.0.1
export STELVO_MQTT_PORT=8883
export STELVO_MQTT_USER=$MQTT_USER
export STELVO_MQTT_PASSWORD=$MQTT_PASSWORD
export STELVO_SSO_USER=$SSO_USER
export STELVO_SSO_PASSWORD=$SSO_PASSWORD
export STELVO_DEVICE_MQTT_USER=$DEVICE_USER
export STELVO_DEVICE_MQTT_PASSWORD=$DEVICE_PASSWORD
ENV
}

wait_for() {  # wait_for <what> <command...>
  local what=$1; shift
  for _ in $(seq 1 120); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "services: $what did not come up" >&2
  return 1
}

start_mariadb() {
  if mysqladmin --socket=$MYSQL_SOCKET ping >/dev/null 2>&1; then return; fi
  mkdir -p /var/run/mysqld && chown mysql:mysql /var/run/mysqld
  if [ ! -d /var/lib/mysql/mysql ]; then
    mariadb-install-db --user=mysql --datadir=/var/lib/mysql --auth-root-authentication-method=socket >/dev/null
  fi
  mkdir -p $STATE
  (setsid mariadbd --user=mysql --datadir=/var/lib/mysql --socket=$MYSQL_SOCKET \
      --bind-address=127.0.0.1 --port=3306 --skip-name-resolve \
      --log-error=$STATE/mariadb.log --pid-file=/var/run/mysqld/mysqld.pid \
      </dev/null >/dev/null 2>&1 &)
  wait_for MariaDB mysqladmin --socket=$MYSQL_SOCKET ping
  mysql --socket=$MYSQL_SOCKET -uroot <<SQL
CREATE USER IF NOT EXISTS '$MYSQL_USER'@'127.0.0.1' IDENTIFIED BY '$MYSQL_PASSWORD';
CREATE USER IF NOT EXISTS '$MYSQL_USER'@'localhost' IDENTIFIED BY '$MYSQL_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$MYSQL_USER'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$MYSQL_USER'@'localhost' WITH GRANT OPTION;
CREATE DATABASE IF NOT EXISTS stelvo CHARACTER SET utf8mb4;
CREATE DATABASE IF NOT EXISTS stelvo_test CHARACTER SET utf8mb4;
FLUSH PRIVILEGES;
SQL
}

pg_version() { ls /usr/lib/postgresql | sort -n | tail -1; }

start_postgres() {
  local v; v=$(pg_version)
  if pg_isready -h 127.0.0.1 -p 5432 >/dev/null 2>&1; then return; fi
  if ! pg_lsclusters -h | grep -q "^$v main"; then
    pg_createcluster "$v" main >/dev/null
  fi
  pg_ctlcluster "$v" main start || true
  wait_for PostgreSQL pg_isready -h 127.0.0.1 -p 5432
  runuser -u postgres -- psql -q -v ON_ERROR_STOP=1 <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '$PG_USER') THEN
    CREATE ROLE $PG_USER LOGIN SUPERUSER PASSWORD '$PG_PASSWORD';
  END IF;
END \$\$;
SQL
  for db in stelvo stelvo_test; do
    if ! runuser -u postgres -- psql -tAc "SELECT 1 FROM pg_database WHERE datname='$db'" | grep -q 1; then
      runuser -u postgres -- createdb -O $PG_USER $db
    fi
  done
}

start_redis() {
  if redis-cli -h 127.0.0.1 -p 6379 -a $REDIS_PASSWORD --no-auth-warning ping 2>/dev/null | grep -q PONG; then return; fi
  mkdir -p $STATE/redis
  redis-server --bind 127.0.0.1 --port 6379 --requirepass $REDIS_PASSWORD --daemonize yes \
    --dir $STATE/redis --save "" --appendonly no --logfile $STATE/redis.log >/dev/null
  wait_for Redis sh -c "redis-cli -h 127.0.0.1 -p 6379 -a $REDIS_PASSWORD --no-auth-warning ping | grep -q PONG"
}

write_mosquitto_files() {
  local dir=$1
  mkdir -p "$dir"
  : > "$dir/passwd"
  mosquitto_passwd -b "$dir/passwd" $MQTT_USER $MQTT_PASSWORD
  mosquitto_passwd -b "$dir/passwd" $SSO_USER $SSO_PASSWORD
  mosquitto_passwd -b "$dir/passwd" $DEVICE_USER $DEVICE_PASSWORD
  cp "$(dirname "$0")/../tests/fakes/mosquitto/acl" "$dir/acl"
  cat > "$dir/mosquitto.conf" <<CONF
listener 8883 127.0.0.1
allow_anonymous false
password_file $dir/passwd
acl_file $dir/acl
persistence false
log_dest file $dir/mosquitto.log
CONF
  chmod 0644 "$dir"/*
  chown -R mosquitto "$dir" 2>/dev/null || true
}

mqtt_up() {
  # Port 8883 makes the mosquitto clients assume TLS; a TCP connect is enough.
  timeout 2 bash -c '</dev/tcp/127.0.0.1/8883' >/dev/null 2>&1
}

start_mosquitto() {
  if mqtt_up; then return; fi
  write_mosquitto_files $STATE/mosquitto
  mosquitto -d -c $STATE/mosquitto/mosquitto.conf
  wait_for Mosquitto mqtt_up
}

stop_all() {
  mysqladmin --socket=$MYSQL_SOCKET -uroot shutdown 2>/dev/null || true
  pg_ctlcluster "$(pg_version)" main stop 2>/dev/null || true
  redis-cli -h 127.0.0.1 -p 6379 -a $REDIS_PASSWORD --no-auth-warning shutdown nosave 2>/dev/null || true
  pkill -f "mosquitto -d -c $STATE/mosquitto" 2>/dev/null || true
}

case "${1:-start}" in
  start)
    start_mariadb
    start_postgres
    start_redis
    start_mosquitto
    echo "services: MariaDB, PostgreSQL, Redis and Mosquitto are up on 127.0.0.1" >&2
    ;;
  stop) stop_all ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
