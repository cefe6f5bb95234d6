// single_fast.hpp - the single-byte converter's fast paths, beside the plain
// loops of single.h.
//
// Shape: a kernel converts only whole strides of 16 units that lie within
// every limit and hold no stop value (a 0 unit or a unit without a mapping)
// and returns how many units it converted; the reference loop then does the
// rest from there and decides every status and count. The entries KVAToUni
// and KVAToByte run the two one after the other (to_uni_fast_entry,
// to_byte_fast_entry).
//
// The plain values ([single-plain] in single.h) are the page's own data, two
// ranges per direction that the generator writes beside its tables, so that
// nothing here belongs to one code page. Units of a stride that are not plain
// go through the tables one by one; a stride with a 0 or an unmapped unit is
// left to the reference loop.
//
// Measured with bench/kva_bench (AMD EPYC, Zen 3; million units per second,
// docs/performance.md has the full table): KVAToUni on the English text, plain
// loop about 1050, this path about 5400; KVAToByte about 775 and 4400. The
// stride test first masked each range with an enable vector (for a code
// page with an empty range); an empty range now takes the other's place,
// which gained about 8%.
//
// Reads. A stride is read only when it lies within min(inmax, size) units,
// and only from an aligned block of its own size (16 bytes for KVAToUni, 32
// for KVAToByte; a head of single units leads up to the first one). When the
// input is a terminated string shorter than min(inmax, size) (the caller's
// guarantee is "a terminated string or at least inmax units"), the stride
// that holds the terminator is read a few bytes beyond it; an aligned block
// never straddles a page, so this cannot fault, as in every vectorised
// strlen. The kernels are therefore exempt from AddressSanitizer's check of
// those loads. (A first form aligned KVAToByte's 32-byte strides to 16 bytes
// only; its second load could cross into an unmapped page after a terminator
// in the first half: the test TerminatedStringAtAPageEnd found it.)
#ifndef KVA_W16_SINGLE_SINGLE_FAST_HPP
#define KVA_W16_SINGLE_SINGLE_FAST_HPP

#include "single.h"

namespace kva::single {

inline constexpr bool in_range(PlainRange r, unsigned v) { return v >= r.first && v <= r.last; }

// Whether the kernels treat v as plain in each direction (the scalar form of
// their stride test, for the tests).
inline constexpr bool plain_to_uni(const FastProps &p, unsigned b) {
  return in_range(p.to_uni[0], b) || in_range(p.to_uni[1], b);
}
inline constexpr bool plain_to_byte(const FastProps &p, unsigned u) {
  return in_range(p.to_byte[0], u) || in_range(p.to_byte[1], u);
}

// The stride tests themselves: bit k set when unit k of the 16 is plain.
unsigned plain_mask_bytes(const FastProps &p, const uint8_t *stride16);
unsigned plain_mask_units(const FastProps &p, const unicode *stride16);

// The kernels: convert at most n units, whole strides only, stopping before
// the first stride that holds a stop value. Return the units converted.
size_t to_uni_fast(const Page &p, const uint8_t *in, unicode *out, size_t n);
size_t to_byte_fast(const Page &p, const unicode *in, uint8_t *out, size_t n);

// The entries' work: the kernel, then the reference loop for the rest.
int16_t to_uni_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                          uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);
int16_t to_byte_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                           uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);

// A page's conversion entries and reference loops as plain functions of the
// BASEFN type: what a module exports (single_module.cpp) and what the tests
// call as a host does.
template <const Page &P> struct Entries {
  static int16_t to_uni(const void *input, void *output, int16_t inmax, uint16_t size,
                        uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_uni_fast_entry(P, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_byte(const void *input, void *output, int16_t inmax, uint16_t size,
                         uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_byte_fast_entry(P, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_uni_plain(const void *input, void *output, int16_t inmax, uint16_t size,
                              uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_uni_reference(P.tables, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_byte_plain(const void *input, void *output, int16_t inmax, uint16_t size,
                               uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_byte_reference(P.tables, input, output, inmax, size, used, emitted, badSize);
  }
};

} // namespace kva::single

#endif // KVA_W16_SINGLE_SINGLE_FAST_HPP
