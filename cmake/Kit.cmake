# Build helpers shared by every module: one place decides how a library, a program, a stand-in and a
# test program are built on each of the two builds.

set(KIT_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(KIT_TEST_DIR "${CMAKE_BINARY_DIR}/test")
set(KIT_RESULTS_DIR "${CMAKE_BINARY_DIR}/test-results")
file(MAKE_DIRECTORY "${KIT_BIN_DIR}" "${KIT_TEST_DIR}" "${KIT_RESULTS_DIR}")

# The version every deliverable carries in its version resource.
set(KIT_VERSION_BUILD 0 CACHE STRING "Fourth number of the deliverables' file version")
set(KIT_PRODUCT_NAME "Banking client crypto kit")
set(KIT_COMPANY_NAME "Crypto kit developers")

if(WIN32)
  set(KIT_WIN32 ON)
else()
  set(KIT_WIN32 OFF)
endif()

add_library(kit_options INTERFACE)
target_compile_options(kit_options INTERFACE -Wall -Wextra $<$<BOOL:${KIT_WERROR}>:-Werror>)
if(KIT_WIN32)
  # Windows XP+ API level is enough for everything we call; Unicode calls only.
  target_compile_definitions(kit_options INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE
                                                   NOMINMAX WIN32_LEAN_AND_MEAN)
  # No runtime DLLs beside ours: libgcc, libstdc++ and winpthread are linked in.
  target_link_options(kit_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  target_compile_options(kit_options INTERFACE -fvisibility=hidden -fvisibility-inlines-hidden
                                               $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endif()
if(KIT_TSAN)
  target_compile_options(kit_options INTERFACE -fsanitize=thread)
  target_link_options(kit_options INTERFACE -fsanitize=thread)
endif()

# kit_library(<name> <sources...> [DEPS <targets...>])
# A static library of the tree, compiled into whatever links it (each module gets its own copy).
function(kit_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC kit_options ${ARG_DEPS})
endfunction()

# Version resource of one deliverable (win32 only); VERSION a.b.c.d overrides the kit's version.
function(kit_version_resource target filename description filetype)
  if(NOT KIT_WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(ARG_VERSION)
    set(v "${ARG_VERSION}")
  else()
    set(v "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${KIT_VERSION_BUILD}")
  endif()
  string(REPLACE "." ";" parts "${v}")
  list(GET parts 0 KIT_V1)
  list(GET parts 1 KIT_V2)
  list(GET parts 2 KIT_V3)
  list(GET parts 3 KIT_V4)
  set(KIT_VERSION "${v}")
  set(KIT_NAME "${target}")
  set(KIT_FILENAME "${filename}")
  set(KIT_DESCRIPTION "${description}")
  set(KIT_FILETYPE "${filetype}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# kit_shared_library(<name> <sources...> [DESCRIPTION text] [VERSION a.b.c.d] [OUTPUT_DIR dir]
#                    [DEPS <targets...>])
# A library loaded at run time: a deliverable, a stand-in of an outside library or a test fixture.
# Built as <name>.dll (win32, undecorated stdcall exports) or <name>.so without the lib prefix.
function(kit_shared_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION;VERSION;OUTPUT_DIR;OUTPUT_NAME" "DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kit_options ${ARG_DEPS})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${KIT_BIN_DIR}")
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME "${name}")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${ARG_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}" RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}")
  if(KIT_WIN32)
    target_link_options(${name} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
    if(NOT ARG_DESCRIPTION)
      set(ARG_DESCRIPTION "${name}")
    endif()
    if(ARG_VERSION)
      kit_version_resource(${name} "${ARG_OUTPUT_NAME}.dll" "${ARG_DESCRIPTION}" "VFT_DLL" VERSION ${ARG_VERSION})
    else()
      kit_version_resource(${name} "${ARG_OUTPUT_NAME}.dll" "${ARG_DESCRIPTION}" "VFT_DLL")
    endif()
  else()
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  endif()
endfunction()

# kit_executable(<name> <sources...> [DESCRIPTION text] [CONSOLE|WINDOWS] [DEPS <targets...>])
function(kit_executable name)
  cmake_parse_arguments(ARG "WINDOWS" "DESCRIPTION" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kit_options ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KIT_BIN_DIR}")
  if(KIT_WIN32)
    if(ARG_WINDOWS)
      set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
    endif()
    if(NOT ARG_DESCRIPTION)
      set(ARG_DESCRIPTION "${name}")
    endif()
    kit_version_resource(${name} "${name}.exe" "${ARG_DESCRIPTION}" "VFT_APP")
  endif()
endfunction()

# A test program's default time limit in seconds. 32-bit Windows programs run in an emulated machine,
# ten to twenty-five times slower.
if(KIT_WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KIT_TEST_TIMEOUT 1500)
else()
  set(KIT_TEST_TIMEOUT 600)
endif()

# kit_test(<name> <sources...> [DEPS <targets...>] [ENV VAR=value...] [DEPENDS <targets built first>]
#          [OWN_WINE_PREFIX] [TIMEOUT seconds] [RUN_SERIAL] [SHARDS_EMULATED n])
# One GoogleTest program per module, in <build>/test; ctest runs it (under Wine on win32) and its
# results land in <build>/test-results/<name>.xml, which scripts/test counts. With
# SHARDS_EMULATED the 32-bit Windows build (whose tests run in the emulated machine, many times slower)
# runs the program as n entries <name>_shard<i>, each a share of its tests through GoogleTest's shard
# variables, so that one long program does not hold the end of the run; they start first.
function(kit_test name)
  if(NOT KIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_WINE_PREFIX;RUN_SERIAL" "TIMEOUT;SHARDS_EMULATED" "DEPS;ENV;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kit_options kit_testsupport ${ARG_DEPS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KIT_TEST_DIR}")
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # The test programs' own code (mostly what the GoogleTest macros expand to) is optimised less: its
    # code generation is most of an optimised build's compile time, and -O1 takes a quarter off it. The
    # libraries under test keep the build's -O2.
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(env ${ARG_ENV})
  if(NOT KIT_WIN32 AND NOT KIT_TSAN AND NOT ARG_ENV MATCHES "ASAN_OPTIONS")
    # The leak check at exit may crash in ASan's TLS interception after libraries with thread-local
    # data were loaded and unloaded; the leak check itself stays on.
    list(APPEND env ASAN_OPTIONS=intercept_tls_get_addr=0)
  endif()
  if(ARG_OWN_WINE_PREFIX)
    list(APPEND env KIT_OWN_WINE_PREFIX=1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${KIT_TEST_TIMEOUT})
  endif()
  set(shards 1)
  if(ARG_SHARDS_EMULATED AND KIT_WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(shards ${ARG_SHARDS_EMULATED})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(entry ${name})
    set(entry_env ${env})
    if(shards GREATER 1)
      set(entry ${name}_shard${shard})
      list(APPEND entry_env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${entry} COMMAND ${name} --gtest_output=xml:${entry}.xml WORKING_DIRECTORY "${KIT_RESULTS_DIR}")
    if(entry_env)
      set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${entry_env}")
    endif()
    # The label tells scripts/test that the program writes a report of its tests.
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS gtest)
    if(shards GREATER 1)
      set_tests_properties(${entry} PROPERTIES COST 1000)
    endif()
    if(ARG_RUN_SERIAL)
      set_tests_properties(${entry} PROPERTIES RUN_SERIAL ON)
    endif()
  endforeach()
endfunction()

# GoogleTest: the machine's build natively; compiled from Debian's sources with the cross compiler.
if(KIT_TESTS)
  if(KIT_WIN32)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  enable_testing()
endif()

# Wine runs the win32 programs: the emulator script keeps a private prefix inside the build folder.
if(KIT_WIN32)
  set(KIT_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KIT_WINE_ARCH win64)
    set(KIT_WINE_LOADER /usr/lib/wine/wine64)
  else()
    set(KIT_WINE_ARCH win32)
    set(KIT_WINE_LOADER /usr/lib/wine/wine)
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/cmake/wine-lib.sh.in" "${CMAKE_BINARY_DIR}/wine-lib.sh" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # The copy of the prefix template that own-prefix tests and the example scripts make.
  add_test(NAME wine_lib_copy COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/wine-lib-tests.sh" "${CMAKE_BINARY_DIR}/wine-lib.sh")
  set_tests_properties(wine_lib_copy PROPERTIES PASS_REGULAR_EXPRESSION "prefix copies: all cases passed")
endif()
