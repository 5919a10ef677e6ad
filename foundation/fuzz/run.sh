#!/usr/bin/env bash
# Builds the Base64 / PEM fuzz target with clang's libFuzzer and runs it for a short, bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/build/fuzz/foundation"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/foundation" -I"$root/platform" \
  "$here/base64_fuzz.cpp" \
  "$root"/foundation/{MIMECODE,exceptions,KtGenUtil,KtGenUtilFiles,QmStrings,QmBuffers}.cpp \
  "$root/platform/platform_common.cpp" "$root/platform/posix/platform_posix.cpp" \
  -ldl -o "$out/base64_fuzz"
printf 'Zm9vYmFy' >"$out/corpus/plain"
printf -- '-----BEGIN CERTIFICATE-----\r\nZm9v\r\nYg==\r\n-----END CERTIFICATE-----\r\n' >"$out/corpus/pem"
"$out/base64_fuzz" -max_total_time="${KIT_FUZZ_SECONDS:-30}" -max_len=4096 -print_final_stats=0 "$out/corpus" \
  >"$out/log.txt" 2>&1 || { tail -40 "$out/log.txt"; exit 1; }
tail -1 "$out/log.txt"
