#!/usr/bin/env bash
# Builds the M-Pro engine's fuzz target with clang's libFuzzer, the engine's code instrumented for
# coverage as well (-fsanitize=fuzzer-no-link), replays its regression corpus and then fuzzes it for a
# short, bounded time: the transfer's text and block in its three layouts, the UID and PEM block it
# carries, a signature's reader attribute, the report texts and the key location text. Inputs up to
# 20000 bytes: the Base64 text of the largest layout fits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build magnacsp KIT_MAGNACSP_FUZZ "foundation;engine/framework;engine/smartcard;engine/certinfo;engines/magnacsp" magnacsp_fuzz
kit_fuzz_run engines/magnacsp/fuzz magnacsp_fuzz 20000
