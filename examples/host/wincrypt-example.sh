#!/usr/bin/env bash
# Lays out a small installation for the "Ms Crypto API 2.0" engine in a Wine prefix of its own (a copy of
# the Windows build's prefix inside the folder: the test CA in the user's Root store, the user's key in
# a container of "Microsoft Enhanced Cryptographic Provider v1.0", the certificate, CA and correspondents'
# folders) and runs the Windows example host there with SHA1 signatures and RC2 encryption for itself.
#
#   wincrypt-example.sh BUILD FOLDER [host options...]     (BUILD: a win64 or win32 build folder)
set -euo pipefail
build=$(cd "$1" && pwd) folder=$2
shift 2
# shellcheck disable=SC1091
. "$build/wine-lib.sh"
kit_ensure_prefix
# A previous run's server is ended before its prefix goes.
[ -d "$folder/prefix" ] && WINEPREFIX="$(cd "$folder" && pwd)/prefix" wineserver -k 2>/dev/null || true
rm -rf "$folder"
mkdir -p "$folder/prefix"
folder=$(cd "$folder" && pwd)
kit_copy_template "$folder/prefix"
export WINEPREFIX="$folder/prefix"
# Wine's service processes outlive the programs: their output goes to a file, not to the caller's pipe;
# a failed run shows its end.
log=$folder/wine.log
finish() {
  local rc=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  if [ $rc != 0 ] && [ -s "$log" ]; then
    echo "wincrypt-example: failed ($rc); the end of $log:" >&2
    tail -n 40 "$log" >&2
  fi
}
trap finish EXIT
# The folder as the Windows programs see it.
win="Z:${folder//\//\\}\\"
"$loader" "$build/bin/wincrypt_example_setup.exe" "$win" </dev/null 2>>"$log"
"$loader" "$build/bin/host.exe" --engine "Ms Crypto API 2.0" \
  --param 1="Microsoft Enhanced Cryptographic Provider v1.0" --param 3="${win}self.cer" \
  --param 4="${win}CA" --param 5="${win}ABONENTS" --param 6=SHA1 --param 7=RC2CBC \
  --param 8="Kit Test User" --param 22=CN --param 23="FIXED_NAME:kit-test-user" "$@" </dev/null 2>>"$log"
