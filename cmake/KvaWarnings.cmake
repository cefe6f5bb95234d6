# kva_warnings(target): the project's warning set, as errors when KVA_WERROR is on.
function(kva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${KVA_WERROR}>:-Werror>)
endfunction()
