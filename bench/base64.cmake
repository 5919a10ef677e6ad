# Base64 encode and decode of 1 MiB against EVP_EncodeBlock / EVP_DecodeBlock, interleaved in one run.
if(NOT KIT_WIN32 AND TARGET kit_foundation)
  find_package(OpenSSL QUIET)
  if(OpenSSL_FOUND)
    kit_benchmark(base64_bench base64_bench.cpp DEPS kit_foundation OpenSSL::Crypto)
  endif()
endif()
