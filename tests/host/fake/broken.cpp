// broken.cpp - a Unicode map whose entry breaks the conversion contract in
// the way that would hang a careless host: "output full" without progress.
#include "kva.h"

extern "C" {
static int16_t stuck(const void *, void *, int16_t, uint16_t, uint16_t *used, uint16_t *emitted,
                     uint16_t *) {
  *used = *emitted = 0;
  return KVA_STATUS_OUTPUT_FULL;
}
int16_t KVAAUX(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }
int16_t KVAGETINFO_BROKEN(uint16_t, CONVERT *convert) {
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_UNICODE_MAP;
  convert->func1 = stuck;
  convert->auxfn = KVAAUX;
  return 0;
}
}
