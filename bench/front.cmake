# One call forwarded by engfront (GetMaxSignatureLength through a handle) against the direct call of the
# engine library's export, with one thread and with four threads on four handles, over a fixture engine
# library.
if(NOT KIT_WIN32 AND TARGET engfront AND FRONT_FIXTURES)
  kit_benchmark(front_bench front_bench.cpp DEPS kit_framework kit_platform)
  if(TARGET front_bench)
    add_dependencies(front_bench engfront front_fixture_wincrypt)
  endif()
endif()
