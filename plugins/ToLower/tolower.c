/*
 * tolower.c - KVAToLower: CASELO's tables and the shared routine, adding.
 */
#include "tolower.h"

#include "tolower_tables.h"
#include "casemap_fast.h"

/* The routines below hand the tables on as bare pointers, which carry no length, so the entry
   count is checked here, at compile time, while index_1 is still an array. */
_Static_assert(sizeof index_1 / sizeof index_1[0] == 512, "index_1 has one entry per block");

const struct kva_case_tables kva_lower_tables = {index_1, index_2, KVA_CASE_INDEX_2_SIZE};

/* badSize is never written, so the caller's word keeps its value whatever the status. */
int16_t KVA_CALL KVAToLower_reference(const void *input, void *output, int16_t inmax,
                                      uint16_t size, uint16_t *used, uint16_t *emitted,
                                      uint16_t *badSize) {
  (void)badSize;
  return kva_case_map_reference(index_1, index_2, KVA_CASE_ADD, (const unicode *)input,
                                (unicode *)output, inmax, size, used, emitted);
}

/* The fast path of casemap_fast.h, then the reference loop for the rest. */
int16_t KVA_CALL KVAToLower(const void *input, void *output, int16_t inmax, uint16_t size,
                            uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  (void)badSize;
  /* Tables and KVA_CASE_ADD must stay the same as in KVAToLower_reference, or a differential test
     would compare two different maps. */
  return kva_case_map_fast_entry(index_1, index_2, KVA_CASE_ADD, (const unicode *)input,
                                 (unicode *)output, inmax, size, used, emitted);
}
