# cmake -DWHAT=programs -DVERSION=<v> -DHVRDUMP=<exe> -DKVACONV=<exe> -DZUTHVR=<exe>
#       -DFILES=<version.h;kva.pc;...> -P version_check.cmake
# cmake -DWHAT=manual_pages -DVERSION=<v> -DDATE=<yyyy-mm-dd> -DSOURCE=<footer>
#       -DPAGES=<page.1;...> -P version_check.cmake
#
# The project's version wherever the kit shows it: the programs' --version
# (and zuthvr's usage text, whose version is typed in it), the generated
# files, and the .TH line of every manual page, with the release date and
# the one footer.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    string(APPEND failures "\n  ${what}: got \"${got}\", want \"${want}\"")
  endif()
endmacro()

if(WHAT STREQUAL "programs")
  foreach(program HVRDUMP KVACONV)
    execute_process(COMMAND "${${program}}" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    string(TOLOWER "${program}" name)
    expect("${name} --version" "${rc}: ${out}" "0: ${name} ${VERSION}\n")
  endforeach()
  execute_process(COMMAND "${ZUTHVR}" -h OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  string(REGEX MATCH "^ZUTHVR Ver [0-9.]+\\. " usage "${out}")
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
  expect("zuthvr -h" "${rc}: ${usage}" "0: ZUTHVR Ver ${major_minor}. ")
  foreach(file IN LISTS FILES)
    file(READ "${file}" text)
    get_filename_component(name "${file}" NAME)
    if(name STREQUAL "version.h")
      string(REGEX MATCH "#define KVA_VERSION \"[^\"]*\"" line "${text}")
      expect("${name}" "${line}" "#define KVA_VERSION \"${VERSION}\"")
    else()
      string(REGEX MATCH "\nVersion: [^\n]*" line "${text}")
      expect("${name}" "${line}" "\nVersion: ${VERSION}")
    endif()
  endforeach()
elseif(WHAT STREQUAL "manual_pages")
  foreach(page IN LISTS PAGES)
    file(STRINGS "${page}" th REGEX "^\\.TH " LIMIT_COUNT 1)
    get_filename_component(name "${page}" NAME_WE)
    string(TOUPPER "${name}" title)
    expect("${page}" "${th}" ".TH ${title} 1 \"${DATE}\" \"${SOURCE}\" \"User Commands\"")
  endforeach()
else()
  message(FATAL_ERROR "WHAT: programs or manual_pages")
endif()

if(failures)
  message(FATAL_ERROR "the version ${VERSION} is not everywhere:${failures}")
endif()
