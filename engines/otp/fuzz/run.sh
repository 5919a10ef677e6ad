#!/usr/bin/env bash
# Builds the fuzz target over the one-time-password engine's signature and certificate readers with
# clang's libFuzzer (a build folder of its own, only the modules it needs; the engine's code instrumented
# for coverage as well, -fsanitize=fuzzer-no-link), replays its regression corpus (corpus/otp_fuzz, every
# input once) and then fuzzes for a short, bounded time, printing the coverage reached.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build otp KIT_OTP_FUZZ "foundation;engine/framework;engines/otp" otp_fuzz
kit_fuzz_run engines/otp/fuzz otp_fuzz
