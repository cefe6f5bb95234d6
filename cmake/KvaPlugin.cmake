# kva_add_plugin(<target> OUTPUT_NAME <NAME> DEF <file.def> SOURCES <src...>
#                [INCLUDES <dir...>] [DEFINITIONS <def...>]
#                [OUTPUT_DIRECTORY <dir>] [NO_INSTALL])
#
# Builds a Win16 conversion plug-in in the target platform's form: the MODULE
# library <NAME>.so (no "lib" prefix) on ELF platforms, <NAME>.dll on Windows
# (see "Windows" below), placed in the build tree under
# ${KVA_PLUGIN_INSTALL_DIR} (so the build tree has the installed layout) and
# installed there. Test plug-ins give OUTPUT_DIRECTORY and NO_INSTALL; every
# other module is added to the global property KVA_PLUGINS (its targets, in
# the order of definition), so that the platform tests cover every module,
# and each of those targets carries the properties KVA_MODULE_NAME (NAME) and
# KVA_DEF (the .def's absolute path).
#
# The module-definition file is the one source of the module's identity:
#   LIBRARY NAME                          must equal OUTPUT_NAME
#   DESCRIPTION 'text'                    the module description
#   EXPORTS
#     EXPORT = SourceName @ordinal [RESIDENTNAME]
# On ELF platforms cmake/KvaDef.cmake turns it, at build time, into
#   - a linker script of symbol assignments, EXPORT = SourceName;
#   - a version script that makes the EXPORT names global and all else local;
#   - a source that records "MODULE=NAME" and "DESCRIPTION=text" in the
#     read-only section .kva_module (readelf -p .kva_module NAME.so).
# EXPORT must be the upper-case form of SourceName; ordinal 1 is the info
# entry and the only one without RESIDENTNAME.
#
# The source entries must be declared KVA_ENTRY (plugins/common/kva_plugin.h):
# every other symbol is hidden, and an assignment takes the visibility of its
# source symbol, so a hidden entry would give a hidden export. After the link
# the module's dynamic symbols are compared with the .def and the build fails
# on any difference.
#
# The module is freestanding: no C++ runtime, no libc, no start files (hence
# no DT_INIT/DT_FINI/INIT_ARRAY/FINI_ARRAY), no NEEDED entry, no undefined
# symbol. It compiles its sources itself and never carries sanitizer or
# coverage instrumentation, even when CMAKE_<LANG>_FLAGS do (the asan build):
# the cancelling flags come after them on the compile and the link line.
#
# Windows (mingw-w64). The same sources and the same .def give <NAME>.dll:
#   - KvaDef.cmake derives a PE module-definition file: LIBRARY "NAME.dll"
#     and the exports with their ordinals; the Win16 statements stay out (ld
#     rejects EXETYPE, CODE and DATA and reads RESIDENTNAME as an export), and
#     so do the decorations: on 32-bit Windows the entries are __stdcall
#     (KVA_CALL), _KVAToUni@28 in the objects, and --enable-stdcall-fixup
#     binds the undecorated name of the .def to it;
#   - the module section is .kva_mod (an image keeps 8 characters of a
#     section name), and ld drops the .def's DESCRIPTION, so a VERSIONINFO
#     resource records the description (FileDescription), the module name
#     and the marker strings, read from the compiled objects' module sections
#     (the sources are compiled as an object library <target>_objects first);
#   - no C runtime, no entry point (AddressOfEntryPoint 0), no import, not
#     even kernel32, and no time stamp (the DLL is reproducible);
#   - after the link, objdump's export and import tables are compared with
#     the .def, and on 32-bit Windows every export's returns with its
#     parameter bytes (KvaDef.cmake); the build fails on any difference.
include_guard(GLOBAL)
include(KvaIsa)

# The compile options of every module: freestanding, no runtime support, no
# instrumentation.
function(_kva_plugin_compile_options target)
  target_compile_options(${target} PRIVATE
    -ffreestanding
    -fno-sanitize=all
    -fno-stack-protector
    -fno-profile-arcs -fno-test-coverage
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    # GCC turns copy and fill loops into memcpy/memset calls even when
    # freestanding; clang does not once -ffreestanding marks them unavailable.
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-tree-loop-distribute-patterns>
    $<$<COMPILE_LANG_AND_ID:C,GNU>:-fno-tree-loop-distribute-patterns>)
  if(COMMAND kva_warnings)
    kva_warnings(${target})
  endif()
  kva_isa(${target})
endfunction()

function(kva_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 P "NO_INSTALL" "OUTPUT_NAME;DEF;OUTPUT_DIRECTORY"
                        "SOURCES;INCLUDES;DEFINITIONS")
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${KVA_PLUGIN_INSTALL_DIR}")
  endif()
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kva_add_plugin: ${target}: unknown arguments: ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT P_OUTPUT_NAME OR NOT P_DEF OR NOT P_SOURCES)
    message(FATAL_ERROR "kva_add_plugin: ${target}: OUTPUT_NAME, DEF and SOURCES are required")
  endif()
  get_filename_component(def "${P_DEF}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.kva")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KvaDef.cmake")

  if(WIN32)
    _kva_add_plugin_pe()
  else()
    _kva_add_plugin_elf()
  endif()
  set_target_properties(${target} PROPERTIES KVA_MODULE_NAME "${P_OUTPUT_NAME}" KVA_DEF "${def}")

  if(NOT P_NO_INSTALL)
    set_property(GLOBAL APPEND PROPERTY KVA_PLUGINS ${target})
    install(TARGETS ${target} LIBRARY DESTINATION "${KVA_PLUGIN_INSTALL_DIR}")
  endif()
