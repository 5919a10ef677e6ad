# The M-Pro engine's object and operations over the wrapper, and the deliverable eng_magnacsp.
kit_library(magnacsp_engine_object
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ce_mp2x_remote.cpp
  DEPS magnacsp_engine kit_foundation kit_framework)

kit_shared_library(eng_magnacsp ${CMAKE_CURRENT_LIST_DIR}/eng_magnacsp.cpp
  DESCRIPTION "M-Pro crypto engine"
  DEPS kit_engine_exports magnacsp_engine_object magnacsp_engine kit_framework kit_foundation)
