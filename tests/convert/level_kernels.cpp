// One level's kernels for the tests (levels.hpp): built once per level with
// its flags, KVA_KERNEL_NAMESPACE and KVA_LEVEL_FUNCTION (the function that
// hands them out). The code page kernels come from single_fast.cpp, built
// with the same flags beside this file; the case routine's are inline in
// casemap_fast.h and so are this file's own copy.
#include "casemap_fast.h"
#include "levels.hpp"
#include "single_fast.hpp"
#include "tolower.h"
#include "toupper.h"

#ifndef KVA_LEVEL_FUNCTION
#error "KVA_LEVEL_FUNCTION names this level's function of levels.hpp"
#endif
#ifndef KVA_LEVEL_NAME
#error "KVA_LEVEL_NAME is this level's name"
#endif

namespace kvadiff {
namespace {

int16_t map(const kva_case_tables &t, kva_case_direction dir, const void *input, void *output, int16_t inmax,
            uint16_t size, uint16_t *used, uint16_t *emitted) {
  return kva_case_map_fast_entry(t.index_1, t.index_2, dir, static_cast<const unicode *>(input),
                                 static_cast<unicode *>(output), inmax, size, used, emitted);
}

int16_t to_lower(const void *input, void *output, int16_t inmax, uint16_t size, uint16_t *used,
                 uint16_t *emitted, uint16_t *) {
  return map(kva_lower_tables, KVA_CASE_ADD, input, output, inmax, size, used, emitted);
}

int16_t to_upper(const void *input, void *output, int16_t inmax, uint16_t size, uint16_t *used,
                 uint16_t *emitted, uint16_t *) {
  return map(kva_upper_tables, KVA_CASE_SUBTRACT, input, output, inmax, size, used, emitted);
}

int stride_clear(const unicode *s) { return kva_case_stride_clear(s); }

}  // namespace

const Level *KVA_LEVEL_FUNCTION() {
  static const Level level = {KVA_LEVEL_NAME,
                              kva::single::kKernelLevel,
                              KVA_CASE_LEVEL,
                              kva::single::to_uni_fast_entry,
                              kva::single::to_byte_fast_entry,
                              to_lower,
                              to_upper,
                              stride_clear};
  return &level;
}

}  // namespace kvadiff
