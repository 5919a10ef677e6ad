# The "Ms Crypto API 2.0" engine through engfront under Wine (a Windows program, built by the Windows
# builds only): sign + verify and encrypt + decrypt against the same CryptoAPI calls made directly,
# interleaved in the same run. It lies beside engfront and eng_wincrypt in the build's bin folder.
if(KIT_WIN32 AND TARGET engfront AND TARGET eng_wincrypt)
  kit_executable(wincrypt_bench wincrypt_bench.cpp ${CMAKE_SOURCE_DIR}/engines/wincrypt/tests/capi_test_pki.cpp
    DESCRIPTION "CryptoAPI engine benchmark" DEPS kit_platform kit_framework)
  target_include_directories(wincrypt_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                    ${CMAKE_SOURCE_DIR}/engines/wincrypt/tests)
  target_link_libraries(wincrypt_bench PRIVATE crypt32)
  add_dependencies(wincrypt_bench engfront eng_wincrypt)
endif()
