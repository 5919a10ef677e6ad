#!/usr/bin/env bash
# Builds the certinfo fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in its own build
# folder and runs it for a bounded time over a corpus seeded with the test fixtures.
#
# Usage: engine/certinfo/fuzz/run.sh [seconds, default 20] [build folder, default build/certinfo-fuzz]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-20}"
build="${2:-$root/build/certinfo-fuzz}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DKIT_MODULES="foundation;engine/framework;engine/certinfo" -DKIT_TESTS=OFF -DKIT_CERTINFO_FUZZ=ON >/dev/null
cmake --build "$build" --target certinfo_fuzz

corpus="$build/corpus"
mkdir -p "$corpus"
cp -n "$root"/engine/certinfo/tests/data/*.der "$root"/engine/certinfo/tests/data/*.p7s \
  "$root"/engine/certinfo/tests/data/*.pem "$corpus"/ 2>/dev/null || true
artifacts="$build/artifacts"
mkdir -p "$artifacts"
# A finding stops the run with a non-zero status and leaves its input in the artifacts folder.
"$build/engine/certinfo/fuzz/certinfo_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
