// single.h - the table-driven single-byte code page converter.
//
// Nothing here belongs to one code page: the unit that binds a code page
// (plugins/cpwest for 1252) defines the three tables declared below, and the
// entries KVAToUni, KVAToByte and KVAAux work on whatever tables are linked.
//
// Table format [single-tables]:
//   toUni[b]        the unit of byte b, 0 where b has no mapping;
//   index_1[h]      start in index_2, in bytes, of the 256-entry block of the
//                   units h*256 .. h*256+255;
//   index_2[...]    the byte of unit u at index_1[u >> 8] + (u & 0xFF),
//                   0 where u has no mapping. Blocks overlap; every high byte
//                   without a mapped unit shares one block of zeros.
// The terminator test comes before any lookup, so entry 0 is never read.
#ifndef KVA_W16_SINGLE_SINGLE_H
#define KVA_W16_SINGLE_SINGLE_H

#include "kva_plugin.h"

namespace kva::single {

extern const unicode toUni[256];
extern const int16_t index_1[256];
extern const uint8_t index_2[];

// A code page's tables, so that tests can run the loops on tables of their
// own; the entries pass the linked ones.
struct Tables {
  const unicode *toUni;
  const int16_t *index_1;
  const uint8_t *index_2;
};

inline constexpr Tables linked_tables{toUni, index_1, index_2};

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
// conv_version, type, func1 (KVAToUni), func2 (KVAToByte), auxfn (KVAAux),
// originalSubUni and originalSubByte, and nothing else.
void fill_info(CONVERT *convert, unicode sub_uni, uint8_t sub_byte);

// The auxiliary answer: 1 to function 1, KVA_STATUS_UNSUPPORTED otherwise.
int16_t aux_answer(uint16_t funcID);

} // namespace kva::single

KVA_ENTRY int16_t KVA_CALL KVAToUni(const void *input, void *output, int16_t inmax,
                                    uint16_t size, uint16_t *used, uint16_t *emitted,
                                    uint16_t *badSize);
KVA_ENTRY int16_t KVA_CALL KVAToByte(const void *input, void *output, int16_t inmax,
                                     uint16_t size, uint16_t *used, uint16_t *emitted,
                                    uint16_t *badSize);
KVA_ENTRY int16_t KVA_CALL KVAAux(uint16_t funcID, void *pdata);

#endif // KVA_W16_SINGLE_SINGLE_H
