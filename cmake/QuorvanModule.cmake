# One precompiled header serves every module and one every test executable. A header
# precompiled per target costs about 100 MB of disk and several seconds of compile each,
# and sixty of them filled a CI machine's disk. The macros that differ between targets
# (SQLITE_HAS_CODEC, the HTTP client's switches, test paths) appear in none of these
# headers, so GCC accepts the shared header for all of them.
# Clang refuses a precompiled header built with other -D macros than the file it serves,
# so under Clang (the fuzz build) each target keeps its own.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QUORVAN_SHARED_PCH ON)
else()
  set(QUORVAN_SHARED_PCH OFF)
endif()
set(_quorvan_pch_anchor "${CMAKE_BINARY_DIR}/generated/pch_anchor.cpp")
file(WRITE "${_quorvan_pch_anchor}.in" "// Only here to give the shared precompiled headers a target.\n")
configure_file("${_quorvan_pch_anchor}.in" "${_quorvan_pch_anchor}" COPYONLY)
add_library(quorvan_pch OBJECT "${_quorvan_pch_anchor}")
target_link_libraries(quorvan_pch PRIVATE quorvan_warnings nlohmann_json::nlohmann_json)
# Besides the JSON library, the standard headers that most sources include: each costs a
# fraction of a second to read, once per batch and program, and next to nothing to load.
set(QUORVAN_PCH_HEADERS
  <nlohmann/json.hpp> <string> <vector> <optional> <variant> <map> <memory> <mutex> <functional>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <filesystem> <set> <span> <sstream>
  <thread> <unordered_map>)
target_precompile_headers(quorvan_pch PRIVATE ${QUORVAN_PCH_HEADERS})

# quorvan_shared_pch(<target>...)
#   A benchmark or fuzz program (or its object library) reads the modules' shared header
#   too: built one source at a time, each of them would otherwise read the JSON library
#   on its own. The header was built as library code (-fPIC), which these targets then
#   compile as too; their programs link as position-independent executables either way.
#   Without a shared header (Clang) they keep none: a header of its own would cost such a
#   program more than its one or two sources save.
function(quorvan_shared_pch)
  if(NOT QUORVAN_SHARED_PCH)
    return()
  endif()
  foreach(_t ${ARGN})
    target_compile_options(${_t} PRIVATE -fPIC)
    target_precompile_headers(${_t} REUSE_FROM quorvan_pch)
  endforeach()
endfunction()

# quorvan_qt_pch(<target>...)
#   A target on QuorvanWidgets (the apps' views, programs and view tests) reads the Qt
#   side's shared header, made beside QuorvanWidgets (Sources/QuorvanWidgets); without one
#   (no Qt, or Clang) the target keeps none.
function(quorvan_qt_pch)
  if(NOT TARGET quorvan_qt_pch)
    return()
  endif()
  foreach(_t ${ARGN})
    target_precompile_headers(${_t} REUSE_FROM quorvan_qt_pch)
  endforeach()
endfunction()

