# quorvan_module(<Name> DEPS <targets...>)
#   One module = one folder under Sources/ = one static library. Every .cpp below the
#   folder belongs to it, so adding a file needs no edit here.
function(quorvan_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set_property(GLOBAL APPEND PROPERTY QUORVAN_MODULES ${name})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/Sources")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} quorvan_warnings)
    target_precompile_headers(${name} PRIVATE
      <nlohmann/json.hpp> <string> <vector> <optional> <variant> <map> <memory> <mutex> <functional>)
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
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Tests" "${CMAKE_SOURCE_DIR}/Sources")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvan_test_support GTest::gtest GTest::gmock GTest::gtest_main quorvan_warnings)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector>)
  # A test that needs a desktop names its wrapper in QUORVAN_TEST_WRAPPER_<Name>. Every
  # executable runs its tests shuffled, its seed printed first (QUORVAN_TEST_SEED=<seed>
  # in the environment replays that order), so no test leans on another's leftovers.
  add_test(NAME ${name} COMMAND ${QUORVAN_TEST_WRAPPER_${name}} "${CMAKE_SOURCE_DIR}/scripts/gtest-shuffled"
                                $<TARGET_FILE:${name}> --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(QUORVAN_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  endif()
endfunction()
