#!/usr/bin/env bash
# Checks the Debian package: lintian, then an install, a run of the program
# and a purge in a private mount namespace whose /etc, /usr, /var and /run
# are throw-away overlays, so this host keeps its own files.
#   check-package.sh <stelvo_*.deb>
# Needs root (the namespace); the package's dependencies must be installed.
set -euo pipefail

deb=$(realpath "$1")
lintian --fail-on error,warning "$deb"
echo "check-package: lintian clean"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unshare -m --propagation private -- /bin/bash -s "$deb" "$work" <<'INNER'
set -euo pipefail
deb=$1
work=$2
for d in etc usr var run; do
  mkdir -p "$work/$d-upper" "$work/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/$d-upper,workdir=$work/$d-work" "/$d"
done
rm -rf /etc/morvale /var/lib/stelvo

dpkg -i "$deb" >/dev/null
# The flags are read once the stores are open: -version needs them too.
stelvo -version >"$work/version.txt"
grep -q "version is 1" "$work/version.txt"
dpkg -L stelvo | grep -qx /usr/lib/systemd/system/stelvo.service
systemd-analyze verify /usr/lib/systemd/system/stelvo.service
[ "$(stat -c %a /etc/morvale/config.yaml)" = 600 ]
! grep -q '@GENERATED@' /etc/morvale/config.yaml
grep -q 'migrationPath: /usr/share/stelvo/migrations/mysql' /etc/morvale/config.yaml
[ "$(stat -c %a /var/lib/stelvo/key)" = 700 ]
[ -d /var/lib/stelvo/ftp ] && [ -d /var/lib/stelvo/upload ]

# A reinstall keeps the configuration the operator edited.
echo "# edited" >>/etc/morvale/config.yaml
dpkg -i "$deb" >/dev/null
grep -q '^# edited' /etc/morvale/config.yaml

# A purge takes what the package made and leaves the operator's data.
echo recording >/var/lib/stelvo/ftp/kept.mp4
dpkg --purge stelvo >/dev/null
[ ! -e /etc/morvale/config.yaml ] && [ ! -e /usr/bin/stelvo ]
[ -f /var/lib/stelvo/ftp/kept.mp4 ]
# The run above made the devices' login key: it stays; the empty upload
# folder goes.
[ -f /var/lib/stelvo/key/credential.key ] && [ ! -e /var/lib/stelvo/upload ]
INNER
echo "check-package: install, run and purge ok"
