#!/usr/bin/env bash
# Builds the certinfo fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it for a
# bounded time over a corpus seeded with the test fixtures.
#
# Usage: engine/certinfo/fuzz/run.sh [seconds, default KIT_FUZZ_SECONDS or 20]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build certinfo KIT_CERTINFO_FUZZ "foundation;engine/framework;engine/certinfo" certinfo_fuzz
seconds="${1:-$seconds}"

corpus="$out/corpus"
mkdir -p "$corpus"
cp -n "$root"/engine/certinfo/tests/data/*.der "$root"/engine/certinfo/tests/data/*.p7s \
  "$root"/engine/certinfo/tests/data/*.pem "$corpus"/ 2>/dev/null || true
artifacts="$out/artifacts"
mkdir -p "$artifacts"
# A finding stops the run with a non-zero status and leaves its input in the artifacts folder.
"$fuzz_tree/engine/certinfo/fuzz/certinfo_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
