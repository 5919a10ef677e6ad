# The "OpenSSL" engine through engfront: two installations made from a test PKI sign, verify, encrypt
# and decrypt for each other. Under Wine the cross-built libcrypto lies beside them as libeay32.dll.
if(TARGET engfront AND TARGET eng_opentls)
  set(opentls_e2e_crypto "")
  if(KIT_WIN32)
    if(KIT_OPENSSL_WIN32_DIR)
      file(GLOB opentls_e2e_crypto "${KIT_OPENSSL_WIN32_DIR}/bin/libcrypto-3*.dll")
    endif()
    if(opentls_e2e_crypto)
      list(GET opentls_e2e_crypto 0 opentls_e2e_crypto)
      file(COPY_FILE "${opentls_e2e_crypto}" "${KIT_TEST_DIR}/libeay32.dll" ONLY_IF_DIFFERENT)
    endif()
  endif()
  if(NOT KIT_WIN32 OR opentls_e2e_crypto)
    kit_test(opentls_e2e
      ${CMAKE_CURRENT_LIST_DIR}/opentls_cycle_test.cpp
      ${CMAKE_SOURCE_DIR}/engines/opentls/tests/test_pki.cpp
      DEPS opentls_engine kit_framework kit_platform
      DEPENDS engfront eng_opentls)
    if(TARGET opentls_e2e)  # not with KIT_TESTS off
      target_include_directories(opentls_e2e PRIVATE ${CMAKE_SOURCE_DIR}/engines/opentls/tests
                                                     ${CMAKE_CURRENT_LIST_DIR})
    endif()
  endif()
endif()

# The example host with the "OpenSSL" engine, as README runs it: an installation laid out by the openssl
# tool, a verified signature and a restored buffer (native build: the installation script is a shell
# script).
if(TARGET host AND TARGET engfront AND TARGET eng_opentls AND NOT KIT_WIN32)
  add_test(NAME opentls_example_host
           COMMAND ${CMAKE_SOURCE_DIR}/examples/host/openssl-example.sh $<TARGET_FILE:host>
                   ${CMAKE_BINARY_DIR}/test/example-openssl)
  set_tests_properties(opentls_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "signature verified, signer \"1001\"[\r\n]+encrypt: 0 .*decrypt: 0 \\(85 bytes\\)[\r\n]+buffer restored"
    TIMEOUT 120)
endif()
