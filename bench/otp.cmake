# The one-time-password core: the GOST R 34.11-94 hash against librhash and modular exponentiation
# against GMP, each measured in the same run.
if(NOT KIT_WIN32 AND TARGET kit_lintlib)
  find_library(KIT_BENCH_GMP gmp)
  find_library(KIT_BENCH_RHASH rhash)
  if(KIT_BENCH_GMP AND KIT_BENCH_RHASH)
    kit_benchmark(otp_bench otp_bench.cpp DEPS kit_lintlib kit_gosthash ${KIT_BENCH_GMP} ${KIT_BENCH_RHASH})
  endif()
endif()
