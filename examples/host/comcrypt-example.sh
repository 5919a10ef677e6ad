#!/usr/bin/env bash
# Runs the example host with the "CryptoCom 32x" engine over the toolkit stand-in: the host makes a new
# key set on disk (--generate), then signs, verifies, encrypts for its own UID and decrypts.
#
#   comcrypt-example.sh HOST FOLDER [host options...]
set -euo pipefail
host=$(realpath "$1") folder=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder"/{keys,abonents}
folder=$(cd "$folder" && pwd)
umask 077
uid="Example User"
exec "$host" --engine "CryptoCom 32x" --generate \
  --param 9="$uid" --param 18="$folder/self.pub" --param 19="$folder/keys/" --param 20=DISK \
  --param 1="$folder/self.pub" --param 2="$folder/keys/" --param 4="$folder/abonents" --param 6="$uid" "$@"
