# The "M-Pro v2.x" engine through engfront over the M-Pro stand-in: two installations made from a test
# PKI sign, verify, encrypt and decrypt for each other. The test PKI is made with OpenSSL, as the
# stand-in does its cryptography.
if(TARGET engfront AND TARGET eng_magnacsp AND TARGET mespro3 AND TARGET magnacsp_test_libcrypto)
  set(magnacsp_e2e_env)
  if(NOT KIT_WIN32)
    set(magnacsp_e2e_env ENV ASAN_OPTIONS=intercept_tls_get_addr=0)
  endif()
  kit_test(magnacsp_e2e
    ${CMAKE_CURRENT_LIST_DIR}/magnacsp_cycle_test.cpp
    ${CMAKE_SOURCE_DIR}/standins/mpro/tests/test_pki.cpp
    DEPS kit_framework kit_platform
    DEPENDS engfront eng_magnacsp mespro3 ${magnacsp_e2e_env} SHARDS_EMULATED 3)
  if(TARGET magnacsp_e2e)  # not with KIT_TESTS off
    target_include_directories(magnacsp_e2e PRIVATE ${CMAKE_SOURCE_DIR}/standins/mpro/tests
                                                    ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(magnacsp_e2e PRIVATE magnacsp_test_libcrypto)
    add_dependencies(magnacsp_e2e mespro3_without_GetCertificateSubjectBuffer)
    # The cases without a loadable library in a process where no M-Pro library was ever loaded.
    add_test(NAME magnacsp_e2e_without-library
             COMMAND magnacsp_e2e --gtest_filter=MProWithoutLibrary.*
                     --gtest_output=xml:magnacsp_e2e_without-library.xml
             WORKING_DIRECTORY "${KIT_RESULTS_DIR}")
    set(env MAGNACSP_E2E_PROCESS=without-library)
    if(NOT KIT_WIN32)
      list(APPEND env ASAN_OPTIONS=intercept_tls_get_addr=0)
    endif()
    set_tests_properties(magnacsp_e2e_without-library PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  endif()
endif()

# The example host with the "M-Pro v2.x" engine over the stand-in, as README runs it (native build: the
# installation script is a shell script).
if(TARGET host AND TARGET engfront AND TARGET eng_magnacsp AND TARGET mespro3 AND NOT KIT_WIN32)
  add_test(NAME magnacsp_example_host
           COMMAND ${CMAKE_SOURCE_DIR}/examples/host/magnacsp-example.sh $<TARGET_FILE:host>
                   ${CMAKE_BINARY_DIR}/test/example-mpro)
  set_tests_properties(magnacsp_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "signature verified, signer \"1001\"[\r\n]+encrypt: 0 .*decrypt: 0 \\(85 bytes\\)[\r\n]+buffer restored"
    ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0"
    TIMEOUT 120)
endif()
