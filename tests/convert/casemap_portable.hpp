// The case routines with the portable form of their strides, the one that a
// target without SSE2 compiles (casemap_portable.cpp builds it here too), so
// that the differential test runs it against the reference loops.
#pragma once

#include <cstdint>

#include "kva.h"

namespace kvadiff {

int16_t to_lower_portable(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *badSize);
int16_t to_upper_portable(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *badSize);

// The portable stride test: whether the 8 units at s (16-byte aligned) hold
// no 0 unit.
int case_stride_clear_portable(const unicode *s);

}  // namespace kvadiff
