# cmake -DLIBRARY=<libkva_host.so> -DHEADER=<kva/host.h> -DSONAME=<name>
#       -DNM=<nm> -DREADELF=<readelf> -DCXXFILT=<c++filt> -P exports_check.cmake
#
# Fails unless the library's SONAME is SONAME, every function that HEADER
# declares is a defined dynamic symbol, and every defined dynamic symbol is
# of the public API: a kva_* function of HEADER, or a C++ name in namespace
# kva (with the type information and virtual tables of its classes).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]*)\\]")
  message(FATAL_ERROR "${LIBRARY}: readelf -d shows no SONAME (status ${rc})")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY}: SONAME ${CMAKE_MATCH_1}, want ${SONAME}")
endif()

file(READ "${HEADER}" header)
# A declaration starts a line with its result type.
string(REGEX MATCHALL "\n(kva_result |void |const char \\*)(kva_[a-z_]+)\\(" declared "${header}")
list(TRANSFORM declared REPLACE "^.*(kva_[a-z_]+)\\($" "\\1")
list(SORT declared)
list(LENGTH declared n)
if(n LESS 20)
  message(FATAL_ERROR "${HEADER}: found only ${n} functions: ${declared}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${LIBRARY} failed: ${rc}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
list(TRANSFORM lines REPLACE " .*$" "")
# The C++ names, demangled in one run of c++filt, line for line.
string(REPLACE ";" "\n" mangled "${lines}")
file(WRITE "${LIBRARY}.symbols" "${mangled}\n")
execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${LIBRARY}.symbols" OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
file(REMOVE "${LIBRARY}.symbols")
string(REGEX MATCHALL "[^\n]+" names "${demangled}")
list(LENGTH lines n_lines)
list(LENGTH names n_names)
if(NOT rc EQUAL 0 OR NOT n_lines EQUAL n_names)
  message(FATAL_ERROR "c++filt failed (status ${rc}, ${n_names} names for ${n_lines} symbols)")
endif()
set(c_symbols "")
set(foreign "")
foreach(sym name IN ZIP_LISTS lines names)
  if(sym MATCHES "^kva_")
    list(APPEND c_symbols "${sym}")
    if(NOT sym IN_LIST declared)
      list(APPEND foreign "${sym} (not in kva/host.h)")
    endif()
    continue()
  endif()
  if(NOT name MATCHES "^(kva::|typeinfo for kva::|typeinfo name for kva::|vtable for kva::)")
    list(APPEND foreign "${sym} (${name})")
  endif()
endforeach()
list(SORT c_symbols)
if(NOT c_symbols STREQUAL declared)
  message(FATAL_ERROR "${LIBRARY}: exports the C functions\n  ${c_symbols}\nbut kva/host.h declares\n  ${declared}")
endif()
if(foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "${LIBRARY}: exports symbols outside the public API:\n  ${foreign}")
endif()
