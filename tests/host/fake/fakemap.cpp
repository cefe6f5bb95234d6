// fakemap.cpp - FAKEMAP, a KVA_TYPE_UNICODE_MAP plug-in of the tests: a-z
// to A-Z, every other unit (surrogates included) unchanged, by the
// conversion contract of kva.h.
#include "kva_plugin.h"

namespace {

int16_t KVAToUpperAscii(const void *input, void *output, int16_t inmax, uint16_t size,
                        uint16_t *used, uint16_t *emitted, uint16_t * /*badSize*/) {
  const auto *in = static_cast<const unicode *>(input);
  auto *out = static_cast<unicode *>(output);
  auto left = static_cast<uint16_t>(inmax);
  uint16_t n = 0;
  while (left != 0 && size != 0 && in[n] != 0) {
    const unicode u = in[n];
    out[n] = u >= 'a' && u <= 'z' ? static_cast<unicode>(u - 0x20) : u;
    ++n;
    --left;
    --size;
  }
  *used = *emitted = n;
  return left == 0 ? KVA_STATUS_INPUT_LIMIT : in[n] == 0 ? KVA_STATUS_OK : KVA_STATUS_OUTPUT_FULL;
}

} // namespace

KVA_ENTRY int16_t KVAAux(uint16_t, void *) { return KVA_STATUS_UNSUPPORTED; }

KVA_ENTRY int16_t KVAGetInfo_FAKE(uint16_t, CONVERT *convert) {
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_UNICODE_MAP;
  convert->func1 = KVAToUpperAscii;
  convert->auxfn = KVAAux;
  return KVA_STATUS_OK;
}