endfunction()

# The parts below run in kva_add_plugin's scope (macros).
macro(_kva_add_plugin_elf)
  add_custom_command(
    OUTPUT "${gen}/exports.ld" "${gen}/exports.map" "${gen}/module_info.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_OUT=${gen}" -P "${script}"
    DEPENDS "${def}" "${script}"
    COMMENT "Deriving the exports of ${P_OUTPUT_NAME} from ${P_DEF}"
    VERBATIM)

  # module_info.cpp comes last so that a plug-in's own data in .kva_module
  # (CPWEST's marker strings) leads the section.
  add_library(${target} MODULE ${P_SOURCES} "${gen}/module_info.cpp")
  target_link_libraries(${target} PRIVATE kva_interface "${gen}/exports.ld")
  if(P_INCLUDES)
    target_include_directories(${target} PRIVATE ${P_INCLUDES})
  endif()
  if(P_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${P_DEFINITIONS})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${P_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${P_OUTPUT_DIRECTORY}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${gen}/exports.ld;${gen}/exports.map")
  _kva_plugin_compile_options(${target})
  target_link_options(${target} PRIVATE
    -nostdlib
    -fno-sanitize=all
    -Wl,--no-undefined
    -Wl,--no-undefined-version
    -Wl,-z,noexecstack
    "-Wl,--version-script=${gen}/exports.map")

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_VERIFY=$<TARGET_FILE:${target}>" "-DKVA_NM=${CMAKE_NM}" -P "${script}"
    VERBATIM)
endmacro()

macro(_kva_add_plugin_pe)
  foreach(tool CMAKE_OBJDUMP CMAKE_OBJCOPY CMAKE_RC_COMPILER)
    if(NOT ${tool})
      message(FATAL_ERROR "kva_add_plugin: ${target}: ${tool} is not set (see cmake/mingw-*.cmake)")
    endif()
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(stdcall ON)
  else()
    set(stdcall OFF)
  endif()
  add_custom_command(
    OUTPUT "${gen}/exports.def" "${gen}/module_info.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_OUT=${gen}" -DKVA_FORMAT=PE -P "${script}"
    DEPENDS "${def}" "${script}"
    COMMENT "Deriving the exports of ${P_OUTPUT_NAME}.dll from ${P_DEF}"
    VERBATIM)

  # module_info.cpp comes last so that a plug-in's own data in .kva_mod
  # (CPWEST's marker strings) leads the section.
  add_library(${target}_objects OBJECT ${P_SOURCES} "${gen}/module_info.cpp")
  target_link_libraries(${target}_objects PRIVATE kva_interface)
  if(P_INCLUDES)
    target_include_directories(${target}_objects PRIVATE ${P_INCLUDES})
  endif()
  if(P_DEFINITIONS)
    target_compile_definitions(${target}_objects PRIVATE ${P_DEFINITIONS})
  endif()
  _kva_plugin_compile_options(${target}_objects)
  if(stdcall)
    # No .eh_frame: nothing unwinds through a DLL without a runtime on
    # 32-bit Windows (x86-64 keeps .pdata, the platform's unwind tables).
    target_compile_options(${target}_objects PRIVATE -fno-asynchronous-unwind-tables)
  endif()

  add_custom_command(
    OUTPUT "${gen}/version.rc"
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_RC=${gen}/version.rc" "-DKVA_OBJECTS=$<TARGET_OBJECTS:${target}_objects>"
            "-DKVA_OBJCOPY=${CMAKE_OBJCOPY}" "-DKVA_VERSION=${PROJECT_VERSION}" -P "${script}"
    DEPENDS "${def}" "${script}" ${target}_objects $<TARGET_OBJECTS:${target}_objects>
    COMMENT "Writing the version resource of ${P_OUTPUT_NAME}.dll"
    VERBATIM)
  add_custom_command(
    OUTPUT "${gen}/version.res.obj"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -i "${gen}/version.rc" -o "${gen}/version.res.obj"
    DEPENDS "${gen}/version.rc"
    VERBATIM)

  add_library(${target} MODULE $<TARGET_OBJECTS:${target}_objects> "${gen}/version.res.obj"
                               "${gen}/exports.def")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".dll"
    OUTPUT_NAME "${P_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${P_OUTPUT_DIRECTORY}")
  target_link_options(${target} PRIVATE
    -nostdlib
    -Wl,--no-undefined
    -Wl,-e,0
    -Wl,--no-insert-timestamp
    $<$<BOOL:${stdcall}>:-Wl,--enable-stdcall-fixup>)

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_VERIFY=$<TARGET_FILE:${target}>" -DKVA_FORMAT=PE
            "-DKVA_OBJDUMP=${CMAKE_OBJDUMP}" "-DKVA_STDCALL=${stdcall}" -P "${script}"
    VERBATIM)
endmacro()
