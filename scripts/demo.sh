#!/usr/bin/env bash
# The demo of a local run (run-local.sh --demo starts it beside the server
# and the simulated devices): waits for the server, logs in as the local
# administrator, adds the simulated devices driven over HTTP through the API
# (the own-line one reports itself) and drops two sample recordings into the
# FTP tree, where the watcher catalogues them.
#   demo.sh CONF_DIR DEVICE_ADDRESS...
# Safe to run again: devices already added and recordings already dropped
# are left as they are.
set -euo pipefail

CONF_DIR=$1
shift
API=http://127.0.0.1:28888

say() { echo "demo: $*" >&2; }
# The value of a top-level text key of a JSON answer ("" when absent).
json_text() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }
post() {
  curl -sS -X POST "$API$1" -H 'Content-Type: application/json' -H "Token: ${TOKEN:-}" --data-binary "$2"
}

for _ in $(seq 1 120); do
  if curl -s -o /dev/null -X POST "$API/basics/info"; then break; fi
  sleep 0.5
done

# The sign-on peer may still be connecting: a few tries.
TOKEN=""
for _ in $(seq 1 20); do
  answer=$(post /site/login-without-captcha \
    "{\"username\":\"admin\",\"password\":\"$(cat "$CONF_DIR/dev-admin-password")\"}" || true)
  TOKEN=$(printf '%s' "$answer" | json_text token)
  [ -n "$TOKEN" ] && break
  sleep 0.5
done
if [ -z "$TOKEN" ]; then
  say "could not log in: $answer"
  exit 1
fi

n=0
for address in "$@"; do
  n=$((n + 1))
  answer=$(post /devices/add "{\"dev_id\":\"2024000$n\",\"ip\":\"$address\",\"name\":\"Demo room $n\",\
\"position\":\"Floor $n\",\"username\":\"admin\",\"password\":\"admin\"}")
  case $answer in
    *'"status":0'*) say "added the device at $address" ;;
    *) say "device at $address not added (already there?): $answer" ;;
  esac
done

FTP=$(awk '/^ftp:/ {s = 1; next} /^[^ #]/ {s = 0} s && $1 == "path:" {print $2}' "$CONF_DIR/config.yaml")
FTP=$(printf '%s' "$FTP" | tr -d "\"'")
FTP=${FTP:-/var/lib/stelvo/ftp}
# The watcher catalogues a description file that appears in a folder it
# watches: the folders first, a moment for their watches, the media, then
# the description (read once its size holds still).
drop() {
  local name=$1 description=$2 body=$3 media=$4
  local folder=$FTP/demo/$name
  if [ -e "$folder/$description" ]; then return; fi
  mkdir -p "$folder"
  sleep 1
  head -c 65536 /dev/urandom > "$folder/$media"
  printf '%s\n' "$body" > "$folder/$description"
  say "dropped the recording $folder"
}
drop G3_Math_Li_T01_1 meta.json \
  '{"metaFile":"m","recordId":"demo-1","liveId":"L1","creationTime":"2024-03-01 08:00:00:000","fileList":[{"channelName":"Teacher","subFileList":[{"name":"teacher.mp4","duration":5,"startTime":"2024-03-01 08:00:01:000"}]}]}' \
  teacher.mp4
drop physics_room_3 info.json \
  '{"courseInfo":{"course":"Physics","teacher":"Wang","teacherSn":"T02","courseSn":"20240302090000","className":"Room 3"},"fileList":[{"channelName":"Blackboard","subFileList":[{"name":"board.mp4","size":65536,"duration":20,"startTime":"2024-03-02 09:00:00"}]}]}' \
  board.mp4
say "ready: the devices under /devices/list, the recordings under /record/list"
