# The "CryptoCom 32x" engine through engfront over the toolkit stand-in: a bank on disk and a client on
# an emulated eToken exchange keys, sign, encrypt and renew the client's key remotely.
if(TARGET engfront AND TARGET eng_comcrypt)
  kit_test(comcrypt_e2e
    ${CMAKE_CURRENT_LIST_DIR}/comcrypt_cycle_test.cpp
    DEPS kit_framework kit_platform
    DEPENDS engfront eng_comcrypt ccom_standin_all)
  if(TARGET comcrypt_e2e)  # not with KIT_TESTS off
    target_include_directories(comcrypt_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()

# The example host with the "CryptoCom 32x" engine, as README runs it: a new key set, a verified
# signature and a restored buffer (native build: the script is a shell script).
if(TARGET host AND TARGET engfront AND TARGET eng_comcrypt AND NOT KIT_WIN32)
  add_test(NAME comcrypt_example_host
           COMMAND ${CMAKE_SOURCE_DIR}/examples/host/comcrypt-example.sh $<TARGET_FILE:host>
                   ${CMAKE_BINARY_DIR}/test/example-comcrypt)
  set_tests_properties(comcrypt_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "generate: 0[\r\n]+sign: 0 .*signature verified, signer \"Example User\"[\r\n]+encrypt: 0 .*decrypt: 0 \\(85 bytes\\)[\r\n]+buffer restored"
    TIMEOUT 120)
endif()
