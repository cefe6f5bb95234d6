# cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -P install_check.cmake
#
# Installs the build into PREFIX and checks the installed layout: every file a
# user is promised, and that the installed tools run from there (kvaconv finds
# the installed plug-ins without options).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected
  bin/zuthvr bin/hvrdump bin/kvaconv
  lib/kva/CPWEST.so lib/kva/CASELO.so lib/kva/CASEHI.so
  include/kva/kva.h include/kva/host.hpp include/kva/utf.hpp
  share/man/man1/zuthvr.1 share/man/man1/hvrdump.1 share/man/man1/kvaconv.1)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: PREFIX/${f}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/kvaconv" list RESULT_VARIABLE rc OUTPUT_VARIABLE out)
foreach(m CPWEST CASELO CASEHI)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${m}")
    message(FATAL_ERROR "installed kvaconv list (status ${rc}) does not show ${m}:\n${out}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/zuthvr" -n "${PREFIX}/check.hvr" RESULT_VARIABLE rc)
execute_process(COMMAND "${PREFIX}/bin/hvrdump" "${PREFIX}/check.hvr" RESULT_VARIABLE rc2 OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "installed zuthvr -n (status ${rc}) and hvrdump (status ${rc2}) should both succeed")
endif()
file(REMOVE_RECURSE "${PREFIX}")
