#!/usr/bin/env bash
# Builds the token engine's fuzz target with clang's libFuzzer, the engine's code instrumented for
# coverage as well (-fsanitize=fuzzer-no-link), replays its regression corpus and then fuzzes it for a
# short, bounded time: the raw signature's header reader and the PKCS#7 signature readers that
# verification runs before it asks a token.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/p11token"
seconds="${KIT_FUZZ_SECONDS:-20}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out"

cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_P11TOKEN_FUZZ=ON \
  -DKIT_MODULES="foundation;engine/framework;engine/smartcard;engine/certinfo;engines/p11token" \
  >"$out/configure.txt"
cmake --build "$out/build" --target p11token_fuzz >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }

name=p11token_fuzz
fuzzer="$out/build/engines/p11token/fuzz/$name"
work="$out/$name-corpus"
"$fuzzer" -runs=0 "$here/corpus/$name" >"$out/$name-regression.log" 2>&1 ||
  { tail -40 "$out/$name-regression.log"; exit 1; }
mkdir -p "$work"
cp -n "$here/corpus/$name/"* "$work/"
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=0 "$work" >"$out/$name.log" 2>&1 ||
  { tail -40 "$out/$name.log"; exit 1; }
echo "$name: $(ls "$here/corpus/$name" | wc -l) regression inputs passed;" \
  "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$name.log" | tail -1) after ${seconds}s"
