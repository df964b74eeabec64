# Writes the example scene anew and compares it with the committed one.
execute_process(COMMAND ${WRITER} ${FRESH} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_example_scene failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FRESH} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "examples/shapes.gltf is not what make_example_scene writes; rebuild the target example_scene")
endif()
