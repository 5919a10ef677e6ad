# The Crypto-COM toolkit's binary interface header, owned by the engine that binds it and shared with the
# toolkit's stand-in. Included from every folder that needs it; the first inclusion defines the target.
if(NOT TARGET kit_ccom_abi)
  add_library(kit_ccom_abi INTERFACE)
  target_include_directories(kit_ccom_abi INTERFACE "${CMAKE_CURRENT_LIST_DIR}")
endif()
