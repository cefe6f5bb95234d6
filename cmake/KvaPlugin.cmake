# kva_add_plugin(<target> OUTPUT_NAME <NAME> DEF <file.def> SOURCES <src...>
#                [INCLUDES <dir...>] [OUTPUT_DIRECTORY <dir>] [NO_INSTALL])
#
# Builds the Linux form of a Win16 conversion plug-in: the MODULE library
# <NAME>.so (no "lib" prefix), placed in the build tree under
# ${KVA_PLUGIN_INSTALL_DIR} (so the build tree has the installed layout) and
# installed there. Test plug-ins give OUTPUT_DIRECTORY and NO_INSTALL.
#
# The module-definition file is the one source of the module's identity:
#   LIBRARY NAME                          must equal OUTPUT_NAME
#   DESCRIPTION 'text'                    the module description
#   EXPORTS
#     EXPORT = SourceName @ordinal [RESIDENTNAME]
# At build time cmake/KvaDef.cmake turns it into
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
include_guard(GLOBAL)
include(KvaIsa)

function(kva_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 P "NO_INSTALL" "OUTPUT_NAME;DEF;OUTPUT_DIRECTORY"
                        "SOURCES;INCLUDES")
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
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${P_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${P_OUTPUT_DIRECTORY}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${gen}/exports.ld;${gen}/exports.map")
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
  target_link_options(${target} PRIVATE
    -nostdlib
    -fno-sanitize=all
    -Wl,--no-undefined
    -Wl,--no-undefined-version
    -Wl,-z,noexecstack
    "-Wl,--version-script=${gen}/exports.map")
  if(COMMAND kva_warnings)
    kva_warnings(${target})
  endif()
  kva_isa(${target})

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DKVA_DEF=${def}" "-DKVA_MODULE=${P_OUTPUT_NAME}"
            "-DKVA_VERIFY=$<TARGET_FILE:${target}>" "-DKVA_NM=${CMAKE_NM}" -P "${script}"
    VERBATIM)

  if(NOT P_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION "${KVA_PLUGIN_INSTALL_DIR}")
  endif()
endfunction()
