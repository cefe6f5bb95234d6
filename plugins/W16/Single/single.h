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
// [single-kernels] What the kernels (single_fast.hpp) need of a page beside
// its tables, written by the generator into each page's header and checked
// there against toUni, byte by byte:
//
// [single-ranges] Offset ranges: runs of bytes first..last, every one mapped,
// whose units are the byte plus one offset (modulo 65536); so the units
// first+offset .. last+offset map back to the byte minus the offset. A page
// keeps its ASCII (offset 0); 1251 maps 0xC0-0xFF to U+0410-U+044F (offset
// 0x350). At most kMaxRanges; any subset of a page's ranges is as correct,
// fewer only leave more units to the kernels' lookups.
//
// [single-rows] The row kernel: the bytes in 16 rows by their high nibble.
// A linear row r gives byte b the unit high[r] << 8 | ((b + add[r]) & 0xFF);
// every byte of it is mapped, and byte 0 gives unit 0, so row 0 is linear
// only with add and high 0. A table row, row[t], holds the low and the high
// byte of each of its 16 units in lo[t] and hi[t], by low nibble, with 0 for
// a byte without a mapping and for byte 0. So every byte has its unit, and
// unit 0 marks exactly the stops (the terminator and every unmapped byte).
// Rows past count are zero.
//
// [single-unit-rows] Unit rows: the rows of 16 units (by unit >> 4) whose
// mapped units outside the offset ranges weigh most in text (1252's
// typographic punctuation, U+2010-U+203F, is three rows), each with the
// bytes of its 16 units by the unit's low nibble, 0 where a unit has none.
// At most kMaxUnitRows; any subset is as correct.
//
// [single-form] KVAToUni's form at each level above portable (x86-64,
// x86-64-v2, x86-64-v3): Ranges, the offset ranges with the other bytes
// patched from toUni; Lookups, every stride through toUni; Rows, the row
// kernel (x86-64, without byte shuffles, takes Ranges for it). The generator
// picks them by the page's layout, as measured: at x86-64 Ranges where the
// ranges hold most of a page's letters (1252, 1251), Lookups where they hold
// few (1250, 1256); Rows at the levels with shuffles where few rows are
// table rows. Any form is as correct at any level.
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

// [single-ranges]: bytes first..last (first >= 1), units byte + offset.
struct OffsetRange {
  uint8_t first;
  uint8_t last;
  uint16_t offset;
};

inline constexpr unsigned kMaxRanges = 4;

struct OffsetRanges {
  uint8_t count;
  OffsetRange range[kMaxRanges];
};

// [single-rows], in vector-sized rows.
struct RowKernel {
  alignas(16) uint8_t add[16];
  alignas(16) uint8_t high[16];
  uint8_t count;
  uint8_t row[16];
  alignas(16) uint8_t lo[16][16];
  alignas(16) uint8_t hi[16][16];
};

inline constexpr unsigned kMaxUnitRows = 6;

// [single-unit-rows].
struct UnitRows {
  uint8_t count;
  uint16_t row[kMaxUnitRows];
  alignas(16) uint8_t byte[kMaxUnitRows][16];
};

// [single-form].
enum class ToUniForm : uint8_t { Ranges, Lookups, Rows };

inline constexpr unsigned kFormLevels = 3;

// [single-kernels].
struct Kernels {
  OffsetRanges ranges;
  RowKernel rows;
  UnitRows unit_rows;
  ToUniForm to_uni_form[kFormLevels]; // x86-64, x86-64-v2, x86-64-v3
};

// One code page, as the generator writes it.
struct Page {
  uint16_t number; // 1252
  Tables tables;
  Kernels kernels;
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
