// broken.cpp - BROKEN, a Unicode map whose entry breaks the conversion
// contract, in the way that the first unit of its input picks:
//   'a'  "output full" without progress (what would hang a careless host)
//   'b'  a status the contract does not have
//   'c'  more units used than it was given
//   'd'  fewer units emitted than used
#include "kva_plugin.h"

namespace {

int16_t KVABreak(const void *input, void *, int16_t inmax, uint16_t, uint16_t *used, uint16_t *emitted,
                 uint16_t *) {
  const unicode first = *static_cast<const unicode *>(input);
  *used = *emitted = 0;
  switch (first) {
  case 'b': return 77;
  case 'c':
    *used = *emitted = static_cast<uint16_t>(inmax + 1);
    return KVA_STATUS_INPUT_LIMIT;
  case 'd':
    *used = 1;
    return KVA_STATUS_OUTPUT_FULL;
  default: return KVA_STATUS_OUTPUT_FULL;
  }
}

} // namespace

KVA_ENTRY int16_t KVAAux(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }

KVA_ENTRY int16_t KVAGetInfo_BROKEN(uint16_t, CONVERT *convert) {
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_UNICODE_MAP;
  convert->func1 = KVABreak;
  convert->auxfn = KVAAux;
  return KVA_STATUS_OK;
}
