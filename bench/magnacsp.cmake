# The "M-Pro v2.x" engine through engfront over the M-Pro stand-in: detached signing and verification of
# 1 KiB and 1 MiB with the key loaded once, against the same library called directly, interleaved in the
# same run. The installation's PKI is made with OpenSSL, as the stand-in does its cryptography.
if(NOT KIT_WIN32 AND TARGET engfront AND TARGET eng_magnacsp AND TARGET mespro3 AND TARGET magnacsp_test_libcrypto)
  kit_benchmark(magnacsp_bench magnacsp_bench.cpp ${CMAKE_SOURCE_DIR}/standins/mpro/tests/test_pki.cpp
    DEPS kit_platform kit_foundation kit_framework kit_mpro_abi magnacsp_test_libcrypto)
  if(TARGET magnacsp_bench)
    target_include_directories(magnacsp_bench PRIVATE ${CMAKE_SOURCE_DIR}/standins/mpro/tests)
    add_dependencies(magnacsp_bench engfront eng_magnacsp mespro3)
  endif()
endif()
