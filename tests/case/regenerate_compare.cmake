# cmake -DPYTHON=<python3> -DSCRIPT=<make_tables.py> -DUCD=<dir>
#       -DCOMMITTED=<table file> -DOUT=<file in the build tree> -DSOURCE_DIR=<repo>
#       -P regenerate_compare.cmake
# Regenerates one case table from the Unicode Character Database into the
# build tree and compares it byte for byte with the committed one.
cmake_minimum_required(VERSION 3.25)

file(RELATIVE_PATH rel_script "${SOURCE_DIR}" "${SCRIPT}")
file(RELATIVE_PATH rel_table "${SOURCE_DIR}" "${COMMITTED}")
set(command "python3 ${rel_script} --ucd ${UCD}")

foreach(input UnicodeData.txt DerivedAge.txt)
  if(NOT EXISTS "${UCD}/${input}")
    message(FATAL_ERROR "${rel_table}: ${UCD}/${input}: no such file (scripts/setup installs unicode-data)")
  endif()
endforeach()

file(REMOVE "${OUT}")
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" --ucd "${UCD}" --out "${OUT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${rel_table}: ${rel_script} failed (${rc})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${COMMITTED}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # NOTICE keeps the line whole; FATAL_ERROR would wrap it.
  message(NOTICE "${rel_table} out of date; run ${command}")
  message(FATAL_ERROR "regenerated ${OUT} differs")
endif()
message(STATUS "${rel_table} matches ${command}")
