#!/usr/bin/env bash
# Builds AddonConsole's fuzz target with clang's libFuzzer and runs it for a short, bounded time over
# the XML and INI readers of the information files, starting from the regression corpus kept here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz/addonconsole"
seconds="${KIT_FUZZ_SECONDS:-20}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out/corpus"

cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DKIT_TESTS=OFF -DKIT_ADDONCONSOLE_FUZZ=ON -DKIT_MODULES="foundation;tools/addonconsole" >"$out/configure.txt"
cmake --build "$out/build" --target addonconsole_fuzz >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }

cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/build/tools/addonconsole/fuzz/addonconsole_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -print_final_stats=0 "$out/corpus" >"$out/addonconsole_fuzz.log" 2>&1 || { tail -40 "$out/addonconsole_fuzz.log"; exit 1; }
echo "addonconsole_fuzz: $(tail -1 "$out/addonconsole_fuzz.log")"
