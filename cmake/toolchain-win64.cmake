# Cross build for 64-bit Windows with mingw-w64. Same sources as win32; used to run the Windows test
# suite under Wine on machines whose kernel cannot run 32-bit programs (no IA-32 emulation).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIT_MINGW_TRIPLET x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake")
