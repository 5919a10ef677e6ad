#!/usr/bin/env bash
# Builds the Crypto-COM engine's fuzz target with clang's libFuzzer, the readers instrumented for coverage
# (-fsanitize=fuzzer-no-link), replays its regression corpus (corpus/ccom_fuzz, every input once) and then
# fuzzes it for a short, bounded time, printing the coverage reached: ccom_fuzz over the public-key file
# reader, the signature block's header and the encrypted block's layout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/comcrypt"
seconds="${KIT_FUZZ_SECONDS:-20}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out"

cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_COMCRYPT_FUZZ=ON \
  -DKIT_MODULES="foundation;engine/framework;engine/smartcard;engines/comcrypt" >"$out/configure.txt"
cmake --build "$out/build" --target ccom_fuzz >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }

name=ccom_fuzz
fuzzer="$out/build/engines/comcrypt/fuzz/$name"
work="$out/$name-corpus"
"$fuzzer" -artifact_prefix="$out/" -runs=0 "$here/corpus/$name" >"$out/$name-regression.log" 2>&1 ||
  { tail -40 "$out/$name-regression.log"; exit 1; }
mkdir -p "$work"
cp -n "$here/corpus/$name/"* "$work/"
"$fuzzer" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 "$work" >"$out/$name.log" 2>&1 ||
  { tail -40 "$out/$name.log"; exit 1; }
echo "$name: $(ls "$here/corpus/$name" | wc -l) regression inputs passed;" \
  "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$name.log" | tail -1) after ${seconds}s"
