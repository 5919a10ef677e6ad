#!/usr/bin/env bash
# Builds the fuzz target over the OpenSSL engine's signature and encrypted-block readers with clang's
# libFuzzer and runs it for a short, bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/opentls"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/engines/opentls" "$here/block_fuzz.cpp" "$root/engines/opentls/osslblock.cpp" -o "$out/block_fuzz"
# Seeds: an own-format signature, an attached one, and a block for one recipient "1001".
printf '1001\0\3SIGNATURE' >"$out/corpus/signature"
printf 'data1001\0\3SIG\4\0\0\0' >"$out/corpus/attached"
printf '\1\0\0\0\1\0\0\0001001\0\4\0\0\0KEYSxyz\27\0\0\0' >"$out/corpus/block"
"$out/block_fuzz" -max_total_time="${KIT_FUZZ_SECONDS:-20}" -max_len=4096 -print_final_stats=0 "$out/corpus" \
  >"$out/log.txt" 2>&1 || { tail -40 "$out/log.txt"; exit 1; }
tail -1 "$out/log.txt"
