# KVA_ISA: the x86-64 level that the conversion plug-ins are built for.
#
#   x86-64     (default) SSE2, what every x86-64 processor has and what a
#              distribution ships; the compiler's own target, no flag added.
#   x86-64-v2  adds SSSE3, SSE4.1, SSE4.2 and POPCNT (processors since about
#              2009): -march=x86-64-v2.
#   x86-64-v3  adds AVX, AVX2, BMI1, BMI2, FMA and MOVBE (since about 2015):
#              -march=x86-64-v3.
#
# The level is chosen here, when the plug-ins are built, and never at run
# time: a plug-in has no writable data to keep a detected processor feature
# in and no initialisation to detect it with, so there is no CPU check, no
# IFUNC and no start-up code at any level. A plug-in built for a level runs
# only on a processor that has it; on an older one its first vector
# instruction faults (SIGILL). The kernels (plugins/W16/Single/single_fast.hpp,
# plugins/ToLower/casemap_fast.h) pick their form from the compiler's
# predefined macros, so the same sources also build without SSE2 (a 32-bit
# target), in their portable form.
#
# kva_isa(<target>) gives a target the level's flags (PRIVATE): the plug-in
# modules (kva_add_plugin), the kernels' static libraries and the benchmark,
# whose limits are built at the same level. kva_isa_flags(<level> <var>)
# gives the flags of any level (the tests build every level's kernels).
include_guard(GLOBAL)

set(KVA_ISA "x86-64" CACHE STRING "x86-64 level of the plug-ins' kernels: x86-64, x86-64-v2 or x86-64-v3")
set_property(CACHE KVA_ISA PROPERTY STRINGS x86-64 x86-64-v2 x86-64-v3)

function(kva_isa_flags level var)
  if(level STREQUAL "x86-64")
    set(flags "")
  elseif(level STREQUAL "x86-64-v2" OR level STREQUAL "x86-64-v3")
    set(flags "-march=${level}")
  else()
    message(FATAL_ERROR "KVA_ISA: ${level}: not a level (x86-64, x86-64-v2 or x86-64-v3)")
  endif()
  set(${var} "${flags}" PARENT_SCOPE)
endfunction()

# Checked once, where this file is first included; the flags are derived
# again wherever they are used (this file's variables are those of the
# folder that included it first).
kva_isa_flags("${KVA_ISA}" _kva_isa_flags)
if(_kva_isa_flags)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("${_kva_isa_flags}" KVA_ISA_FLAGS_OK)
  if(NOT KVA_ISA_FLAGS_OK)
    message(FATAL_ERROR "KVA_ISA=${KVA_ISA}: ${CMAKE_CXX_COMPILER} does not accept ${_kva_isa_flags}"
                        " (the levels above x86-64 need an x86-64 compiler, GCC 11 or clang 12 on)")
  endif()
endif()

function(kva_isa target)
  kva_isa_flags("${KVA_ISA}" flags)
  if(flags)
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()
