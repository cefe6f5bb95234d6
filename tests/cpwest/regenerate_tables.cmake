# cmake -DPYTHON=<python3> -DGENERATOR=<make_tables.py> -DCOMMITTED=<file>
#       -DOUTPUT=<file in the build tree> -P regenerate_tables.cmake
# Regenerates the tables and compares them byte for byte with the committed
# file: proof that the two are in step, not that the tables are right (the
# oracle tests see to that).
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_tables.py failed (${rc})")
endif()
file(READ "${COMMITTED}" committed HEX)
file(READ "${OUTPUT}" regenerated HEX)
if(NOT committed STREQUAL regenerated)
  get_filename_component(name "${COMMITTED}" NAME)
  message(FATAL_ERROR
    "${name} out of date; run python3 plugins/cpwest/make_tables.py plugins/cpwest/${name}")
endif()
