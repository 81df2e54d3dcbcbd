# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)
if(VELK_WERROR)
  add_compile_options(-Werror)
  # At -O3, GCC 12 reports std::string and std::vector copies it inlined as
  # overlapping or overflowing (bogus sizes near 2^63) and std::optional moves
  # as uninitialised: in Release builds these stay warnings, not errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<CONFIG:Release>:-Wno-error=restrict>
                        $<$<CONFIG:Release>:-Wno-error=stringop-overflow>
                        $<$<CONFIG:Release>:-Wno-error=maybe-uninitialized>)
  endif()
endif()

if(VELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  # GCC's flow analysis gives false "maybe uninitialized" reports on
  # instrumented code (std::function and std::regex internals among them).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# The libFuzzer targets under fuzz/ (clang only, see scripts/fuzz): every
# source gets the coverage instrumentation the fuzzer steers by.
option(VELK_FUZZ "Build the fuzz targets under fuzz/ (clang)" OFF)
if(VELK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Environment every test runs with: offscreen Qt, sanitizer settings.
set(VELK_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")

# velk_add_gtest(<name> SOURCES ... LIBS ... [ENV VAR=value ...]): one test
# program, its cases discovered by ctest, run with the project's test
# environment plus ENV. The environment is set from an include file of ctest,
# read after the discovered tests: a list given to gtest_discover_tests'
# PROPERTIES keeps only its first entry.
function(velk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Helpers every test suite may use (velktest/...).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  set(env ${VELK_TEST_ENV} ${ARG_ENV})
  set(envFile ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(GENERATE OUTPUT ${envFile} CONTENT
       "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envFile})
endfunction()

# velk_add_rootcheck(<name> WRITER <program> KINDS <kind> ...): the program
# writes ROOT files with their manifests into a folder (test RootCheck.<name>),
# then jsroot under Node.js opens each kind (tests RootCheck.<kind>,
# tests/rootcheck/check.mjs). Without node the checks are not registered.
function(velk_add_rootcheck name)
  cmake_parse_arguments(ARG "" "WRITER" "KINDS" ${ARGN})
  target_include_directories(${ARG_WRITER} PRIVATE ${PROJECT_SOURCE_DIR}/tests/rootcheck)
  find_program(VELK_NODE node)
  if(NOT VELK_NODE)
    return()
  endif()
  set(files ${CMAKE_CURRENT_BINARY_DIR}/rootcheck-${name})
  add_test(NAME RootCheck.${name} COMMAND ${ARG_WRITER} ${files})
  set_tests_properties(RootCheck.${name} PROPERTIES
    FIXTURES_SETUP rootcheck_${name} ENVIRONMENT "${VELK_TEST_ENV}")
  foreach(kind ${ARG_KINDS})
    add_test(NAME RootCheck.${kind}
             COMMAND ${VELK_NODE} ${PROJECT_SOURCE_DIR}/tests/rootcheck/check.mjs ${files} ${kind})
    set_tests_properties(RootCheck.${kind} PROPERTIES FIXTURES_REQUIRED rootcheck_${name})
  endforeach()
endfunction()
