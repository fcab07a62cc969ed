#!/usr/bin/env bash
# What a user would run instead of `vantrix host`: the same two requests,
# login and registration, with the curl command-line tool. The token comes
# back in the Authorization header of the login's answer; curl's
# %header{} write-out picks it without a second process.
#
# Settings come from the environment that scripts/bench sets: BENCH_URL,
# BENCH_CA (the server's root CA), BENCH_SERVER_USER,
# BENCH_SERVER_PASSWORD_FILE and BENCH_HOST_BODY (the registration's JSON
# in a file, so that no password stands on a command line).
set -euo pipefail

token=$(curl -sS --fail --cacert "$BENCH_CA" -o /dev/null -w '%header{authorization}' \
  --data-urlencode "email=$BENCH_SERVER_USER" \
  --data-urlencode "password@$BENCH_SERVER_PASSWORD_FILE" \
  "$BENCH_URL/api/v1/login")
curl -sS --fail --cacert "$BENCH_CA" -o /dev/null \
  -H "Authorization: $token" -H 'Content-Type: application/json' \
  --data-binary "@$BENCH_HOST_BODY" "$BENCH_URL/api/v1/hosts"
