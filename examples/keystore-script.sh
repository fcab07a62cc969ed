#!/bin/sh
# Example keystore script for vantrix.
#
# vantrix runs the program named by [agent] keystore-script after every
# successful "vantrix x509" as
#
#     keystore-script.sh CRYPTO_DIR USER
#
# with VANTRIX_PASSWORD (the keystore password) as its only environment
# variable: no PATH, no HOME. From the files vantrix has just written into
# CRYPTO_DIR it builds
#
#   USER.p12          PKCS #12 keystore: USER's private key with the signed
#                     certificate, the intermediate CA and the root CA
#   truststore.jks    Java truststore with the root and intermediate CA
#                     (through keytool); where keytool is missing,
#                     truststore.p12, a PKCS #12 file with the same
#                     certificates (OpenSSL 3.0 cannot mark them as trusted
#                     for Java, so Java clients want the .jks form)
#
# both protected with VANTRIX_PASSWORD. The password is passed to openssl
# and keytool through the environment only: it never appears on a command
# line or in the output. Each keystore is built beside its final place and
# renamed over it, so a failed run leaves the previous keystores intact.
# The keystores get mode 0640: like vantrix's material files, readable by
# the owner's group.
#
# Sites are expected to replace this script with their own.

set -eu
PATH=/usr/bin:/bin
export PATH
umask 027

die() {
  echo "keystore-script: $*" >&2
  exit 1
}

[ $# -eq 2 ] || die "usage: keystore-script.sh CRYPTO_DIR USER"
dir=$1
user=$2
[ -d "$dir" ] || die "not a directory: $dir"
case $user in
  "" | */* | .*) die "not a usable user name: $user" ;;
esac
[ "${VANTRIX_PASSWORD+set}" = set ] || die "VANTRIX_PASSWORD is not set"

key="$dir/${user}_priv.pem"
bundle="$dir/${user}_certificate_bundle.pem"
root="$dir/kivo_root_ca.pem"
intermediate="$dir/kivo_intermediate_ca.pem"
for f in "$key" "$dir/${user}_pub.pem" "$bundle" "$dir/kivo_ca_bundle.pem" "$root" "$intermediate"; do
  [ -r "$f" ] || die "missing $f"
done

if command -v keytool >/dev/null 2>&1; then
  # keytool refuses store passwords shorter than six characters.
  [ ${#VANTRIX_PASSWORD} -ge 6 ] || die "keytool needs a password of at least 6 characters"
  truststore=truststore.jks
else
  truststore=truststore.p12
fi

work=$(mktemp -d "$dir/.keystore-script.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The bundle holds the signed certificate followed by the intermediate CA;
# the root is added so the keystore carries the whole chain.
openssl pkcs12 -export \
  -inkey "$key" -in "$bundle" -certfile "$root" \
  -name "$user" -passout env:VANTRIX_PASSWORD \
  -out "$work/$user.p12"

if [ "$truststore" = truststore.jks ]; then
  for ca in root intermediate; do
    out=$(keytool -importcert -noprompt -storetype JKS \
      -alias "kivo-$ca-ca" -file "$dir/kivo_${ca}_ca.pem" \
      -keystore "$work/truststore.jks" -storepass:env VANTRIX_PASSWORD 2>&1) ||
      die "keytool: $out"
  done
else
  openssl pkcs12 -export -nokeys \
    -in "$root" -certfile "$intermediate" \
    -passout env:VANTRIX_PASSWORD \
    -out "$work/truststore.p12"
fi

for made in "$user.p12" "$truststore"; do
  chmod 0640 "$work/$made"
  mv -f "$work/$made" "$dir/$made"
  echo "keystore-script: wrote $dir/$made"
done
