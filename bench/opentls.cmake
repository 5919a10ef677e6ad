# The "OpenSSL" engine through engfront: RSA-2048 sign (sign mode 2) and verify of 1 KiB and 1 MiB
# against the same operation done directly with libcrypto, in the same run.
if(NOT KIT_WIN32 AND TARGET engfront AND TARGET eng_opentls)
  find_package(OpenSSL QUIET)
  if(OpenSSL_FOUND)
    kit_benchmark(opentls_bench opentls_bench.cpp DEPS kit_platform kit_framework OpenSSL::Crypto)
    if(TARGET opentls_bench)
      add_dependencies(opentls_bench engfront eng_opentls)
    endif()
  endif()
endif()
