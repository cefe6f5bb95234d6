# What the kit installs beside its programs and libraries, and how it is
# packaged: the documentation, the pkg-config files, and the CPack package
# target (a .deb and a .tar.gz of the install).
include_guard(GLOBAL)

# Documentation: PREFIX/share/doc/kva-devkit, with README.md's links intact.
install(FILES README.md copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# pkg-config: kva.pc (the plug-in interface header) and kva-host.pc (the host
# library). Each finds the prefix from its own folder, ${pcfiledir}, so that
# a moved install (or a package unpacked anywhere) gives its own paths.
function(kva_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(kva_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${kva_pc_dir}")
  set(kva_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kva_pc_up "/${kva_pc_dir}" "/")
  string(REGEX REPLACE "/$" "" kva_pc_up "${kva_pc_up}")
  set(kva_pc_prefix "\${pcfiledir}/${kva_pc_up}")
endif()
kva_pc_path(kva_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
kva_pc_path(kva_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
kva_pc_path(kva_pc_plugindir "${KVA_PLUGIN_INSTALL_DIR}")
# A static link from C needs the C++ runtime: what the C++ compiler links
# and the C compiler does not.
set(kva_pc_private "")
foreach(lib IN LISTS CMAKE_DL_LIBS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT " -l${lib}" IN_LIST kva_pc_private)
    list(APPEND kva_pc_private " -l${lib}")
  endif()
endforeach()
list(JOIN kva_pc_private "" kva_pc_private)
string(STRIP "${kva_pc_private}" kva_pc_private)
foreach(pc kva kva-host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${kva_pc_dir})
endforeach()

# The package target. The .deb installs into /usr; every program and the
# shared library find the plug-ins relative to themselves, so the same build
# serves any prefix. Only a host linked with the static library falls back
# on the folder this build was configured for (docs: README, "Packages").
set(KVA_PACKAGE_MAINTAINER "Brevant developer kit <devkit@brevant.example>"
  CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGE_NAME "${KVA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Brevant")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QEV HVR data generator and KVA character conversion plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "The Brevant developer kit:
zuthvr writes the HVR data file (threading descriptor) of a QEV module,
and hvrdump shows and checks such files.
CPWEST converts between code page 1252 and 16-bit Unicode, CASELO and
CASEHI map 16-bit Unicode to lower and upper case: stateless KVA
conversion plug-ins with a C interface.
The kva host library (libkva_host, C and C++ interfaces, pkg-config and
CMake package files) loads the plug-ins and converts streams; kvaconv is
the command built on it.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build/;/build-[^/]*/;/out/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KVA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A host built against 1.x runs with any later 1.y.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# libkva_host.so.1 is in the loader's folders: refresh its cache by trigger.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/triggers ${PROJECT_BINARY_DIR}/deb/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/deb/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The staged .deb tree gets what Debian asks of a package: compressed manual
# pages, a changelog, and the overrides of lintian's guesses (see the script).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/KvaPackageStage.cmake")
set(CPACK_KVA_STAGE_DIR "${CMAKE_CURRENT_LIST_DIR}/deb")
set(CPACK_KVA_RELEASE_DATE "${KVA_RELEASE_DATE}")
set(CPACK_KVA_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_KVA_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_KVA_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/KvaCPackProject.cmake")
include(CPack)
