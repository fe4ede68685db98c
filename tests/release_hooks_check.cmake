# A shipped build has no test hooks: a release tree configured the way scripts/run configures
# it must not define ZOLVI_TEST_HOOKS anywhere, while this test tree does (so the check cannot
# pass by looking for the wrong name).
#   cmake -DSOURCE=<source> -DTESTTREE=<this build tree> -DPROBE=<scratch tree> -DGENERATOR=<generator> -P release_hooks_check.cmake
function(find_hooks tree out)
  file(GLOB_RECURSE files "${tree}/*.ninja" "${tree}/*flags.make")
  set(found FALSE)
  foreach(f IN LISTS files)
    file(STRINGS "${f}" hits REGEX "ZOLVI_TEST_HOOKS")
    if(hits)
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

find_hooks("${TESTTREE}" in_tests)
if(NOT in_tests)
  message(FATAL_ERROR "this test tree does not define ZOLVI_TEST_HOOKS: the check looks for the wrong name")
endif()

file(REMOVE_RECURSE "${PROBE}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${PROBE}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DZOLVI_BUILD_TESTS=OFF
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring a release tree failed:\n${errors}")
endif()
find_hooks("${PROBE}" in_release)
file(REMOVE_RECURSE "${PROBE}")
if(in_release)
  message(FATAL_ERROR "a release tree defines ZOLVI_TEST_HOOKS: the shipped application would read test settings from the environment")
endif()
