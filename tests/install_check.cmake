# cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DPREFIX=<dir>
#       -DCXX_COMPILER=<c++> -DCXX_FLAGS=<flags> -DEXE_LINKER_FLAGS=<flags> -P install_check.cmake
#
# Installs the build into PREFIX and checks the installed layout: every file a
# user is promised, and that the installed tools run from there (kvaconv finds
# the installed plug-ins without options), and that a host builds against
# the installed headers and library.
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
  lib/kva/CPEAST.so lib/kva/CPCYRL.so lib/kva/CPGREK.so lib/kva/CPTURK.so lib/kva/CPHEBR.so
  lib/kva/CPARAB.so lib/kva/CPBALT.so lib/kva/CPVIET.so lib/kva/CPTHAI.so
  include/kva/kva.h include/kva/host.hpp include/kva/utf.hpp
  lib/libkva_host.a lib/cmake/kva/kvaConfig.cmake lib/cmake/kva/kvaTargets.cmake
  share/man/man1/zuthvr.1 share/man/man1/hvrdump.1 share/man/man1/kvaconv.1)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: PREFIX/${f}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/kvaconv" list RESULT_VARIABLE rc OUTPUT_VARIABLE out)
foreach(m CPWEST CASELO CASEHI CPEAST CPCYRL CPGREK CPTURK CPHEBR CPARAB CPBALT CPVIET CPTHAI)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${m}")
    message(FATAL_ERROR "installed kvaconv list (status ${rc}) does not show ${m}:\n${out}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/zuthvr" -n "${PREFIX}/check.hvr" RESULT_VARIABLE rc)
execute_process(COMMAND "${PREFIX}/bin/hvrdump" "${PREFIX}/check.hvr" RESULT_VARIABLE rc2 OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "installed zuthvr -n (status ${rc}) and hvrdump (status ${rc2}) should both succeed")
endif()
# A host built against the installed kit with find_package(kva), with the
# compiler and flags of this build (the sanitizer build's library needs its
# runtime), decoding the bundled sample through the installed CPWEST.
set(host "${PREFIX}/host-example")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/host" -B "${host}" -G Ninja
          "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${host}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "examples/host does not build against the installed kit:\n${out}")
endif()
execute_process(COMMAND "${host}/kva_decode" "${SOURCE_DIR}/examples/cp1252/cafe-menu.txt"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Café « Le C")
  message(FATAL_ERROR "examples/host's kva_decode (status ${rc}) did not decode the sample:\n${out}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
