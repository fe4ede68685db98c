# Runs the catalogue generator on one fixture folder and checks its outcome against the
# fixture's expect.txt: first line "pass" or "fail", second line a regular expression that
# the generator's output must match.
# Arguments: -DPYTHON=... -DGENERATOR=... -DFIXTURE=<folder> -DOUT=<scratch folder>
file(STRINGS ${FIXTURE}/expect.txt expect)
list(GET expect 0 outcome)
list(GET expect 1 pattern)

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${FIXTURE}/keys.json ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
message("${output}")

# A crash of the generator also exits with 1; it must not pass for a refused catalogue.
if(output MATCHES "Traceback")
  message(FATAL_ERROR "the generator crashed")
endif()
if(outcome STREQUAL "pass")
  if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/catalogue_data.cpp OR NOT EXISTS ${OUT}/app_localizations_members.inc)
    message(FATAL_ERROR "the generator refused a good catalogue (exit ${rc})")
  endif()
elseif(outcome STREQUAL "fail")
  if(NOT rc EQUAL 1 OR EXISTS ${OUT}/catalogue_data.cpp)
    message(FATAL_ERROR "the generator accepted a broken catalogue (exit ${rc})")
  endif()
else()
  message(FATAL_ERROR "expect.txt must start with pass or fail")
endif()
if(NOT output MATCHES "${pattern}")
  message(FATAL_ERROR "the output does not match: ${pattern}")
endif()
