#!/usr/bin/env bash
# Builds the OpenSSL engine's two fuzz targets with clang's libFuzzer, the engine's code instrumented for
# coverage as well (-fsanitize=fuzzer-no-link), replays each target's regression corpus (corpus/<target>,
# every input once) and then fuzzes each for a short, bounded time, printing the coverage reached:
# block_fuzz over the signature and encrypted-block readers, opentls_fuzz over the readers of
# revocation lists, public keys, time texts and key-file text.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build opentls KIT_OPENTLS_FUZZ "foundation;engine/framework;engine/certinfo;engines/opentls" opentls_fuzz block_fuzz
kit_fuzz_run engines/opentls/fuzz block_fuzz
kit_fuzz_run engines/opentls/fuzz opentls_fuzz
