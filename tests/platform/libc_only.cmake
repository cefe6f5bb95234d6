# cmake -DREADELF=<readelf> -DFILE=<program> -P libc_only.cmake
# Fails unless FILE is a 32-bit ELF program whose only NEEDED library is
# libc.so.6 (the 32-bit host must run with gcc-multilib alone).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${READELF}" -h -d "${FILE}" OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FILE}: readelf failed: ${err}")
endif()
if(NOT out MATCHES "Class:[ \t]+ELF32")
  message(FATAL_ERROR "${FILE}: not a 32-bit ELF file")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${out}")
string(REGEX REPLACE "\\(NEEDED\\)[^[]*\\[([^]]+)\\]" "\\1" needed "${needed}")
if(NOT needed STREQUAL "libc.so.6")
  message(FATAL_ERROR "${FILE}: needs ${needed}, want libc.so.6 alone")
endif()
message(STATUS "${FILE}: 32-bit, needs libc.so.6 alone")
