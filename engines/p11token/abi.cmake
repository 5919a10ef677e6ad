# The PKCS#11 binary interface header, shared by the engine's binding, the token stand-in and the
# SoftHSM2 shim. Included from every folder that needs it; the first inclusion defines the target.
if(NOT TARGET kit_p11_abi)
  add_library(kit_p11_abi INTERFACE)
  target_include_directories(kit_p11_abi INTERFACE "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
