# kva_warnings(target): the project's warning set, as errors when KVA_WERROR is on.
function(kva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${KVA_WERROR}>:-Werror>
    # GCC 12 reports -Wrestrict on std::string concatenation inlined at -O2
    # and above, a false positive of its own headers (fixed in GCC 13).
    $<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()
