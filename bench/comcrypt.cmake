# The "CryptoCom 32x" engine through engfront over the toolkit stand-in: signing and encryption with a
# cached key, against the stand-in's own signature and cipher plus MAC, interleaved in the same run.
if(NOT KIT_WIN32 AND TARGET engfront AND TARGET eng_comcrypt)
  kit_benchmark(comcrypt_bench comcrypt_bench.cpp DEPS kit_platform kit_framework kit_ccom_abi)
  if(TARGET comcrypt_bench)
    add_dependencies(comcrypt_bench engfront eng_comcrypt ccom_standin_all)
  endif()
endif()
