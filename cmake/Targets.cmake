# Our own code builds with warnings; third-party headers come in as SYSTEM. The project's checks
# (scripts/test.sh) make them errors; a user's build never fails because a compiler warns.
function(vantora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VANTORA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vantora_precompiled_headers(<name> <header>...)
# The check builds parse the headers almost every source includes once per build instead of once per
# source: a target <name> precompiles them, and vantora_share_precompiled_headers lets a target with the
# same compile flags use its result. A user's build (no VANTORA_CHECK_BUILD) compiles each source as written.
# Only Clang: GCC reads its large precompiled header whole for every source, which cost the first check
# build more than it saved (1,500 against 1,210 CPU-seconds on 8 quiet cores; 1,106 against 733 for TSan).
function(vantora_precompiled_headers name)
  if(NOT VANTORA_CHECK_BUILD OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled headers the check build's sources share.\n")
  add_library(${name} OBJECT ${source})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  vantora_warnings(${name})
  # Clang takes a precompiled header only in the thread model it was made in; most sources have -pthread.
  target_compile_options(${name} PRIVATE -pthread)
endfunction()

function(vantora_share_precompiled_headers target headers)
  if(TARGET ${headers})
    target_precompile_headers(${target} REUSE_FROM ${headers})
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

# vantora_library(<name> [EXCLUDE <file>...] [LINKS <target>...])
# Builds every .cpp of the calling folder into a static library named <name>.
function(vantora_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    vantora_warnings(${name})
    vantora_share_precompiled_headers(${name} vantora_library_headers)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# vantora_test(<name> SOURCES <file>... [LINKS <target>...] [LABELS <label>...] [TIMEOUT <s>])
# Label "threaded" marks suites that also run under ThreadSanitizer;
# "display" runs on an X server of its own (scripts/own-display.sh);
# "keyring" needs the D-Bus session with gnome-keyring.
function(vantora_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  vantora_warnings(${name})
  vantora_share_precompiled_headers(${name} vantora_test_headers)
  # The sanitizer builds compile a suite's sources as one, so its files share the instantiations of
  # what they include. The first check build keeps them apart: each source still shows it includes
  # what it uses.
  if(VANTORA_CHECK_BUILD AND VANTORA_SANITIZERS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if("display" IN_LIST ARG_LABELS)
    # Each display suite gets an X server of its own, so they run side by side.
    add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/own-display.sh $<TARGET_FILE:${name}>
                                  --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(VANTORA_SANITIZERS AND "display" IN_LIST ARG_LABELS)
    # A sanitized program starts and draws several times slower; on a small loaded machine a display
    # suite's many starts run far past the plain build's bound.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
