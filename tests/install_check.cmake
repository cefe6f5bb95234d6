# cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DPREFIX=<dir> -DVERSION=<v>
#       -DBINDIR=.. -DLIBDIR=.. -DINCLUDEDIR=.. -DMANDIR=.. -DDOCDIR=..
#       -DC_COMPILER=<cc> -DC_FLAGS=<flags> -DCXX_COMPILER=<c++> -DCXX_FLAGS=<flags>
#       -DEXE_LINKER_FLAGS=<flags> -DPKG_CONFIG=<pkg-config> -DREADELF=<readelf>
#       -P install_check.cmake
#
# Installs the build into PREFIX and uses it as a host author would:
# - every file the README's install table promises is there;
# - the installed tools run from there (kvaconv finds the plug-ins alone);
# - find_package(kva 1) and kva 1.0 are accepted, kva 2 and a later minor
#   refused, and <kva/kva.h> is found through kva::interface;
# - a C++17 host (examples/host) builds with find_package against the static
#   and the shared library, and a C99 host (examples/c-host) with pkg-config
#   against both; each decodes the sample through the installed plug-ins;
# - moved to another folder, the install still works: kvaconv and the shared
#   library find their plug-ins, pkg-config and the CMake package the new
#   paths.
# The compiler and flags are the build's (the sanitizer build's libraries
# need their runtime).
cmake_minimum_required(VERSION 3.25)

set(moved "${PREFIX}-moved")
file(REMOVE_RECURSE "${PREFIX}" "${moved}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/install_support.cmake")

# The install table of README.md.
installed_files(expected .1)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: PREFIX/${f}")
  endif()
endforeach()

# The installed tools.
run("installed kvaconv list" COMMAND "${PREFIX}/${BINDIR}/kvaconv" list)
foreach(m CPWEST CASELO CASEHI CPEAST CPCYRL CPGREK CPTURK CPHEBR CPARAB CPBALT CPVIET CPTHAI)
  if(NOT out MATCHES "${m}")
    message(FATAL_ERROR "installed kvaconv list does not show ${m}:\n${out}")
  endif()
endforeach()
run("installed zuthvr -n" COMMAND "${PREFIX}/${BINDIR}/zuthvr" -n "${PREFIX}/check.hvr")
run("installed hvrdump" COMMAND "${PREFIX}/${BINDIR}/hvrdump" "${PREFIX}/check.hvr")

# find_package(kva VERSION) for a table of requests, from a probe project
# that prints what it found.
set(probe "${PREFIX}-probe")
file(REMOVE_RECURSE "${probe}")
file(WRITE "${probe}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(kva_probe LANGUAGES NONE)
foreach(v 1 1.0 1.20 ${KVA_VERSION} 1.99 2 0.9)
  find_package(kva ${v} QUIET)
  message(STATUS "probe: kva ${v}: ${kva_FOUND}")
  unset(kva_FOUND)
endforeach()
find_package(kva 1 REQUIRED)
get_target_property(dirs kva::interface INTERFACE_INCLUDE_DIRECTORIES)
message(STATUS "probe: include ${dirs}")
message(STATUS "probe: plugins ${KVA_PLUGIN_DIR}")
]=])
function(probe prefix)
  file(REMOVE_RECURSE "${probe}/build")
  run("find_package(kva) from ${prefix}"
    COMMAND "${CMAKE_COMMAND}" -S "${probe}" -B "${probe}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
            "-DKVA_VERSION=${VERSION}")
  file(REAL_PATH "${prefix}" real)
  set(want
    "probe: kva 1: 1" "probe: kva 1.0: 1" "probe: kva 1.20: 1" "probe: kva ${VERSION}: 1"
    "probe: kva 1.99: 0" "probe: kva 2: 0" "probe: kva 0.9: 0"
    "probe: include ${real}/${INCLUDEDIR}" "probe: plugins ${real}/${LIBDIR}/kva")
  string(REGEX MATCHALL "probe: [^\n]*" got "${out}")
  list(TRANSFORM got REPLACE ": (TRUE|ON|YES)$" ": 1")
  list(TRANSFORM got REPLACE ": (FALSE|OFF|NO|)$" ": 0")
  if(NOT got STREQUAL want)
    string(REPLACE ";" "\n  " got "${got}")
    string(REPLACE ";" "\n  " want "${want}")
    message(FATAL_ERROR "find_package(kva) from ${prefix}:\n  ${got}\nwant\n  ${want}")
  endif()
