# The "OpenSSL" engine through engfront: signing, verification (also with revocation lists), encryption,
# decryption and a cold key cache, against libcrypto doing the same work, interleaved in the same run.
if(NOT KIT_WIN32 AND TARGET engfront AND TARGET eng_opentls)
  find_package(OpenSSL QUIET)
  if(OpenSSL_FOUND)
    kit_benchmark(opentls_bench opentls_bench.cpp DEPS kit_platform kit_framework OpenSSL::Crypto)
    if(TARGET opentls_bench)
      add_dependencies(opentls_bench engfront eng_opentls)
    endif()
  endif()
endif()
