#!/usr/bin/env bash
# Lays out a small installation for the "OpenSSL" engine with the openssl command-line tool (a CA, the
# user's key in the engine's key-file form, the user's certificate issued by that CA) and runs the
# example host with it. The CA's key is thrown away once the certificate is issued.
#
#   openssl-example.sh HOST FOLDER [host options...]
set -euo pipefail
host=$(realpath "$1") folder=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder"/{KEYS,ABONENTS,CA,CRL}
folder=$(cd "$folder" && pwd)
cd "$folder"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out CA/ca.cer -days 3650 \
  -subj "/C=RU/O=Example Bank/CN=Example Bank CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl genrsa -out user.pem 2048 2>/dev/null
openssl req -new -key user.pem -subj "/C=RU/O=Example Ltd./CN=Example User" -out user.req
openssl x509 -req -in user.req -CA CA/ca.cer -CAkey ca.key -set_serial 0x1001 -days 365 -out self.cer \
  2>/dev/null
# The engine's key file: the DER private key as Base64 lines, named after the certificate's serial.
openssl rsa -in user.pem -outform DER -traditional 2>/dev/null | base64 -w 64 >KEYS/1001.key
rm -f ca.key user.pem user.req
exec "$host" --engine "OpenSSL" --param 1="$folder/KEYS/" --param 2="$folder/self.cer" \
  --param 3="$folder/ABONENTS" --param 4="$folder/CA" --param 5="$folder/CRL" --param 9=1001 "$@"
