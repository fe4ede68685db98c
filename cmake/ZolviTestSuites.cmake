# One ctest test per GoogleTest suite of a test program, found when ctest runs (as
# gtest_discover_tests' PRE_TEST mode does for single cases). A test process costs about 0.6 s of
# start-up under AddressSanitizer before its first case runs; a suite's cases share one process,
# so the test run pays that once per suite instead of once per case. A failure still names its
# case: the suite's output is GoogleTest's, case by case.
#
#   zolvi_add_test_suites(<target> TIMEOUT <seconds> [ENVIRONMENT_MODIFICATION <ops>...])
#
# Each test is named after its suite ("SQLiteMessagesTest", "KeyValueStorageContract/Secure");
# `ctest -R '^Suite$'` runs one suite, and `<program> --gtest_filter=Suite.Case` one case. Suites
# whose cases are all disabled get no test.
function(zolvi_add_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT_MODIFICATION" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(ZOLVI_SUITES_PROGRAM \"$<TARGET_FILE:${target}>\")
set(ZOLVI_SUITES_FILE \"${suites_file}\")
set(ZOLVI_SUITES_TIMEOUT \"${ARG_TIMEOUT}\")
set(ZOLVI_SUITES_ENVIRONMENT \"${ARG_ENVIRONMENT_MODIFICATION}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/ZolviTestSuitesDiscover.cmake\")
include(\"${suites_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
