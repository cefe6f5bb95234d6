/*
 * caselo.c - CASELO's info and auxiliary entries. The mapping routine,
 * KVAToLower, has no export: the host reaches it through func1.
 */
#include "kva_plugin.h"
#include "tolower.h"

KVA_ENTRY int16_t KVA_CALL KVAAux(uint16_t funcID, void *pdata);
KVA_ENTRY int16_t KVA_CALL KVAGetInfo_MON(uint16_t lib_version, CONVERT *convert);

/* CASELO offers no auxiliary function; pdata is never touched. */
int16_t KVA_CALL KVAAux(uint16_t funcID, void *pdata) {
  (void)funcID;
  (void)pdata;
  return KVA_STATUS_UNSUPPORTED;
}

/* Writes these four fields, in the record's order, and no other. */
int16_t KVA_CALL KVAGetInfo_MON(uint16_t lib_version, CONVERT *convert) {
  (void)lib_version;
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_UNICODE_MAP;
  convert->func1 = KVAToLower;
  convert->auxfn = KVAAux;
  return KVA_STATUS_OK;
}
