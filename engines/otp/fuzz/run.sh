#!/usr/bin/env bash
# Builds the fuzz target over the one-time-password engine's signature and certificate readers with
# clang's libFuzzer (a build folder of its own, only the modules it needs) and runs it for a short,
# bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/otp"
mkdir -p "$out/corpus"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_OTP_FUZZ=ON -DKIT_MODULES="foundation;engine/framework;engines/otp" >"$out/configure.txt"
cmake --build "$out/build" --target otp_fuzz >"$out/build.txt"
# Seed: the start of a block (version 1, type word, UID, identifier).
printf '\1\0\0\0TANKEY\0T\0:\0\0\0id\0' >"$out/corpus/block"
"$out/build/engines/otp/fuzz/otp_fuzz" -max_total_time="${KIT_FUZZ_SECONDS:-20}" -max_len=4096 \
  -print_final_stats=0 "$out/corpus" >"$out/log.txt" 2>&1 || { tail -40 "$out/log.txt"; exit 1; }
tail -1 "$out/log.txt"
