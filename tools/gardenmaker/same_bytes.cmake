# Runs the garden maker into a fresh folder and compares every file with what the build's own run
# of the same maker made (BUILT). The run must also be clean: the maker warns about content that
# misses its aims (a camera flight that does not see its focal point clear, leaf-fall markers
# missing).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELLIN_ROOT=${ROOT} VELLIN_RENDERER=none ${MAKER} --out ${WORK}
                RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the garden maker failed: ${result}\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "the garden maker warned:\n${warnings}")
endif()
file(GLOB files RELATIVE ${WORK} ${WORK}/*)
file(GLOB others RELATIVE ${BUILT} ${BUILT}/*)
list(LENGTH files count)
if(NOT count EQUAL 6 OR NOT files STREQUAL others)
  message(FATAL_ERROR "the run and the build's run made different files: '${files}' and '${others}'")
endif()
foreach(f ${files})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${f} ${BUILT}/${f} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${f} differs between the run and the build's run")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
