#!/usr/bin/env bash
# Builds the CryptoAPI engine's fuzz target with clang's libFuzzer, the engine's code instrumented for
# coverage as well (-fsanitize=fuzzer-no-link), replays each target's regression corpus (corpus/<target>,
# every input once) and then fuzzes it for a short, bounded time, printing the coverage reached: the
# certificate and request reports, the container-name and UID readers, the subject rewriting and the
# certificate identifiers of web servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build wincrypt KIT_WINCRYPT_FUZZ "foundation;engine/framework;engine/certinfo;engines/wincrypt" wincrypt_fuzz
kit_fuzz_run engines/wincrypt/fuzz wincrypt_fuzz
# Public key transfer blocks (inputs up to the own layout's size and beyond).
kit_fuzz_build wincrypt KIT_WINCRYPT_FUZZ "foundation;engine/framework;engine/certinfo;engines/wincrypt" wincrypt_transfer_fuzz
kit_fuzz_run engines/wincrypt/fuzz wincrypt_transfer_fuzz 16384
