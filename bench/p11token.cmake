# The "ARD Token GOST" engine through engfront against the token stand-in called directly: PKCS#7 and raw
# signatures of 1 KiB and 1 MiB with a valid key cache.
if(NOT KIT_WIN32 AND TARGET engfront AND TARGET eng_p11token AND TARGET p11standin_all)
  kit_benchmark(p11token_bench p11token_bench.cpp
    DEPS p11standin_fixture p11standin_store kit_gost kit_p11_abi kit_framework kit_platform)
  add_dependencies(p11token_bench engfront eng_p11token p11standin_all)
endif()
