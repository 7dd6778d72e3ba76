# zorv_warnings_as_errors(TARGET): -Werror on our own sources when ZORV_WERROR
# is on (scripts/test turns it on for the normal build).
function(zorv_warnings_as_errors target)
  if(ZORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zorv_subsystem(NAME [PUBLIC] DEPS... [PRIVATE DEPS...]): one static library
# per subsystem folder from every .cc below it (component folders included),
# and one GoogleTest binary from the *_test.cc files beside the code. Platform
# folders that do not belong to this build (macos/, windows/) are left out.
# PUBLIC dependencies are those the subsystem's headers include (and our own
# lower layers); PRIVATE ones only its .cc files use. The tests see both.
# With ZORV_WERROR every warning in these targets is an error.
function(zorv_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  set(public_deps ${arg_UNPARSED_ARGUMENTS} ${arg_PUBLIC})
  set(private_deps ${arg_PRIVATE})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cc)
  # Platform folders are matched below the subsystem's own folder only, so a
  # checkout under a folder called src/ or windows/ keeps all its sources.
  set(all_sources)
  foreach(source IN LISTS found)
    file(RELATIVE_PATH rel ${dir} ${source})
    if(NOT rel MATCHES "(^|/)(macos|windows)/")
      list(APPEND all_sources ${source})
    endif()
  endforeach()
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "(_test|/main)\\.cc$")
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cc$")
  if(lib_sources)
    add_library(zorv_${name} STATIC ${lib_sources})
    target_include_directories(zorv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zorv_${name} PUBLIC ${public_deps} PRIVATE ${private_deps})
    zorv_warnings_as_errors(zorv_${name})
  else()
    add_library(zorv_${name} INTERFACE)
    target_include_directories(zorv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zorv_${name} INTERFACE ${public_deps} ${private_deps})
  endif()
  if(test_sources AND BUILD_TESTING)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE zorv_${name} ${private_deps} GTest::gtest GTest::gmock
                          GTest::gtest_main)
    zorv_warnings_as_errors(${name}_tests)
    add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${name}_tests PROPERTIES LABELS unit
      ENVIRONMENT "ZORV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;ZORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
