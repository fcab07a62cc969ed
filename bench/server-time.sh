#!/usr/bin/env bash
# server-time.sh RUNS DIR: the server's own share of each of the four calls,
# so that the comparisons can be read without it. For each call curl's
# time to the first byte of the answer less its time to the request being
# sent is the server's work (plus one loopback round trip). Prints
# "call<TAB>ms" lines. Settings from the environment, as host-curl.sh.
set -euo pipefail
runs=$1
dir=$2
openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/server-time.key" -out "$dir/server-time.csr" \
  -subj "/C=SE/ST=Sweden/L=server-time/OU=0/CN=$BENCH_CN" 2>/dev/null
jq -Rs '{csr: .}' "$dir/server-time.csr" >"$dir/server-time.json"
timing='%{time_pretransfer} %{time_starttransfer}\n'
served() { awk -v call="$1" '{ printf "%s\t%.3f\n", call, ($2 - $1) * 1000 }'; }
for ((i = 0; i < runs; i++)); do
  token=$(curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w '%header{authorization}' \
    --data-urlencode "email=$BENCH_SERVER_USER" \
    --data-urlencode "password@$BENCH_SERVER_PASSWORD_FILE" "$BENCH_URL/api/v1/login")
  curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w "$timing" \
    --data-urlencode "email=$BENCH_SERVER_USER" \
    --data-urlencode "password@$BENCH_SERVER_PASSWORD_FILE" "$BENCH_URL/api/v1/login" | served login
  curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w "$timing" -H "Authorization: $token" \
    -H 'Content-Type: application/json' --data-binary "@$BENCH_HOST_BODY" \
    "$BENCH_URL/api/v1/hosts" | served registration
  curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w "$timing" -H "Authorization: $token" \
    -H 'Content-Type: application/json' --data-binary "@$dir/server-time.json" \
    "$BENCH_URL/api/v1/ca/host" | served signing
  curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w "$timing" -X DELETE -H "Authorization: $token" \
    "$BENCH_URL/api/v1/ca/host?certId=${BENCH_CN}__server-time__0" | served revocation
done
