// kva_layout.hpp - the CONVERT record's layout, written out once more by
// hand for the header tests: field order, width, and the offsets of the
// packed 32-bit and the natural 64-bit layouts.
#ifndef KVA_TESTS_KVA_LAYOUT_HPP
#define KVA_TESTS_KVA_LAYOUT_HPP

#include <cstddef>

#include "kva.h"

namespace kva::test {

struct FieldLayout {
  const char *name;
  std::size_t width;    // 0: a pointer
  std::size_t off32;    // packed, 4-byte pointers
  std::size_t off64;    // natural alignment, 8-byte pointers
};

inline constexpr FieldLayout kFields[] = {
    {"tag", 4, 0x00, 0},           {"lib_version", 2, 0x04, 4},    {"usageCount", 2, 0x06, 6},
    {"conv_version", 2, 0x08, 8},  {"type", 2, 0x0A, 10},          {"func1", 0, 0x0C, 16},
    {"func2", 0, 0x10, 24},        {"func3", 0, 0x14, 32},         {"auxfn", 0, 0x18, 40},
    {"originalSubUni", 2, 0x1C, 48}, {"originalSubByte", 1, 0x1E, 50}, {"subUni", 2, 0x1F, 52},
    {"subByte", 1, 0x21, 54},      {"noMapByteAction", 2, 0x22, 56}, {"noMapUniAction", 2, 0x24, 58},
    {"scanByteAction", 2, 0x26, 60}, {"scanUniAction", 2, 0x28, 62}, {"noMapByteFunc", 0, 0x2A, 64},
    {"noMapUniFunc", 0, 0x2E, 72}, {"scanByteFunc", 0, 0x32, 80},  {"scanUniFunc", 0, 0x36, 88},
    {"parseByteFunc", 0, 0x3A, 96}, {"parseUniFunc", 0, 0x3E, 104}, {"codepage", 2, 0x42, 112},
    {"dllHandle", 2, 0x44, 114},
};

#define KVA_FIELD(f) {#f, sizeof(CONVERT::f), offsetof(CONVERT, f)}
struct ActualField {
  const char *name;
  std::size_t size;
  std::size_t offset;
};
inline constexpr ActualField kActual[] = {
    KVA_FIELD(tag), KVA_FIELD(lib_version), KVA_FIELD(usageCount), KVA_FIELD(conv_version),
    KVA_FIELD(type), KVA_FIELD(func1), KVA_FIELD(func2), KVA_FIELD(func3), KVA_FIELD(auxfn),
    KVA_FIELD(originalSubUni), KVA_FIELD(originalSubByte), KVA_FIELD(subUni), KVA_FIELD(subByte),
    KVA_FIELD(noMapByteAction), KVA_FIELD(noMapUniAction), KVA_FIELD(scanByteAction),
    KVA_FIELD(scanUniAction), KVA_FIELD(noMapByteFunc), KVA_FIELD(noMapUniFunc),
    KVA_FIELD(scanByteFunc), KVA_FIELD(scanUniFunc), KVA_FIELD(parseByteFunc),
    KVA_FIELD(parseUniFunc), KVA_FIELD(codepage), KVA_FIELD(dllHandle),
};
#undef KVA_FIELD

// Every field at the offset of the layout for this platform's pointers.
constexpr bool layout_matches() {
  if (sizeof(kFields) / sizeof(kFields[0]) != sizeof(kActual) / sizeof(kActual[0])) return false;
  for (std::size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    const std::size_t want_size = kFields[i].width ? kFields[i].width : sizeof(void *);
    const std::size_t want_off = sizeof(void *) == 4 ? kFields[i].off32 : kFields[i].off64;
    if (kActual[i].size != want_size || kActual[i].offset != want_off) return false;
  }
  return sizeof(CONVERT) == (sizeof(void *) == 4 ? 70 : 120);
}

} // namespace kva::test

#endif
