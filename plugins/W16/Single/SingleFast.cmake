# kva_single_fast_props(<library> <tables.cpp>)
#
# Derives a code page's fast-path properties (single_fast.hpp, [single-plain])
# from its tables at build time: builds single_props with the tables, runs it,
# and makes <library>, a static PIC library of the generated source, whose
# KVA_MODULE_SOURCES property names that source for the code page's module.
# The code page's library links it after kva_single, which refers to it.
include_guard(GLOBAL)

function(kva_single_fast_props library tables)
  set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  get_filename_component(tables "${tables}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(stem "${tables}" NAME_WE)
  set(tool ${stem}_props)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}_fast.cpp")
  if(CMAKE_CROSSCOMPILING)
    # The tool runs on the build machine, so its compiler builds it.
    set(common "${PROJECT_SOURCE_DIR}/plugins/common")
    set(tool_path "${CMAKE_CURRENT_BINARY_DIR}/${tool}")
    add_custom_command(OUTPUT "${tool_path}"
      COMMAND ${KVA_HOST_CXX} -std=c++20 -O1 "-I${dir}" "-I${common}"
              "${dir}/single_props.cpp" "${tables}" -o "${tool_path}"
      DEPENDS "${dir}/single_props.cpp" "${tables}" "${dir}/single_fast.hpp" "${dir}/single.h"
              "${common}/kva.h" "${common}/kva_plugin.h"
      COMMENT "Building ${tool} for the build machine"
      VERBATIM)
  else()
    add_executable(${tool} "${dir}/single_props.cpp" "${tables}")
    target_include_directories(${tool} PRIVATE "${dir}")
    target_link_libraries(${tool} PRIVATE kva_interface)
    set(tool_path ${tool})
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${tool_path} "${out}"
    DEPENDS ${tool_path}
    COMMENT "Deriving the fast-path properties of ${stem}"
    VERBATIM)
  add_library(${library} STATIC "${out}")
  target_include_directories(${library} PUBLIC "${dir}")
  target_link_libraries(${library} PUBLIC kva_interface)
  set_target_properties(${library} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    KVA_MODULE_SOURCES "${out}")
  if(COMMAND kva_warnings)
    if(TARGET ${tool})
      kva_warnings(${tool})
    endif()
    kva_warnings(${library})
  endif()
endfunction()
