# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on each staged package tree before
# it is packed. For the .deb: the manual pages compressed (gzip -9n), the
# Debian changelog of this version, the package's lintian overrides, and
# pkg-config files with the fixed prefix /usr (pkg-config then leaves out
# the system's own folders; PKG_CONFIG_SYSROOT_DIR serves an unpacked copy).
# The .tar.gz keeps the tree as cmake --install writes it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/${CPACK_KVA_DOCDIR}")
  message(FATAL_ERROR "KvaPackageStage: no ${CPACK_KVA_DOCDIR} in the staged tree ${root}")
endif()

find_program(KVA_GZIP gzip REQUIRED)
function(kva_gzip file)
  execute_process(COMMAND "${KVA_GZIP}" -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "KvaPackageStage: gzip ${file} failed: ${rc}")
  endif()
endfunction()

file(GLOB pages "${root}/${CPACK_KVA_MANDIR}/man*/*.[1-9]")
foreach(page IN LISTS pages)
  kva_gzip("${page}")
endforeach()

# A native package's changelog: one entry for this version, dated with the
# release date (in the form of date -R, at noon UTC).
execute_process(COMMAND date -u -R -d "${CPACK_KVA_RELEASE_DATE} 12:00:00 UTC"
  OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR when STREQUAL "")
  message(FATAL_ERROR "KvaPackageStage: date cannot read the release date ${CPACK_KVA_RELEASE_DATE}")
endif()
set(changelog "${root}/${CPACK_KVA_DOCDIR}/changelog")
file(WRITE "${changelog}"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Brevant developer kit ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}\n")
kva_gzip("${changelog}")

file(GLOB pcs "${root}/${CPACK_KVA_LIBDIR}/pkgconfig/*.pc")
foreach(pc IN LISTS pcs)
  file(READ "${pc}" text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${CPACK_PACKAGING_INSTALL_PREFIX}" text "${text}")
  file(WRITE "${pc}" "${text}")
endforeach()

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_KVA_STAGE_DIR}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
