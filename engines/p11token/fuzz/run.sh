#!/usr/bin/env bash
# Builds the token engine's fuzz target with clang's libFuzzer, the engine's code instrumented for
# coverage as well (-fsanitize=fuzzer-no-link), replays its regression corpus and then fuzzes it for a
# short, bounded time: the raw signature's header reader and the PKCS#7 signature readers that
# verification runs before it asks a token.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build p11token KIT_P11TOKEN_FUZZ "foundation;engine/framework;engine/smartcard;engine/certinfo;engines/p11token" p11token_fuzz
kit_fuzz_run engines/p11token/fuzz p11token_fuzz 8192