# The test executables' header: created on first use, once GoogleTest has been found.
function(_quorvan_test_pch)
  if(TARGET quorvan_test_pch)
    return()
  endif()
  add_library(quorvan_test_pch OBJECT "${_quorvan_pch_anchor}")
  target_link_libraries(quorvan_test_pch PRIVATE quorvan_warnings nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_precompile_headers(quorvan_test_pch PRIVATE <gtest/gtest.h> ${QUORVAN_PCH_HEADERS})
  # Test executables compile as position-independent executables (-fPIE), and GCC will
  # not use a header precompiled as library code (-fPIC) for them.
  set_target_properties(quorvan_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(quorvan_test_pch PRIVATE -fPIE)
endfunction()

# quorvan_module(<Name> [OWN_PCH | NO_PCH] [EXCLUDE <subfolder>] DEPS <targets...>)
#   One module = one folder under Sources/ = one static library. Every .cpp below the
#   folder belongs to it, so adding a file needs no edit here; EXCLUDE leaves out the
#   files of a subfolder the module builds into libraries of their own. NO_PCH: a
#   module built on Qt, whose definitions and include folders the shared header was not
#   built with; its files include the few Qt headers they use, so they compile fast
#   without one.
function(quorvan_module name)
  cmake_parse_arguments(ARG "OWN_PCH;NO_PCH" "EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXCLUDE}/")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVAN_MODULES ${name})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    if(name IN_LIST QUORVAN_UNITY_SMALL_BATCH AND QUORVAN_UNITY_BATCH GREATER 8)
      set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
    endif()
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/Sources")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} quorvan_warnings)
    if(ARG_NO_PCH)
    elseif(ARG_OWN_PCH OR NOT QUORVAN_SHARED_PCH)
      # A module built with its own optimisation level needs a header built the same way.
      target_precompile_headers(${name} PRIVATE ${QUORVAN_PCH_HEADERS})
    else()
      target_precompile_headers(${name} REUSE_FROM quorvan_pch)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/Sources")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quorvan_test(<Name> DEPS <targets...>)
#   One GoogleTest executable per module: Tests/<Name>/*.cpp plus the shared fixtures.
function(quorvan_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  _quorvan_test_pch()
  add_executable(${name} ${_srcs})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${QUORVAN_UNITY_TEST_BATCH})
  if(name IN_LIST QUORVAN_UNITY_SMALL_BATCH AND QUORVAN_UNITY_TEST_BATCH GREATER 16)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  endif()
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Tests" "${CMAKE_SOURCE_DIR}/Sources")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvan_test_support GTest::gtest GTest::gmock GTest::gtest_main quorvan_warnings)
  if(QUORVAN_SHARED_PCH)
    target_precompile_headers(${name} REUSE_FROM quorvan_test_pch)
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${QUORVAN_PCH_HEADERS})
  endif()
  # A program whose tests spend minutes waiting on what they start (a daemon's passes)
  # runs under ctest in parts side by side, so that its waits overlap instead of holding
  # the run's end: QUORVAN_TEST_PARTS_<Name> lists "LABEL=PATTERN" (a GoogleTest filter
  # pattern), each run as the test <Name>.LABEL, of the tests it matches that no earlier
  # part took; the test <Name> runs the rest. Every test runs once, in one part.
  set(_taken "")
  foreach(_part ${QUORVAN_TEST_PARTS_${name}})
    string(FIND "${_part}" "=" _eq)
    string(SUBSTRING "${_part}" 0 ${_eq} _label)
    math(EXPR _from "${_eq} + 1")
    string(SUBSTRING "${_part}" ${_from} -1 _pattern)
    if(_taken)
      _quorvan_test_run(${name}.${_label} ${name} "--gtest_filter=${_pattern}:-${_taken}")
      set(_taken "${_taken}:${_pattern}")
    else()
      _quorvan_test_run(${name}.${_label} ${name} "--gtest_filter=${_pattern}")
      set(_taken "${_pattern}")
    endif()
  endforeach()
  if(_taken)
    _quorvan_test_run(${name} ${name} "--gtest_filter=-${_taken}")
  else()
    _quorvan_test_run(${name} ${name})
  endif()
endfunction()

# One ctest test <test> of the program <name>, with its extra arguments. A test that needs
# a desktop names its wrapper in QUORVAN_TEST_WRAPPER_<name>. Every executable runs its
# tests shuffled, its seed printed first (QUORVAN_TEST_SEED=<seed> in the environment
# replays that order), so no test leans on another's leftovers.
function(_quorvan_test_run test name)
  add_test(NAME ${test} COMMAND ${QUORVAN_TEST_WRAPPER_${name}} "${CMAKE_SOURCE_DIR}/scripts/gtest-shuffled"
                                $<TARGET_FILE:${name}> --gtest_brief=1 ${ARGN})
  set_tests_properties(${test} PROPERTIES TIMEOUT 600)
  if(QUORVAN_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  endif()
endfunction()
