// wrongversion.cpp - OLD, an info entry that claims interface version 2.
#include "kva_plugin.h"

KVA_ENTRY int16_t KVAAux(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }

KVA_ENTRY int16_t KVAGetInfo_OLD(uint16_t, CONVERT *convert) {
  convert->conv_version = 2;
  convert->type = KVA_TYPE_CODEPAGE;
  convert->auxfn = KVAAux;
  return KVA_STATUS_OK;
}
