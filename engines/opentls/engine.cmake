# The OpenSSL engine's object and operations over the wrapper, and the deliverable eng_opentls.
kit_library(opentls_engine_object
  ${CMAKE_CURRENT_LIST_DIR}/osslblock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osslsign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osslcrypt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ossl_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_ossl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_ossl_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ossl_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_ossl_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_ossl_keygen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_ossl_compat.cpp
  DEPS opentls_engine kit_foundation kit_framework)

kit_shared_library(eng_opentls ${CMAKE_CURRENT_LIST_DIR}/eng_opentls.cpp
  DESCRIPTION "OpenSSL crypto engine"
  DEPS kit_engine_exports opentls_engine_object opentls_engine kit_framework kit_foundation)

if(KIT_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/engine_tests.cmake OPTIONAL)
endif()
