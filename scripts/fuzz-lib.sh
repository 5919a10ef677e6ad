# The steps every <module>/fuzz/run.sh of a CMake fuzz target shares. The caller sets `here` (its fuzz
# folder, which holds corpus/<target>/) and `root` (the tree), then sources this file.

kit_fuzz_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# kit_fuzz_configure <build folder> <modules> <CMake options...>: a clang tree with libFuzzer, the
# modules' code instrumented for coverage as well (-fsanitize=fuzzer-no-link), under the address and
# undefined-behaviour sanitizers, without test programs.
kit_fuzz_configure() {
  local build=$1 modules=$2 flags="$kit_fuzz_flags -fsanitize=fuzzer-no-link"
  shift 2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$kit_fuzz_flags" -DKIT_TESTS=OFF -DKIT_MODULES="$modules" "$@"
}

# Every CMake fuzz target of the tree, with the options and modules that build them: scripts/test
# builds them once, in one tree (kit_fuzz_build_all), and then runs the scripts side by side.
kit_fuzz_all_options=(KIT_CERTINFO_FUZZ KIT_OTP_FUZZ KIT_OPENTLS_FUZZ KIT_WINCRYPT_FUZZ KIT_MAGNACSP_FUZZ
                      KIT_P11TOKEN_FUZZ KIT_COMCRYPT_FUZZ KIT_ADDONCONSOLE_FUZZ)
kit_fuzz_all_modules="foundation;engine/framework;engine/smartcard;engine/certinfo;engines/otp;engines/opentls"
kit_fuzz_all_modules+=";engines/wincrypt;engines/magnacsp;engines/p11token;engines/comcrypt;tools/addonconsole"
kit_fuzz_all_targets=(certinfo_fuzz otp_fuzz opentls_fuzz block_fuzz wincrypt_fuzz wincrypt_transfer_fuzz
                      magnacsp_fuzz p11token_fuzz ccom_fuzz addonconsole_fuzz)

# kit_fuzz_build_all <build folder>: builds every fuzz target in one tree; a script run with
# KIT_FUZZ_TREE set to that folder then only runs its targets.
kit_fuzz_build_all() {
  local build=$1 option options=()
  for option in "${kit_fuzz_all_options[@]}"; do options+=("-D$option=ON"); done
  kit_fuzz_configure "$build" "$kit_fuzz_all_modules" "${options[@]}" && \
    cmake --build "$build" --target "${kit_fuzz_all_targets[@]}"
}

# kit_fuzz_build <name> <CMake option> <modules> <targets...>: builds the targets in build/fuzz/<name>
# (or takes them from the tree KIT_FUZZ_TREE names). Sets `out` (the folder of the logs and findings),
# `fuzz_tree` (the build) and `seconds` (KIT_FUZZ_SECONDS).
kit_fuzz_build() {
  local name=$1 option=$2 modules=$3
  shift 3
  out="$root/build/fuzz/$name"
  seconds="${KIT_FUZZ_SECONDS:-20}"
  mkdir -p "$out"
  if [ -n "${KIT_FUZZ_TREE:-}" ]; then
    fuzz_tree=$KIT_FUZZ_TREE
    return 0
  fi
  fuzz_tree="$out/build"
  kit_fuzz_configure "$fuzz_tree" "$modules" "-D$option=ON" >"$out/configure.txt"
  cmake --build "$fuzz_tree" --target "$@" >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }
}

# kit_fuzz_run <folder of the target in the build> <target> [longest input, 4096]: replays the target's
# regression corpus (every input once), then fuzzes a copy of it for `seconds`, and prints the coverage
# reached. A finding stops the script with its log's end; its input is left in build/fuzz/<name>/.
kit_fuzz_run() {
  local name=$2 max=${3:-4096}
  local fuzzer="$fuzz_tree/$1/$2" work="$out/$2-corpus"
  "$fuzzer" -artifact_prefix="$out/" -runs=0 "$here/corpus/$name" >"$out/$name-regression.log" 2>&1 ||
    { tail -40 "$out/$name-regression.log"; exit 1; }
  mkdir -p "$work"
  cp -n "$here/corpus/$name/"* "$work/"
  "$fuzzer" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len="$max" -print_final_stats=0 "$work" \
    >"$out/$name.log" 2>&1 || { tail -40 "$out/$name.log"; exit 1; }
  echo "$name: $(ls "$here/corpus/$name" | wc -l) regression inputs passed;" \
    "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$name.log" | tail -1) after ${seconds}s"
}
