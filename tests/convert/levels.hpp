// The kernels of every instruction-set level in one program: level_kernels.cpp
// is built once per level (tests/convert/CMakeLists.txt), each copy with the
// level's compiler flags and the kernels in a namespace of their own, and
// hands out its entries here. The modules are built for one level each
// (KVA_ISA); the tests run every level that this processor can run against
// the same reference loops.
#pragma once

#include <cstdint>
#include <vector>

#include "kva.h"
#include "single.h"

namespace kvadiff {

using PageEntry = int16_t (*)(const kva::single::Page &, const void *, void *, int16_t, uint16_t, uint16_t *,
                              uint16_t *, uint16_t *);

struct Level {
  const char *name;   // "portable", "x86-64", "x86-64-v2", "x86-64-v3", or "built"
  unsigned level;     // the kernels' level as compiled (KVA_KERNEL_LEVEL)
  unsigned case_level;  // the case routine's (KVA_CASE_LEVEL)
  PageEntry to_uni, to_byte;
  BASEFN to_lower, to_upper;
  int (*case_stride_clear)(const unicode *);  // the case kernels' stride test
};

// Each copy of level_kernels.cpp; a copy whose flags this build's compiler
// target cannot take (no x86) is not built and gives null.
const Level *level_portable();
const Level *level_x86_64();
const Level *level_x86_64_v2();
const Level *level_x86_64_v3();

// Whether this processor runs kernels of that level.
bool runs(unsigned level);

// The levels that this processor runs, each once (a level whose flags gave
// a lower one, as -mno-sse2 does, counts as that one).
std::vector<const Level *> runnable_levels();

}  // namespace kvadiff
