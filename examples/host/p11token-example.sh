#!/usr/bin/env bash
# Lays out a token for the "ARD Token GOST" engine with the token stand-in's p11tokens tool (a token with
# its PIN, a GOST key pair and the certificate a test CA issued for it) and runs the example host with
# it; the PIN is given with --password. p11tokens and the stand-in libraries lie beside the host.
#
#   p11token-example.sh HOST FOLDER [host options...]
set -euo pipefail
host=$(realpath "$1") folder=$2
shift 2
bin=$(dirname "$host")
rm -rf "$folder"
mkdir -p "$folder"/{tokens,ABONENTS,CA}
folder=$(cd "$folder" && pwd)
"$bin/p11tokens" add "$folder/tokens" user 1 1001 1234 "Example Reader" >/dev/null
"$bin/p11tokens" issue "$folder/tokens" user 2001 "Example User" 1001 >/dev/null
# The user's certificate is the current certificate and, for verification, one of the known ones.
cp "$folder/tokens/user.cer" "$folder/ABONENTS/1001.cer"
cp "$folder/tokens/ca/ca.der" "$folder/CA/ca.cer"
export P11_STANDIN_TOKENS="$folder/tokens"
# In the sanitizer build the stand-in's GOST library (libgcrypt) is unloaded with the stand-in and its
# process-lifetime allocations would be reported as leaks of an unknown module.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$host" --engine "ARD Token GOST" --param 1=1001 --param 2="$folder/tokens/user.cer" \
  --param 3="$folder/ABONENTS" --param 4="$folder/CA" --param 24="RuToken ECP" --param 28=GOST \
  --param 29=GOST2001 --password 1234 "$@"
