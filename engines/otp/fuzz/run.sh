#!/usr/bin/env bash
# Builds the fuzz target over the one-time-password engine's signature and certificate readers with
# clang's libFuzzer (a build folder of its own, only the modules it needs; the engine's code instrumented
# for coverage as well, -fsanitize=fuzzer-no-link), replays its regression corpus (corpus/otp_fuzz, every
# input once) and then fuzzes for a short, bounded time, printing the coverage reached.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/otp"
seconds="${KIT_FUZZ_SECONDS:-20}"
mkdir -p "$out/corpus"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_OTP_FUZZ=ON -DKIT_MODULES="foundation;engine/framework;engines/otp" >"$out/configure.txt"
cmake --build "$out/build" --target otp_fuzz >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }
fuzzer="$out/build/engines/otp/fuzz/otp_fuzz"
"$fuzzer" -runs=0 "$here/corpus/otp_fuzz" >"$out/regression.log" 2>&1 || { tail -40 "$out/regression.log"; exit 1; }
cp -n "$here/corpus/otp_fuzz/"* "$out/corpus/"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 "$out/corpus" >"$out/log.txt" 2>&1 ||
  { tail -40 "$out/log.txt"; exit 1; }
echo "otp_fuzz: $(ls "$here/corpus/otp_fuzz" | wc -l) regression inputs passed;" \
  "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/log.txt" | tail -1) after ${seconds}s"
