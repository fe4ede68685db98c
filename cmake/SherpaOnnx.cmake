# sherpa-onnx's C library and its ONNX Runtime, fetched and checked by scripts/setup into
# third_party/npm/files. Both carry RPATH $ORIGIN, so they sit beside the binaries: the speech
# worker opens libsherpa-onnx-c-api.so from its own folder and the library finds
# libonnxruntime.so next to itself. The Silero voice-activity model goes with the assets.
set(ZOLVI_SHERPA_VERSION "1.13.8")
set(ZOLVI_NPM_FILES ${PROJECT_SOURCE_DIR}/third_party/npm/files)
foreach(f libsherpa-onnx-c-api.so libonnxruntime.so silero_vad_legacy.onnx)
  if(NOT EXISTS ${ZOLVI_NPM_FILES}/${f})
    message(FATAL_ERROR "${ZOLVI_NPM_FILES}/${f} is missing: run scripts/setup")
  endif()
endforeach()

add_library(sherpa_onnx_c_api SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx_c_api PROPERTIES
  IMPORTED_LOCATION ${ZOLVI_NPM_FILES}/libsherpa-onnx-c-api.so
  IMPORTED_NO_SONAME OFF)

set(ZOLVI_SPEECH_RUNTIME_FILES
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libsherpa-onnx-c-api.so
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libonnxruntime.so
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets/silero_vad_legacy.onnx)
add_custom_command(OUTPUT ${ZOLVI_SPEECH_RUNTIME_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZOLVI_NPM_FILES}/libsherpa-onnx-c-api.so
    ${ZOLVI_NPM_FILES}/libonnxruntime.so ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZOLVI_NPM_FILES}/silero_vad_legacy.onnx
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets
  DEPENDS ${ZOLVI_NPM_FILES}/libsherpa-onnx-c-api.so ${ZOLVI_NPM_FILES}/libonnxruntime.so
    ${ZOLVI_NPM_FILES}/silero_vad_legacy.onnx
  COMMENT "Placing sherpa-onnx ${ZOLVI_SHERPA_VERSION} beside the binaries")
add_custom_target(zolvi_speech_runtime DEPENDS ${ZOLVI_SPEECH_RUNTIME_FILES})
