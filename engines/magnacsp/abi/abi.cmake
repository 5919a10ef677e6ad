# The M-Pro library's binary interface header, owned by the engine that binds it and shared with the
# smart-card list and the library's stand-in. Included from every folder that needs it; the first
# inclusion defines the target.
if(NOT TARGET kit_mpro_abi)
  add_library(kit_mpro_abi INTERFACE)
  target_include_directories(kit_mpro_abi INTERFACE "${CMAKE_CURRENT_LIST_DIR}")
endif()
