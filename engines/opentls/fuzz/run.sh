#!/usr/bin/env bash
# Builds the OpenSSL engine's two fuzz targets with clang's libFuzzer and runs each for a short, bounded
# time: block_fuzz over the signature and encrypted-block readers, opentls_fuzz over the readers of
# revocation lists, public keys, time texts and key-file text.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/opentls"
seconds="${KIT_FUZZ_SECONDS:-20}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out/block-corpus" "$out/readers-corpus"

cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_OPENTLS_FUZZ=ON \
  -DKIT_MODULES="foundation;engine/framework;engine/certinfo;engines/opentls" >"$out/configure.txt"
cmake --build "$out/build" --target opentls_fuzz block_fuzz >"$out/build.txt" ||
  { tail -40 "$out/build.txt"; exit 1; }

# Seeds: an own-format signature, an attached one, and a block for one recipient "1001".
printf '1001\0\3SIGNATURE' >"$out/block-corpus/signature"
printf 'data1001\0\3SIG\4\0\0\0' >"$out/block-corpus/attached"
printf '\1\0\0\0\1\0\0\0001001\0\4\0\0\0KEYSxyz\27\0\0\0' >"$out/block-corpus/block"
# Seeds: a time text and the certificate-helper fixtures (certificates and revocation lists in DER).
printf '991231235959Z' >"$out/readers-corpus/time"
cp -n "$root"/engine/certinfo/tests/data/*.der "$out/readers-corpus/" 2>/dev/null || true

run() {
  local name=$1 corpus=$2
  "$out/build/engines/opentls/fuzz/$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
    "$corpus" >"$out/$name.log" 2>&1 || { tail -40 "$out/$name.log"; exit 1; }
  echo "$name: $(tail -1 "$out/$name.log")"
}
run block_fuzz "$out/block-corpus"
run opentls_fuzz "$out/readers-corpus"
