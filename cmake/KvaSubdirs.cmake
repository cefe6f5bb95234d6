# kva_subdirectories(dir...): add each folder that holds a CMakeLists.txt.
macro(kva_subdirectories)
  foreach(_kva_dir IN ITEMS ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_kva_dir}/CMakeLists.txt")
      add_subdirectory(${_kva_dir})
    endif()
  endforeach()
endmacro()
