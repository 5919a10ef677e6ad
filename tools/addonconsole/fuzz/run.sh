#!/usr/bin/env bash
# Builds AddonConsole's fuzz target with clang's libFuzzer and runs it for a short, bounded time over
# the XML and INI readers of the information files, starting from the regression corpus kept here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/fuzz-lib.sh"
kit_fuzz_build addonconsole KIT_ADDONCONSOLE_FUZZ "foundation;tools/addonconsole" addonconsole_fuzz

mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
"$fuzz_tree/tools/addonconsole/fuzz/addonconsole_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -print_final_stats=0 "$out/corpus" >"$out/addonconsole_fuzz.log" 2>&1 || { tail -40 "$out/addonconsole_fuzz.log"; exit 1; }
echo "addonconsole_fuzz: $(tail -1 "$out/addonconsole_fuzz.log")"
