# cmake -DWINE=<loader> -DWINESERVER=<wineserver> -DPREFIX=<dir> -DACTION=init|stop
#       -P wine_prefix.cmake
#
# init: creates the wine prefix PREFIX (a fresh one takes several seconds:
#       wineboot writes the registry and the Windows folder) and waits until
#       its wineserver is idle, so that the tests after it start warm.
# stop: ends the wineserver of PREFIX, and with it every process it serves.
cmake_minimum_required(VERSION 3.25)
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# No prompt to install Mono or Gecko, which the tests do not use, and no
# menu entries or file associations written into the home folder.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
unset(ENV{DISPLAY})

if(ACTION STREQUAL "init")
  string(TIMESTAMP start "%s")
  execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine_prefix: ${WINE} wineboot --init failed (${rc}): ${out}")
  endif()
  execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE rc)
  string(TIMESTAMP end "%s")
  math(EXPR seconds "${end} - ${start}")
  message(STATUS "wine prefix ${PREFIX} ready in about ${seconds} s")
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
else()
  message(FATAL_ERROR "wine_prefix: ACTION=init or ACTION=stop")
endif()
