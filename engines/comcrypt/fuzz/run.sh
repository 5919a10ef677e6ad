#!/usr/bin/env bash
# Builds the Crypto-COM engine's fuzz target with clang's libFuzzer, the readers instrumented for coverage
# (-fsanitize=fuzzer-no-link), replays its regression corpus (corpus/ccom_fuzz, every input once) and then
# fuzzes it for a short, bounded time, printing the coverage reached: ccom_fuzz over the public-key file
# reader, the signature block's header and the encrypted block's layout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build comcrypt KIT_COMCRYPT_FUZZ "foundation;engine/framework;engine/smartcard;engines/comcrypt" ccom_fuzz
kit_fuzz_run engines/comcrypt/fuzz ccom_fuzz
