/*
 * toupper.h - KVAToUpper, the mapping routine of CASEHI, reached by the host
 * only through the func1 field that KVAGetInfo_UPR fills.
 */
#ifndef KVA_TOUPPER_H
#define KVA_TOUPPER_H

#include "casemap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A BASEFN: maps units to upper case (casemap.h has the contract). */
int16_t KVA_CALL KVAToUpper(const void *input, void *output, int16_t inmax, uint16_t size,
                            uint16_t *used, uint16_t *emitted, uint16_t *badSize);

/* The same map by the plain loop alone, for differential tests of any
 * faster path in KVAToUpper. */
int16_t KVA_CALL KVAToUpper_reference(const void *input, void *output, int16_t inmax,
                                      uint16_t size, uint16_t *used, uint16_t *emitted,
                                      uint16_t *badSize);

/* CASEHI's index_1 and index_2. */
extern const struct kva_case_tables kva_upper_tables;

#ifdef __cplusplus
}
#endif

#endif /* KVA_TOUPPER_H */
