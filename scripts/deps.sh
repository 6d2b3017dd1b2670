#!/usr/bin/env bash
# Installs the Debian 12 packages the server needs. Idempotent: a second run
# only checks that everything is there.
#   deps.sh       everything: building, running, the tests, the checks
#                 (formatting, clang-tidy, fuzzing, the package check) and the
#                 benchmarks (what scripts/test.sh installs)
#   deps.sh run   building and running only (what scripts/run-local.sh
#                 installs): PACKAGES without TEST_ONLY
set -euo pipefail

MODE=${1:-all}
case "$MODE" in
  all | run) ;;
  *) echo "usage: $0 [run]" >&2; exit 2 ;;
esac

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

# What only the tests, the checks and the benchmarks use; a build with
# -DSTELVO_TESTS=OFF -DSTELVO_BENCH=OFF (run-local.sh's) needs none of it.
TEST_ONLY=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  wrk nginx python3-jsonschema python3-yaml
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  netplan.io ifupdown lintian mosquitto-clients google-perftools
)

wanted=("${PACKAGES[@]}")
if [[ "$MODE" == run ]]; then
  wanted=()
  for p in "${PACKAGES[@]}"; do
    [[ " ${TEST_ONLY[*]} " == *" $p "* ]] || wanted+=("$p")
  done
fi

# One dpkg-query for the whole list: one per package took seconds, which the
# quick test loop pays on every run. It fails when a package was never
# installed (on a fresh machine, most of them) and prints the others.
status=$(dpkg-query -W -f='${Package}:${Status}\n' "${wanted[@]}" 2>/dev/null || true)
installed=" $(sed -n 's/:install ok installed$//p' <<<"$status" | tr '\n' ' ') "
missing=()
for p in "${wanted[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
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
