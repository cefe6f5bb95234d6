// single.cpp - the single-byte converter's reference loops and the info and
// auxiliary entries' work, for any page.
//
// Built into each code page module (freestanding, no runtime) and into the
// static library of the tests. It calls nothing outside this file.
#include "single.h"

namespace kva::single {
namespace {

// The conversion contract, generic over the unit types; map returns the
// converted unit, 0 when there is none.
template <class In, class Out, class Map>
int16_t convert_reference(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *badSize, Map map) {
  const In *const in0 = static_cast<const In *>(input);
  Out *const out0 = static_cast<Out *>(output);
  const In *in = in0;
  Out *out = out0;
  // 16-bit counts compared with 0 only: a negative inmax is 65536 + inmax.
  uint16_t left = static_cast<uint16_t>(inmax);
  int16_t status;
  for (;;) {
    if (left == 0 || size == 0 || *in == 0) {
      status = left == 0 ? KVA_STATUS_INPUT_LIMIT : *in == 0 ? KVA_STATUS_OK : KVA_STATUS_OUTPUT_FULL;
      break;
    }
    const In unit = *in++;
    --left;
    const Out converted = map(unit);
    if (converted == 0) {
      *badSize = 1;
      status = KVA_STATUS_UNMAPPABLE;
      break;
    }
    // In place (KVAToByte), the unit was read before this store, which lands
    // at or below its address.
    *out++ = converted;
    --size;
  }
  *used = static_cast<uint16_t>(in - in0);
  *emitted = static_cast<uint16_t>(out - out0);
  return status;
}

} // namespace

int16_t to_uni_reference(const Tables &t, const void *input, void *output, int16_t inmax,
                         uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  return convert_reference<uint8_t, unicode>(input, output, inmax, size, used, emitted, badSize,
                                             [&t](uint8_t b) { return lookup_unit(t, b); });
}

int16_t to_byte_reference(const Tables &t, const void *input, void *output, int16_t inmax,
                          uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  return convert_reference<unicode, uint8_t>(input, output, inmax, size, used, emitted, badSize,
                                             [&t](unicode u) { return lookup_byte(t, u); });
}

void fill_info(CONVERT *convert, BASEFN to_uni, BASEFN to_byte, AUXFN aux) {
  convert->conv_version = KVA_CONV_VERSION;
  convert->type = KVA_TYPE_CODEPAGE;
  convert->func1 = to_uni;
  convert->func2 = to_byte;
  convert->auxfn = aux;
  convert->originalSubUni = kSubUni;
  convert->originalSubByte = kSubByte;
}

int16_t aux_answer(uint16_t funcID) { return funcID == 1 ? 1 : KVA_STATUS_UNSUPPORTED; }

} // namespace kva::single
