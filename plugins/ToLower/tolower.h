/*
 * tolower.h - KVAToLower, the mapping routine of CASELO, reached by the host
 * only through the func1 field that KVAGetInfo_MON fills.
 */
#ifndef KVA_TOLOWER_H
#define KVA_TOLOWER_H

#include "casemap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A BASEFN: maps units to lower case (casemap.h has the contract). */
int16_t KVA_CALL KVAToLower(const void *input, void *output, int16_t inmax, uint16_t size,
                            uint16_t *used, uint16_t *emitted, uint16_t *badSize);

/* The same map by the plain loop alone, for differential tests of any
 * faster path in KVAToLower. */
int16_t KVA_CALL KVAToLower_reference(const void *input, void *output, int16_t inmax,
                                      uint16_t size, uint16_t *used, uint16_t *emitted,
                                      uint16_t *badSize);

/* CASELO's index_1 and index_2. */
extern const struct kva_case_tables kva_lower_tables;

#ifdef __cplusplus
}
#endif

#endif /* KVA_TOLOWER_H */
