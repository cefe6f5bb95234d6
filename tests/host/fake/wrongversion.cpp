// wrongversion.cpp - an info entry that claims interface version 2.
#include "kva.h"

extern "C" int16_t KVAAUX(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }
extern "C" int16_t KVAGETINFO_OLD(uint16_t, CONVERT *convert) {
  convert->conv_version = 2;
  convert->type = KVA_TYPE_CODEPAGE;
  convert->auxfn = KVAAUX;
  return 0;
}