endfunction()
probe("${PREFIX}")

set(sample "${SOURCE_DIR}/examples/cp1252/cafe-menu.txt")

# A C++17 host through find_package, against each library.
set(cxx_host "${PREFIX}-cxx-host")
file(REMOVE_RECURSE "${cxx_host}")
run("examples/host against the installed kit"
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/host" -B "${cxx_host}" -G Ninja
          "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
run("examples/host build" COMMAND "${CMAKE_COMMAND}" --build "${cxx_host}")
foreach(exe kva_decode kva_decode_shared)
  run("examples/host's ${exe}" COMMAND "${cxx_host}/${exe}" "${sample}")
  if(NOT out MATCHES "^Café « Le Cœur Fidèle » — Carte d’hiver\n")
    message(FATAL_ERROR "examples/host's ${exe} did not decode the sample:\n${out}")
  endif()
  run("readelf -d ${exe}" COMMAND "${READELF}" -d "${cxx_host}/${exe}")
  string(FIND "${out}" "[libkva_host.so.1]" needed)
  if(exe STREQUAL "kva_decode_shared" AND needed EQUAL -1)
    message(FATAL_ERROR "${exe} does not need libkva_host.so.1:\n${out}")
  elseif(exe STREQUAL "kva_decode" AND NOT needed EQUAL -1)
    message(FATAL_ERROR "${exe} needs libkva_host.so.1 (it links the static library):\n${out}")
  endif()
endforeach()

# A C99 host through pkg-config, against each library.
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${PREFIX}/${LIBDIR}/pkgconfig")
run("pkg-config --modversion kva-host" COMMAND "${PKG_CONFIG}" --modversion kva-host)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config --modversion kva-host: ${out}, want ${VERSION}")
endif()
run("pkg-config: kva-host 1.0 or later" COMMAND "${PKG_CONFIG}" --atleast-version=1.0 kva-host)
execute_process(COMMAND "${PKG_CONFIG}" --exists "kva-host >= 2" RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "pkg-config accepts kva-host >= 2")
endif()
set(c_host "${PREFIX}-c-host")
file(MAKE_DIRECTORY "${c_host}")
foreach(kind shared static)
  build_c_host("${PREFIX}/${LIBDIR}/pkgconfig" "${c_host}/kva_upper_${kind}" ${kind})
endforeach()
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/${LIBDIR}")
run("kva_upper (shared), by name from the default folder"
  COMMAND "${c_host}/kva_upper_shared" "${sample}")
expect_upper("kva_upper (shared)")
run("kva_upper (static)" COMMAND "${c_host}/kva_upper_static" -d "${PREFIX}/${LIBDIR}/kva" "${sample}")
expect_upper("kva_upper (static)")
run("readelf -d kva_upper_static" COMMAND "${READELF}" -d "${c_host}/kva_upper_static")
if(out MATCHES "libkva_host")
  message(FATAL_ERROR "kva_upper_static needs the shared library:\n${out}")
endif()

# Moved elsewhere, the install still finds its own parts.
file(RENAME "${PREFIX}" "${moved}")
run("moved kvaconv list" COMMAND "${moved}/${BINDIR}/kvaconv" list)
if(NOT out MATCHES "CPWEST")
  message(FATAL_ERROR "kvaconv list after moving the install:\n${out}")
endif()
set(ENV{LD_LIBRARY_PATH} "${moved}/${LIBDIR}")
run("kva_upper (shared) on the moved install" COMMAND "${c_host}/kva_upper_shared" "${sample}")
expect_upper("kva_upper (shared) on the moved install")
set(ENV{PKG_CONFIG_PATH} "${moved}/${LIBDIR}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${moved}/${LIBDIR}/pkgconfig")
run("pkg-config on the moved install" COMMAND "${PKG_CONFIG}" --variable=plugindir kva-host)
string(STRIP "${out}" plugindir)
file(REAL_PATH "${plugindir}" plugindir)
file(REAL_PATH "${moved}/${LIBDIR}/kva" want)
if(NOT plugindir STREQUAL want)
  message(FATAL_ERROR "pkg-config plugindir after the move: ${plugindir}, want ${want}")
endif()
probe("${moved}")

file(REMOVE_RECURSE "${moved}" "${probe}" "${cxx_host}" "${c_host}")
