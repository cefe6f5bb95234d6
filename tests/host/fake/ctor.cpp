// ctor.cpp - CTOR, a plug-in in every other way that has a constructor
// (DT_INIT_ARRAY): the host must refuse it unloaded. Freestanding, the
// constructor can only write its own data; were it ever run, the
// conversion entry would report it by its status.
#include "kva_plugin.h"

namespace {

int16_t constructed = 0;

__attribute__((constructor)) void construct() { constructed = 1; }

int16_t KVAReportConstructor(const void *, void *, int16_t, uint16_t, uint16_t *used, uint16_t *emitted,
                             uint16_t *) {
  *used = *emitted = 0;
  return constructed ? KVA_STATUS_UNSUPPORTED : KVA_STATUS_OK;
}

} // namespace

KVA_ENTRY int16_t KVAAux(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }

KVA_ENTRY int16_t KVAGetInfo_CTOR(uint16_t, CONVERT *convert) {
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_UNICODE_MAP;
  convert->func1 = KVAReportConstructor;
  convert->auxfn = KVAAux;
  return KVA_STATUS_OK;
}
