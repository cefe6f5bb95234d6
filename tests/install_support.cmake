# Helpers of install_check.cmake and package_check.cmake (include()d).

# run(what COMMAND ...): execute_process, failing the check with the output
# unless the status is 0; the standard output comes back in `out`.
function(run what)
  execute_process(${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (status ${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# installed_files(var man_suffix): the files of README.md's install table
# that both an install and the packages hold, relative to the prefix, with
# man_suffix after the manual pages' names (".1", or ".1.gz" in the .deb).
# Uses SOURCE_DIR, VERSION, BINDIR, LIBDIR, INCLUDEDIR, MANDIR, DOCDIR.
function(installed_files var man_suffix)
  file(GLOB docs RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md")
  set(files
    ${BINDIR}/zuthvr ${BINDIR}/hvrdump ${BINDIR}/kvaconv
    ${LIBDIR}/kva/CPWEST.so ${LIBDIR}/kva/CASELO.so ${LIBDIR}/kva/CASEHI.so
    ${LIBDIR}/kva/CPEAST.so ${LIBDIR}/kva/CPCYRL.so ${LIBDIR}/kva/CPGREK.so
    ${LIBDIR}/kva/CPTURK.so ${LIBDIR}/kva/CPHEBR.so ${LIBDIR}/kva/CPARAB.so
    ${LIBDIR}/kva/CPBALT.so ${LIBDIR}/kva/CPVIET.so ${LIBDIR}/kva/CPTHAI.so
    ${LIBDIR}/libkva_host.a ${LIBDIR}/libkva_host.so ${LIBDIR}/libkva_host.so.1
    ${LIBDIR}/libkva_host.so.${VERSION}
    ${LIBDIR}/pkgconfig/kva.pc ${LIBDIR}/pkgconfig/kva-host.pc
    ${LIBDIR}/cmake/kva/kvaConfig.cmake ${LIBDIR}/cmake/kva/kvaConfigVersion.cmake
    ${LIBDIR}/cmake/kva/kvaTargets.cmake
    ${INCLUDEDIR}/kva/kva.h ${INCLUDEDIR}/kva/host.h ${INCLUDEDIR}/kva/host.hpp
    ${INCLUDEDIR}/kva/utf.hpp ${INCLUDEDIR}/kva/version.h
    ${MANDIR}/man1/zuthvr${man_suffix} ${MANDIR}/man1/hvrdump${man_suffix}
    ${MANDIR}/man1/kvaconv${man_suffix}
    ${DOCDIR}/README.md ${DOCDIR}/copyright
    ${DOCDIR}/examples/apis.txt ${DOCDIR}/examples/cp1252/cafe-menu.txt
    ${DOCDIR}/examples/host/CMakeLists.txt ${DOCDIR}/examples/host/kva_decode.cpp
    ${DOCDIR}/examples/c-host/kva_upper.c)
  foreach(doc IN LISTS docs)
    list(APPEND files "${DOCDIR}/${doc}")
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# The first line of examples/cp1252/cafe-menu.txt upper-cased, in code page
# 1252, written by hand: É 201 (0xC9), « 171, Œ 140, È 200, » 187, — 151,
# ’ 146.
foreach(byte IN ITEMS 201 171 140 200 187 151 146)
  string(ASCII ${byte} b${byte})
endforeach()
set(kva_sample_upper "CAF${b201} ${b171} LE C${b140}UR FID${b200}LE ${b187} ${b151} CARTE D${b146}HIVER")

# build_c_host(pcdir output kind [sysroot]): examples/c-host/kva_upper.c as
# a C99 program, with the flags that pkg-config gives from the .pc files in
# pcdir (with sysroot before their paths, if given), linked with the shared
# (kind "shared") or the static host library.
# Uses SOURCE_DIR, C_COMPILER, C_FLAGS, EXE_LINKER_FLAGS, PKG_CONFIG.
function(build_c_host pcdir output kind)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pcdir}")
  if(ARGC GREATER 3)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ARGV3}")
  else()
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  endif()
  run("pkg-config --cflags kva-host" COMMAND "${PKG_CONFIG}" --cflags kva-host)
  separate_arguments(cflags UNIX_COMMAND "${out}")
  if(kind STREQUAL "shared")
    run("pkg-config --libs kva-host" COMMAND "${PKG_CONFIG}" --libs kva-host)
    separate_arguments(libs UNIX_COMMAND "${out}")
  else()
    run("pkg-config --static --libs kva-host" COMMAND "${PKG_CONFIG}" --static --libs kva-host)
    separate_arguments(libs UNIX_COMMAND "${out}")
    set(libs -Wl,-Bstatic ${libs} -Wl,-Bdynamic)
  endif()
  separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")
  run("examples/c-host (${kind}) with pkg-config from ${pcdir}"
    COMMAND "${C_COMPILER}" -std=c99 -Wall -Wextra -Wpedantic -Werror ${c_flags} ${cflags}
            "${SOURCE_DIR}/examples/c-host/kva_upper.c" ${link_flags} ${libs} -o "${output}")
endfunction()

# expect_upper(what): `out` starts with kva_sample_upper.
function(expect_upper what)
  string(REGEX MATCH "^[^\n]*" first "${out}")
  if(NOT first STREQUAL kva_sample_upper)
    message(FATAL_ERROR "${what}: the first line is\n  ${first}\nwant\n  ${kva_sample_upper}")
  endif()
endfunction()
