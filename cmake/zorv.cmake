# zorv_subsystem(NAME DEPS...): one static library per subsystem folder from
# every .cc below it (component folders included), and one GoogleTest binary
# from the *_test.cc files beside the code. Platform folders that do not
# belong to this build (macos/, windows/) are left out.
function(zorv_subsystem name)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER all_sources EXCLUDE REGEX "/src/[a-z_]+/(.+/)?(macos|windows)/")
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "(_test|/main)\\.cc$")
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cc$")
  if(lib_sources)
    add_library(zorv_${name} STATIC ${lib_sources})
    target_include_directories(zorv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zorv_${name} PUBLIC ${ARGN})
  else()
    add_library(zorv_${name} INTERFACE)
    target_include_directories(zorv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zorv_${name} INTERFACE ${ARGN})
  endif()
  if(test_sources AND BUILD_TESTING)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE zorv_${name} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${name}_tests PROPERTIES LABELS unit
      ENVIRONMENT "ZORV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;ZORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
