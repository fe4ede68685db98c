# Source lists are globbed. When a glob finds a new header with Q_OBJECT, CMake regenerates, but
# AUTOMOC of an existing build tree does not rerun and the link fails on missing meta-objects.
# Writing each target's source list to a file that AUTOMOC depends on (rewritten only when the
# list changes) makes it rerun exactly when files come or go.
function(zolvi_autogen_follows_sources target)
  get_target_property(sources ${target} SOURCES)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  string(REPLACE ";" "\n" content "${sources}")
  file(CONFIGURE OUTPUT "${stamp}" CONTENT "${content}\n")
  set_property(TARGET ${target} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS "${stamp}")
endfunction()
