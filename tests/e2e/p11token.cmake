# The "ARD Token GOST" engine through engfront: key generation with its request, a certificate of a test CA,
# signatures of both forms verified by a second installation, transfers and reports, over the token
# stand-in's three flavours copied beside the engine.
if(TARGET engfront AND TARGET eng_p11token AND TARGET p11standin_all)
  kit_test(p11token_e2e ${CMAKE_CURRENT_LIST_DIR}/p11token_cycle_test.cpp
           DEPS p11standin_fixture p11standin_store kit_gost kit_p11_abi kit_framework kit_platform
           DEPENDS engfront eng_p11token p11standin_all)
  if(TARGET p11token_e2e)  # not with KIT_TESTS off
    target_include_directories(p11token_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()

# The example host with the "ARD Token GOST" engine, as README runs it: a token laid out by the stand-in's
# p11tokens tool, the PIN given with --password, a verified signature and an engine without encryption.
if(TARGET host AND TARGET engfront AND TARGET eng_p11token AND TARGET p11tokens AND NOT KIT_WIN32)
  add_test(NAME p11token_example_host
           COMMAND ${CMAKE_SOURCE_DIR}/examples/host/p11token-example.sh $<TARGET_FILE:host>
                   ${CMAKE_BINARY_DIR}/test/example-p11token)
  set_tests_properties(p11token_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "signature verified, signer \"1001\"[\r\n]+encrypt: not supported by this engine"
    TIMEOUT 120)
endif()

# The engine through engfront over SoftHSM2 (native): library loading, login, key time-outs and signatures
# on a real module, through the shim that carries the second JaCarta family's file name.
if(TARGET engfront AND TARGET eng_p11token AND TARGET p11softhsm_shim)
  kit_test(p11token_softhsm_e2e ${CMAKE_CURRENT_LIST_DIR}/p11token_softhsm_test.cpp
           DEPS kit_gost kit_p11_abi kit_framework kit_platform
           DEPENDS engfront eng_p11token p11softhsm_shim
           ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/engines/p11token/tests/softhsm.supp)
  if(TARGET p11token_softhsm_e2e)
    target_include_directories(p11token_softhsm_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()
