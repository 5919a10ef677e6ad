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
