#!/usr/bin/env bash
# x509-pipeline.sh USER DIR: what an administrator would write instead of
# `vantrix x509 -u USER`, producing the same eight files in DIR: a key and
# a signing request from `openssl req`, curl for the login, the signing and
# the revocation of the previous version, jq to take the PEM texts out of
# the JSON answer, and the file writes. The next version is kept in
# DIR/version, as vantrix keeps it in its state file.
#
# Settings from the environment (see host-curl.sh), plus BENCH_CN, the
# common name, and VANTRIX_PASSWORD, the keystore password.
set -euo pipefail
user=$1
dir=$2
cn=$BENCH_CN
umask 027

version=0
[ -f "$dir/version" ] && version=$(<"$dir/version")

openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/${user}_priv.pem" \
  -out "$dir/request.csr" -subj "/C=SE/ST=Sweden/L=$user/OU=$version/CN=$cn" 2>/dev/null

token=$(curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w '%header{authorization}' \
  --data-urlencode "email=$BENCH_SERVER_USER" \
  --data-urlencode "password@$BENCH_SERVER_PASSWORD_FILE" \
  "$BENCH_URL/api/v1/login")

jq -Rs '{csr: .}' "$dir/request.csr" |
  curl -sS --fail --cacert "$BENCH_CA" -o "$dir/response.json" \
    -H "Authorization: $token" -H 'Content-Type: application/json' \
    --data-binary @- "$BENCH_URL/api/v1/ca/host"
printf '%d' $((version + 1)) >"$dir/version"

if [ "$version" -gt 0 ]; then
  curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -X DELETE -H "Authorization: $token" \
    "$BENCH_URL/api/v1/ca/host?certId=${cn}__${user}__$((version - 1))"
fi

jq -j .signedCert "$dir/response.json" >"$dir/${user}_pub.pem"
jq -j .intermediateCaCert "$dir/response.json" >"$dir/kivo_intermediate_ca.pem"
jq -j .rootCaCert "$dir/response.json" >"$dir/kivo_root_ca.pem"
openssl pkey -in "$dir/${user}_priv.pem" -traditional -out "$dir/${user}_priv.pem.rsa"
cat "$dir/${user}_pub.pem" "$dir/kivo_intermediate_ca.pem" >"$dir/${user}_certificate_bundle.pem"
{
  printf 'Kivo Root CA\n===========\n'
  cat "$dir/kivo_root_ca.pem"
  printf 'Kivo Intermediate CA\n=============\n'
  cat "$dir/kivo_intermediate_ca.pem"
} >"$dir/kivo_ca_bundle.pem"
printf '%s' "$VANTRIX_PASSWORD" >"$dir/${user}__passwd"
chmod 0750 "$dir"/*.pem "$dir"/*.rsa "$dir/${user}__passwd"
