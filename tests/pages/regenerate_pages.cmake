# cmake -DPYTHON=<python3> -DSOURCE_DIR=<repo> -DOUT=<dir in the build tree>
#       -DPAGES=<MODULE:number,...> -P regenerate_pages.cmake
# Regenerates every page's header into OUT and compares each byte for byte
# with the committed one: proof that the two are in step, not that the tables
# are right (the oracle tests see to that). Also fails when the generator's
# list of pages and the build's (PAGES, from the kva_single_page() lines)
# differ.
cmake_minimum_required(VERSION 3.25)

set(generator "${SOURCE_DIR}/gen/make_pages.py")
set(command "python3 gen/make_pages.py")
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${PYTHON}" "${generator}" --out "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen/make_pages.py failed (${rc})")
endif()
execute_process(COMMAND "${PYTHON}" "${generator}" --list OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen/make_pages.py --list failed (${rc})")
endif()

string(REGEX MATCHALL "[^\n]+" rows "${listed}")
set(generated "")
set(stale "")
foreach(row IN LISTS rows)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 module)
  list(GET row 1 number)
  list(APPEND generated "${module}:${number}")
  string(TOLOWER "${module}" name)
  set(rel "plugins/${name}/page_${number}.h")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}/page_${number}.h"
                          "${SOURCE_DIR}/${rel}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND stale "${rel}")
  endif()
endforeach()
if(stale)
  foreach(rel IN LISTS stale)
    # NOTICE keeps the line whole; FATAL_ERROR would wrap it.
    message(NOTICE "${rel} out of date; run ${command}")
  endforeach()
  message(FATAL_ERROR "regenerated headers under ${OUT} differ")
endif()

string(REPLACE "," ";" built "${PAGES}")
list(SORT built)
list(SORT generated)
if(NOT built STREQUAL generated)
  message(FATAL_ERROR "the pages of gen/make_pages.py (${generated}) are not those of the "
                      "kva_single_page() lines of plugins/CMakeLists.txt (${built})")
endif()
message(STATUS "every page's header matches ${command}")
