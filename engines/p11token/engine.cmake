# The token engine's object and operations over the wrapper, and the deliverable eng_p11token.
kit_library(p11token_engine_object
  ${CMAKE_CURRENT_LIST_DIR}/ce_altok.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_altok_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_altok_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_altok_export.cpp
  DEPS p11token_engine kit_foundation kit_framework kit_certinfo)

kit_shared_library(eng_p11token ${CMAKE_CURRENT_LIST_DIR}/eng_p11token.cpp
  DESCRIPTION "PKCS#11 token crypto engine"
  DEPS kit_engine_exports p11token_engine_object p11token_engine kit_framework kit_foundation)
