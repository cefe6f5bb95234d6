// The committed code page 1252 tables (page_1252.h, compiled in, not loaded):
// the shipped index_2 layout, and the single-byte loops on tables of a test's
// own, which shows they know no code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "page_1252.h"

namespace kva::test {
namespace {

using kva::single::cp1252::index_1;

std::string hex_units_of(const unicode *u, int n) {
  std::string s;
  char buf[8];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", u[i]);
    s += buf;
  }
  return s;
}
using kva::single::cp1252::index_2;

TEST(Tables, ShippedBlockStarts) {
  for (int h = 0; h < 256; ++h) {
    int want = 431;
    if (h == 0x00) want = 744;
    if (h == 0x01) want = 174;
    if (h == 0x02) want = 489;
    if (h == 0x20) want = 0;
    if (h == 0x21) want = 396;
    EXPECT_EQ(index_1[h], want) << "high byte 0x" << std::hex << h;
  }
}

TEST(Tables, NonZeroBytesOnlyWhereTheBlocksPutThem) {
  // Ranges of index_2 that may hold a byte; all else is 0.
  const struct {
    int first, last;
  } allowed[] = {{19, 58}, {256, 320}, {430, 430}, {687, 687}, {709, 709}, {745, 871}, {904, 999}};
  int nonzero = 0;
  for (int i = 0; i < 1000; ++i) {
    bool inside = false;
    for (auto r : allowed) inside = inside || (r.first <= i && i <= r.last);
    if (index_2[i] != 0) {
      ++nonzero;
      EXPECT_TRUE(inside) << "index_2[" << i << "] = 0x" << std::hex << int(index_2[i]);
    }
  }
  EXPECT_EQ(nonzero, 247);
  EXPECT_NE(index_2[999], 0) << "block 0x00 ends on the last byte (U+00FF)";
}

// A code page of three letters: 0x41 <-> U+0391, 0x42 <-> U+0392, 0xC0 <-> U+00C0.
TEST(Single, LoopsAreGenericOverTheTables) {
  std::vector<unicode> to_uni(256, 0);
  to_uni[0x41] = 0x0391;
  to_uni[0x42] = 0x0392;
  to_uni[0xC0] = 0x00C0;
  std::vector<int16_t> idx1(256, 0); // every block at 0 ...
  idx1[0x03] = 256;                  // ... but Greek's
  std::vector<uint8_t> idx2(512, 0);
  idx2[0xC0] = 0xC0;
  idx2[256 + 0x91] = 0x41;
  idx2[256 + 0x92] = 0x42;
  const kva::single::Tables t{to_uni.data(), idx1.data(), idx2.data()};

  const uint8_t bytes[] = {0x41, 0xC0, 0x42, 0x43, 0};
  unicode units[8] = {};
  uint16_t used = 0, emitted = 0, bad = 0;
  EXPECT_EQ(kva::single::to_uni_reference(t, bytes, units, 10, 8, &used, &emitted, &bad),
            KVA_STATUS_UNMAPPABLE);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(emitted, 3);
  EXPECT_EQ(hex_units_of(units, 3), "0391 00C0 0392");

  uint8_t back[8] = {};
  EXPECT_EQ(kva::single::to_byte_reference(t, units, back, 3, 8, &used, &emitted, &bad),
            KVA_STATUS_INPUT_LIMIT);
  EXPECT_EQ(back[0], 0x41);
  EXPECT_EQ(back[1], 0xC0);
  EXPECT_EQ(back[2], 0x42);
}

} // namespace
} // namespace kva::test
