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
