// casemap_fast.h compiled as on a target without SSE2: its portable strides
// (two 64-bit words per stride test, scalar lookups), beside the SSE2 form
// that every other file of this build gets. Everything of casemap_fast.h is
// static inline, so this file's copy stays its own.
#undef __SSE2__
#include "casemap_fast.h"

#include "casemap_portable.hpp"
#include "tolower.h"
#include "toupper.h"

namespace kvadiff {
namespace {

int16_t map_portable(const kva_case_tables &t, kva_case_direction dir, const void *input, void *output,
                     int16_t inmax, uint16_t size, uint16_t *used, uint16_t *emitted) {
  return kva_case_map_fast_entry(t.index_1, t.index_2, dir, static_cast<const unicode *>(input),
                                 static_cast<unicode *>(output), inmax, size, used, emitted);
}

}  // namespace

int16_t to_lower_portable(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *) {
  return map_portable(kva_lower_tables, KVA_CASE_ADD, input, output, inmax, size, used, emitted);
}

int16_t to_upper_portable(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *) {
  return map_portable(kva_upper_tables, KVA_CASE_SUBTRACT, input, output, inmax, size, used, emitted);
}

int case_stride_clear_portable(const unicode *s) { return kva_case_stride_clear(s); }

}  // namespace kvadiff
