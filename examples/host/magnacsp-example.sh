#!/usr/bin/env bash
# Lays out a small installation for the "M-Pro v2.x" engine over the M-Pro stand-in with the openssl
# command-line tool (a CA, the user's key file with its public part, the user's certificate issued by
# that CA) and runs the example host with it. The CA's key is thrown away once the certificate is issued.
#
#   magnacsp-example.sh HOST FOLDER [host options...]
set -euo pipefail
host=$(realpath "$1") folder=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder"/{keys,pub,ca,crl}
folder=$(cd "$folder" && pwd)
cd "$folder"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca/ca.cer -days 3650 \
  -subj "/C=RU/O=Example Bank/CN=Example Bank CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
# The key file the stand-in reads: the PKCS#8 private key, and its public key beside it.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out keys/user.key 2>/dev/null
openssl pkey -in keys/user.key -pubout -out keys/user.key.pub
openssl req -new -key keys/user.key -subj "/C=RU/O=Example Ltd./CN=Example User" -out user.req
openssl x509 -req -in user.req -CA ca/ca.cer -CAkey ca.key -set_serial 0x1001 -days 365 -out self.cer \
  2>/dev/null
rm -f ca.key user.req
# UIDs are serial numbers; the data is encrypted for the own certificate.
exec "$host" --engine "M-Pro v2.x" --param 1="$folder/self.cer" --param 2="$folder/pub" \
  --param 3="$folder/keys" --param 20=SN --param 25="$folder/ca" --param 26="$folder/crl" "$@"
