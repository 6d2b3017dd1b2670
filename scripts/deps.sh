#!/usr/bin/env bash
# Installs every package needed to build, run and test the server (Debian 12).
# Idempotent: a second run only checks that everything is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache git mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libboost1.81-dev libcurl4-openssl-dev
  libmariadb-dev libpq-dev
  libhiredis-dev libpaho-mqttpp-dev libpaho-mqtt-dev
  libyaml-cpp-dev nlohmann-json3-dev libfmt-dev libssl-dev libpng-dev
  libhowardhinnant-date-dev libdate-tz3 libgoogle-perftools-dev google-perftools
  tzdata ca-certificates openssl curl procps iproute2 util-linux
  mariadb-server mariadb-client postgresql postgresql-client
  redis-server redis-tools mosquitto mosquitto-clients
  wrk nginx
  python3 python3-jsonschema python3-yaml
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  net-tools
  netplan.io ifupdown
  libsystemd-dev prometheus-cpp-dev lintian systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # Services are started by scripts/services.sh, never by the package scripts.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: all packages present"
fi
