# The one-time-password engine ("Password" through engfront) against the bare signature scheme, and its
# core: the GOST R 34.11-94 hash against librhash, modular exponentiation against GMP.
if(NOT KIT_WIN32 AND TARGET kit_otpscheme AND TARGET engfront AND TARGET eng_otpword)
  find_library(KIT_BENCH_GMP gmp)
  find_library(KIT_BENCH_RHASH rhash)
  if(KIT_BENCH_GMP AND KIT_BENCH_RHASH)
    kit_benchmark(otp_bench otp_bench.cpp
      DEPS kit_otpscheme kit_otp_callbacks kit_framework kit_platform ${KIT_BENCH_GMP} ${KIT_BENCH_RHASH})
    add_dependencies(otp_bench engfront eng_otpword)
  endif()
endif()
