// The committed tables, through the static libraries: their shape, the
// shared zero window, the blocks that hold mappings, the deltas of pairs,
// and the routines against their own plain loops.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "case_plugins.hpp"
#include "tolower.h"
#include "toupper.h"

namespace kva_case_test {
namespace {

uint16_t delta(const kva_case_tables &t, unsigned c) {
  return t.index_2[t.index_1[c >> 7] + (c & 0x7F)];
}

struct Shape {
  const char *name;
  const kva_case_tables *tables;
  unsigned most_index_2;               // the packing to reach at least
  std::vector<unsigned> mapping_blocks;  // first code point of each block with a mapping
  int zero_blocks;
};

const Shape kShapes[] = {
    {"CASELO", &kva_lower_tables, 1821,
     {0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0380, 0x0400, 0x0480, 0x0500, 0x1080, 0x1E00,
      0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00},
     495},
    {"CASEHI", &kva_upper_tables, 1992,
     {0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500, 0x0580,
      0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00},
     494},
};

TEST(CaseTables, Shape) {
  for (const Shape &s : kShapes) {
    SCOPED_TRACE(s.name);
    const kva_case_tables &t = *s.tables;
    EXPECT_LE(t.index_2_size, s.most_index_2);
    for (unsigned k = 0; k < 512; ++k) {
      ASSERT_GE(t.index_1[k], 0) << "block " << k;
      ASSERT_LE(t.index_1[k] + 128u, t.index_2_size) << "block " << k;
    }
    EXPECT_EQ(delta(t, 0), 0) << "the terminator maps to itself";

    std::vector<unsigned> mapping;
    std::map<int16_t, int> zero_positions;  // position -> blocks on it
    for (unsigned k = 0; k < 512; ++k) {
      bool any = false;
      for (unsigned i = 0; i < 128; ++i) any |= delta(t, k * 128 + i) != 0;
      if (any)
        mapping.push_back(k * 128);
      else
        ++zero_positions[t.index_1[k]];
    }
    EXPECT_EQ(mapping, s.mapping_blocks);
    ASSERT_EQ(zero_positions.size(), 1u) << "every block without a mapping shares one window";
    EXPECT_EQ(zero_positions.begin()->second, s.zero_blocks);
    for (unsigned first : {0xD800u, 0xDF80u, 0xE000u, 0xF880u, 0xFF80u})
      EXPECT_EQ(t.index_1[first >> 7], zero_positions.begin()->first) << hex_unit(first);
  }
}

// For a pair that the plug-ins undo, both tables hold one delta: the lower
// case minus the upper case, modulo 65536.
TEST(CaseTables, PairsShareTheirDelta) {
  int pairs = 0;
  for (unsigned c = 0; c < 0x10000; ++c) {
    unicode lo = static_cast<unicode>(c + delta(kva_lower_tables, c));
    if (lo == c) continue;
    unicode back = static_cast<unicode>(lo - delta(kva_upper_tables, lo));
    if (back != c) continue;
    ++pairs;
    ASSERT_EQ(delta(kva_lower_tables, c), delta(kva_upper_tables, lo)) << hex_unit(c) << " and " << hex_unit(lo);
  }
  EXPECT_GT(pairs, 600);
  EXPECT_EQ(delta(kva_lower_tables, 0x0041), 0x0020);
  EXPECT_EQ(delta(kva_lower_tables, 0x0178), 0xFF87);
  EXPECT_EQ(delta(kva_upper_tables, 0x00FF), 0xFF87);
  EXPECT_EQ(delta(kva_lower_tables, 0x0130), 0xFF39);
}

// The linked routines agree with the loaded modules on every unit (the
// modules compile the same sources without the build's instrumentation).
TEST(CaseTables, StaticLibrariesMatchTheModules) {
  const UnitMap &lo = loaded_map(caselo());
  const UnitMap &hi = loaded_map(casehi());
  for (unsigned c = 1; c < 0x10000; ++c) {
    unicode in[2] = {static_cast<unicode>(c), 0}, out[2];
    uint16_t used, emitted, bad = 0;
    KVAToLower(in, out, 1, 1, &used, &emitted, &bad);
    ASSERT_EQ(out[0], lo[c]) << hex_unit(c);
    KVAToUpper(in, out, 1, 1, &used, &emitted, &bad);
    ASSERT_EQ(out[0], hi[c]) << hex_unit(c);
  }
}

// Any faster path in KVAToLower and KVAToUpper must agree with the plain
// loop: random strings (with 0 units now and then), every stop offset through
// inmax and size, into a buffer with canaries, and in place.
TEST(CaseTables, RoutinesAgreeWithTheirReferenceLoops) {
  using Fn = int16_t (*)(const void *, void *, int16_t, uint16_t, uint16_t *, uint16_t *, uint16_t *);
  struct Pair {
    const char *name;
    Fn routine, reference;
  };
  const Pair pairs[] = {{"KVAToLower", KVAToLower, KVAToLower_reference},
                        {"KVAToUpper", KVAToUpper, KVAToUpper_reference}};
  std::mt19937 rng(1234);
  const unsigned kLen = 3 * 64;
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.name);
    for (int round = 0; round < 20; ++round) {
      std::vector<unicode> in(kLen + 1);
      for (auto &u : in) {
        unsigned r = rng();
        u = static_cast<unicode>(round % 2 ? r : 0x0020 + r % 0x0600);  // mostly letters, or anything
        if (r % 97 == 0) u = 0;
      }
      in[kLen] = 0;
      for (unsigned stop = 0; stop <= kLen; ++stop) {
        for (int which = 0; which < 2; ++which) {
          int16_t inmax = which ? static_cast<int16_t>(stop) : int16_t{-1};
          uint16_t size = which ? uint16_t{0xFFFF} : static_cast<uint16_t>(stop);
          std::vector<unicode> a(kLen + 2, 0xCAFE), b(kLen + 2, 0xCAFE);
          uint16_t ua = 1, ea = 1, ba = 7, ub = 2, eb = 2, bb = 7;
          int16_t sa = p.routine(in.data(), a.data(), inmax, which ? uint16_t(kLen + 2) : size, &ua, &ea, &ba);
          int16_t sb = p.reference(in.data(), b.data(), inmax, which ? uint16_t(kLen + 2) : size, &ub, &eb, &bb);
          ASSERT_EQ(sa, sb) << "stop " << stop;
          ASSERT_EQ(ua, ub) << "stop " << stop;
          ASSERT_EQ(ea, eb) << "stop " << stop;
          ASSERT_EQ(ba, 7);
          ASSERT_EQ(a, b) << "stop " << stop;
          std::vector<unicode> inplace = in;
          inplace.push_back(0xCAFE);
          uint16_t ui, ei, bi = 7;
          int16_t si = p.routine(inplace.data(), inplace.data(), inmax, which ? uint16_t(kLen + 2) : size, &ui, &ei, &bi);
          ASSERT_EQ(si, sb);
          ASSERT_EQ(ui, ub);
          ASSERT_EQ(0, std::memcmp(inplace.data(), b.data(), eb * sizeof(unicode))) << "in place, stop " << stop;
          ASSERT_EQ(0, std::memcmp(inplace.data() + eb, in.data() + eb, (kLen + 1 - eb) * sizeof(unicode)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kva_case_test
