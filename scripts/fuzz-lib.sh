# The steps every <module>/fuzz/run.sh of a CMake fuzz target shares. The caller sets `here` (its fuzz
# folder, which holds corpus/<target>/) and `root` (the tree), then sources this file.

# kit_fuzz_build <name> <CMake option> <modules> <targets...>: builds the targets with clang's libFuzzer in
# build/fuzz/<name>, the modules' code instrumented for coverage as well (-fsanitize=fuzzer-no-link),
# under the address and undefined-behaviour sanitizers. Sets `out` and `seconds` (KIT_FUZZ_SECONDS).
kit_fuzz_build() {
  local name=$1 option=$2 modules=$3
  shift 3
  out="$root/build/fuzz/$name"
  seconds="${KIT_FUZZ_SECONDS:-20}"
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  mkdir -p "$out"
  cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DKIT_TESTS=OFF "-D$option=ON" -DKIT_MODULES="$modules" >"$out/configure.txt"
  cmake --build "$out/build" --target "$@" >"$out/build.txt" || { tail -40 "$out/build.txt"; exit 1; }
}

# kit_fuzz_run <folder of the target in the build> <target> [longest input, 4096]: replays the target's
# regression corpus (every input once), then fuzzes a copy of it for `seconds`, and prints the coverage
# reached. A finding stops the script with its log's end; its input is left in build/fuzz/<name>/.
kit_fuzz_run() {
  local name=$2 max=${3:-4096}
  local fuzzer="$out/build/$1/$2" work="$out/$2-corpus"
  "$fuzzer" -artifact_prefix="$out/" -runs=0 "$here/corpus/$name" >"$out/$name-regression.log" 2>&1 ||
    { tail -40 "$out/$name-regression.log"; exit 1; }
  mkdir -p "$work"
  cp -n "$here/corpus/$name/"* "$work/"
  "$fuzzer" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len="$max" -print_final_stats=0 "$work" \
    >"$out/$name.log" 2>&1 || { tail -40 "$out/$name.log"; exit 1; }
  echo "$name: $(ls "$here/corpus/$name" | wc -l) regression inputs passed;" \
    "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$name.log" | tail -1) after ${seconds}s"
}
