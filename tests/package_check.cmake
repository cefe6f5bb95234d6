# cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DWORK=<dir> -DPACKAGE=<name>
#       -DVERSION=<v> -DBINDIR=.. -DLIBDIR=.. -DINCLUDEDIR=.. -DMANDIR=.. -DDOCDIR=..
#       -DCPACK=<cpack> -DLINTIAN=<lintian> -DDPKG_DEB=<dpkg-deb>
#       -DC_COMPILER=<cc> -DC_FLAGS=<flags> -DEXE_LINKER_FLAGS=<flags>
#       -DPKG_CONFIG=<pkg-config> -P package_check.cmake
#
# Builds the packages of this build tree (what the package target makes) in
# WORK and checks them as a distribution would:
# - the .deb's control fields, with Depends computed from the binaries;
# - lintian reports no error on it (its warnings are shown);
# - unpacked into a scratch root (dpkg-deb -x) it has the files of the
#   install table under /usr, compressed manual pages, a changelog and the
#   copyright file, and its tools run from there; a C host builds with its
#   pkg-config files and runs on its shared library and plug-ins;
# - the .tar.gz holds the plain install tree, whose tools run where it is
#   unpacked.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/install_support.cmake")

file(REMOVE_RECURSE "${WORK}")
run("cpack" COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}")
file(GLOB debs "${WORK}/${PACKAGE}_${VERSION}_*.deb")
file(GLOB tgzs "${WORK}/${PACKAGE}-${VERSION}-*.tar.gz")
list(LENGTH debs n_deb)
list(LENGTH tgzs n_tgz)
if(NOT n_deb EQUAL 1 OR NOT n_tgz EQUAL 1)
  file(GLOB made "${WORK}/*")
  message(FATAL_ERROR "cpack made ${made}; want one ${PACKAGE}_${VERSION}_*.deb and one ${PACKAGE}-${VERSION}-*.tar.gz")
endif()

# The control fields.
run("dpkg-deb -f" COMMAND "${DPKG_DEB}" -f "${debs}" Package Version Section Depends Description)
foreach(want "Package: ${PACKAGE}\n" "Version: ${VERSION}\n" "Section: devel\n"
             "Depends: [^\n]*libc6 \\(>= [0-9.]+\\)" "Depends: [^\n]*libstdc\\+\\+6 \\(>= [0-9.]+\\)"
             "Description: [^\n]+\n [^\n]+")
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "the .deb's control fields do not match ${want}:\n${out}")
  endif()
endforeach()

# lintian: no error. Its output goes to the test's log.
execute_process(COMMAND "${LINTIAN}" --fail-on error "${debs}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian ${debs} (status ${rc}):\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian reports errors (status ${rc}):\n${out}${err}")
endif()

# Unpacked into a scratch root.
set(root "${WORK}/root")
run("dpkg-deb -x" COMMAND "${DPKG_DEB}" -x "${debs}" "${root}")
set(usr "${root}/usr")
installed_files(expected .1.gz)
list(APPEND expected ${DOCDIR}/changelog.gz share/lintian/overrides/${PACKAGE})
foreach(f IN LISTS expected)
  if(NOT EXISTS "${usr}/${f}")
    message(FATAL_ERROR "not in the .deb: /usr/${f}")
  endif()
endforeach()
foreach(f ${MANDIR}/man1/zuthvr.1 ${DOCDIR}/changelog)
  if(EXISTS "${usr}/${f}")
    message(FATAL_ERROR "the .deb holds /usr/${f} uncompressed")
  endif()
endforeach()

run("unpacked kvaconv list" COMMAND "${usr}/${BINDIR}/kvaconv" list)
foreach(m CPWEST CASELO CASEHI)
  if(NOT out MATCHES "${m} ")
    message(FATAL_ERROR "the unpacked kvaconv list does not show ${m}:\n${out}")
  endif()
endforeach()
run("unpacked hvrdump --version" COMMAND "${usr}/${BINDIR}/hvrdump" --version)
if(NOT out STREQUAL "hvrdump ${VERSION}\n")
  message(FATAL_ERROR "unpacked hvrdump --version: ${out}")
endif()
run("unpacked zuthvr -n" COMMAND "${usr}/${BINDIR}/zuthvr" -n "${WORK}/check.hvr")
run("unpacked hvrdump" COMMAND "${usr}/${BINDIR}/hvrdump" "${WORK}/check.hvr")
set(sample "${SOURCE_DIR}/examples/cp1252/cafe-menu.txt")
run("unpacked kvaconv decode" COMMAND "${usr}/${BINDIR}/kvaconv" decode CPWEST "${sample}")
if(NOT out MATCHES "^Café « Le Cœur Fidèle » — Carte d’hiver\n")
  message(FATAL_ERROR "the unpacked kvaconv did not decode the sample:\n${out}")
endif()

# The pkg-config files name /usr; a C host on the unpacked package uses
# them with the scratch root as the sysroot, and runs on its shared library
# and the plug-ins beside it.
file(READ "${usr}/${LIBDIR}/pkgconfig/kva-host.pc" pc)
if(NOT pc MATCHES "^prefix=/usr\n")
  message(FATAL_ERROR "the .deb's kva-host.pc does not start with prefix=/usr:\n${pc}")
endif()
build_c_host("${usr}/${LIBDIR}/pkgconfig" "${WORK}/kva_upper" shared "${root}")
set(ENV{LD_LIBRARY_PATH} "${usr}/${LIBDIR}")
run("kva_upper on the unpacked package" COMMAND "${WORK}/kva_upper" "${sample}")
expect_upper("kva_upper on the unpacked package")
unset(ENV{LD_LIBRARY_PATH})

# The .tar.gz: the install tree under one folder.
set(tgz_root "${WORK}/tgz")
file(MAKE_DIRECTORY "${tgz_root}")
run("tar -xzf" COMMAND "${CMAKE_COMMAND}" -E tar xzf "${tgzs}" WORKING_DIRECTORY "${tgz_root}")
get_filename_component(top "${tgzs}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
installed_files(expected .1)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${tgz_root}/${top}/${f}")
    message(FATAL_ERROR "not in the .tar.gz: ${top}/${f}")
  endif()
endforeach()
run("kvaconv list from the .tar.gz" COMMAND "${tgz_root}/${top}/${BINDIR}/kvaconv" list)
if(NOT out MATCHES "CPWEST ")
  message(FATAL_ERROR "kvaconv list from the .tar.gz:\n${out}")
endif()

file(REMOVE_RECURSE "${WORK}")
