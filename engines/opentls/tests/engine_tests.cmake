# Tests of the engine object and its signature and encryption formats (in-process, over the real
# libcrypto; under Wine the cross-built one lies beside the test program as libeay32.dll).
set(opentls_engine_real OFF)
if(KIT_WIN32)
  if(KIT_OPENSSL_WIN32_DIR)
    file(GLOB opentls_engine_crypto "${KIT_OPENSSL_WIN32_DIR}/bin/libcrypto-3*.dll")
    if(opentls_engine_crypto)
      list(GET opentls_engine_crypto 0 opentls_engine_crypto)
      file(COPY_FILE "${opentls_engine_crypto}" "${KIT_TEST_DIR}/libeay32.dll" ONLY_IF_DIFFERENT)
      set(opentls_engine_real ON)
    endif()
  endif()
else()
  set(opentls_engine_real ON)
endif()

set(opentls_engine_test_sources ${CMAKE_CURRENT_LIST_DIR}/block_format_tests.cpp)
if(opentls_engine_real)
  list(APPEND opentls_engine_test_sources ${CMAKE_CURRENT_LIST_DIR}/test_pki.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_files_tests.cpp
       ${CMAKE_CURRENT_LIST_DIR}/pkcs7_verify_tests.cpp
       ${CMAKE_CURRENT_LIST_DIR}/engine_object_tests.cpp)
endif()
kit_test(opentls_engine_tests ${opentls_engine_test_sources} DEPS opentls_engine_object opentls_engine)
target_include_directories(opentls_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
