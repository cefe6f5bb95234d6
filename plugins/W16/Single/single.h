// single.h - the table-driven single-byte code page converter.
//
// Nothing here belongs to one code page: a page is data, a Page below, which
// gen/make_pages.py writes for each page of its list into
// plugins/<module>/page_<N>.h; each module binds its own (single_module.cpp),
// and the loops and entries work on whatever page they are given.
//
// Table format [single-tables]:
//   toUni[b]        the unit of byte b, 0 where b has no mapping;
//   index_1[h]      start in index_2, in bytes, of the 256-entry block of the
//                   units h*256 .. h*256+255;
//   index_2[...]    the byte of unit u at index_1[u >> 8] + (u & 0xFF),
//                   0 where u has no mapping. Blocks overlap; every high byte
//                   without a mapped unit shares one block of zeros.
// The terminator test comes before any lookup, so entry 0 is never read.
//
// [single-plain] A plain value is one that the page maps to the same value:
// toUni[b] == b for a byte, lookup_byte(u) == u for a unit. Pages keep most
// of ASCII and often a part of the upper half plain, so the fast paths
// (single_fast.hpp) copy strides of plain units; the generator gives each
// direction's two longest runs of plain values among 1..255, the earlier one
// first. Any pair of ranges that holds plain values only is correct: fewer
// plain values only make the fast path slower.
//
// A kernel that needs more of a page (say, the ranges that a page maps with a
// constant offset) adds a field to Page and the generator writes it for every
// page; the entries pass the whole Page to the kernels.
#ifndef KVA_W16_SINGLE_SINGLE_H
#define KVA_W16_SINGLE_SINGLE_H

#include "kva_plugin.h"

namespace kva::single {

// A page's three tables [single-tables].
struct Tables {
  const unicode *toUni;
  const int16_t *index_1;
  const uint8_t *index_2;
};

// Byte values first..last (inclusive); empty when first > last. first >= 1.
struct PlainRange {
  uint8_t first;
  uint8_t last;
};

// [single-plain], for each direction.
struct FastProps {
  PlainRange to_uni[2];
  PlainRange to_byte[2];
};

// One code page, as the generator writes it.
struct Page {
  uint16_t number; // 1252
  Tables tables;
  FastProps fast;
};

// A module's marker strings: NUL-terminated texts, one after the other.
template <unsigned N> struct Markers {
  char text[N];
};

// The substitutes that every code page module offers its host.
inline constexpr unicode kSubUni = 0xFFFD; // U+FFFD REPLACEMENT CHARACTER
inline constexpr uint8_t kSubByte = 0x03;  // a control byte, neither '?' nor SUB

// The unit of byte b, or 0.
inline unicode lookup_unit(const Tables &t, uint8_t b) { return t.toUni[b]; }

// The byte of unit u, or 0.
inline uint8_t lookup_byte(const Tables &t, unicode u) {
  return t.index_2[t.index_1[u >> 8] + (u & 0xFF)];
}

// The plain conversion loops, one unit at a time: the conversion contract of
// kva.h step by step. The entries' fast paths (single_fast.hpp) take whole
// strides before these and leave every status and count to them.
int16_t to_uni_reference(const Tables &t, const void *input, void *output, int16_t inmax,
                         uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);
int16_t to_byte_reference(const Tables &t, const void *input, void *output, int16_t inmax,
                          uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);

// The info entry's work for a code page converter: stores, in record order,
// conv_version, type, func1 (the module's KVAToUni), func2 (its KVAToByte),
// auxfn (its KVAAux), originalSubUni and originalSubByte, and nothing else.
void fill_info(CONVERT *convert, BASEFN to_uni, BASEFN to_byte, AUXFN aux);

// The auxiliary answer: 1 to function 1, KVA_STATUS_UNSUPPORTED otherwise.
int16_t aux_answer(uint16_t funcID);

} // namespace kva::single

#endif // KVA_W16_SINGLE_SINGLE_H
