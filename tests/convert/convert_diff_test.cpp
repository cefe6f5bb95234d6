// The fast conversion entries against their reference loops, for both
// directions of every code page of the build (also with other kernel data
// than the page's own) and for the case routines, at every level of the
// kernels that this processor runs and as built (levels.hpp): every single
// unit, every stop (terminator, unmappable unit, inmax, size) at every
// position of three strides and at every alignment, random strings, in
// place, limits at a guard page; and each page's kernel data against its
// tables for every value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "convert_diff.hpp"
#include "guarded.hpp"
#include "single_fast.hpp"

namespace {

using kvadiff::Call;
using kvadiff::Entry;

bool is_single(const Entry &e) { return e.page != nullptr; }

// Whether byte b lies in one of the page's offset ranges.
bool in_ranges(const kva::single::Kernels &k, unsigned b) {
  for (unsigned r = 0; r < k.ranges.count; ++r)
    if (b >= k.ranges.range[r].first && b <= k.ranges.range[r].last) return true;
  return false;
}

// Whether unit u lies in one of the ranges shifted to their units.
bool in_unit_ranges(const kva::single::Kernels &k, unsigned u) {
  for (unsigned r = 0; r < k.ranges.count; ++r) {
    const kva::single::OffsetRange &x = k.ranges.range[r];
    if (((u - x.first - x.offset) & 0xFFFF) <= static_cast<unsigned>(x.last - x.first)) return true;
  }
  return false;
}

// Whether unit u of entry e's input converts (0 is not a unit here).
bool mapped(const Entry &e, uint32_t u) {
  if (!is_single(e)) return true;
  const auto &t = e.page->tables;
  if (e.kind == kvadiff::Kind::ToUni) return kva::single::lookup_unit(t, static_cast<uint8_t>(u)) != 0;
  return kva::single::lookup_byte(t, static_cast<unicode>(u)) != 0;
}

// The input values of an entry in three classes, from its tables: plain
// (in an offset range; ASCII for the case routines), other mapped values,
// unmapped values.
struct Classes {
  std::vector<uint32_t> plain, other, unmapped;
};

Classes classes_of(const Entry &e) {
  Classes c;
  const uint32_t top = e.in_unit == 1 ? 0xFF : 0xFFFF;
  for (uint32_t u = 1; u <= top; ++u) {
    if (!mapped(e, u)) {
      c.unmapped.push_back(u);
    } else if ((e.kind == kvadiff::Kind::ToUni && in_ranges(e.page->kernels, u)) ||
               (e.kind == kvadiff::Kind::ToByte && in_unit_ranges(e.page->kernels, u)) ||
               (!is_single(e) && u < 0x80)) {
      c.plain.push_back(u);
    } else {
      c.other.push_back(u);
    }
  }
  return c;
}

// Mostly plain units, now and then another mapped one: a stride of the fast
// path and the units it must patch.
std::vector<uint32_t> random_units(const Classes &c, std::mt19937 &rng, std::size_t n, int other_in) {
  std::vector<uint32_t> v(n);
  for (auto &u : v) {
    const auto &pool = (c.other.empty() || (!c.plain.empty() && rng() % other_in != 0)) ? c.plain : c.other;
    u = pool[rng() % pool.size()];
  }
  return v;
}

class ConvertDiff : public ::testing::TestWithParam<Entry> {};

TEST_P(ConvertDiff, EveryUnitAlone) {
  const Entry &e = GetParam();
  const uint32_t top = e.in_unit == 1 ? 0xFF : 0xFFFF;
  for (uint32_t u = 0; u <= top; ++u) {
    for (std::size_t align : {std::size_t{0}, std::size_t{1}}) {
      Call c{{u, 0}, align, 2, 2, false};
      const std::string diff = kvadiff::compare(e, c);
      ASSERT_EQ(diff, "");
    }
  }
}

// A 16-unit run of one value, at every alignment: the whole stride is that
// unit, so the stride test decides alone.
void every_unit_as_a_stride(const Entry &e) {
  const uint32_t top = e.in_unit == 1 ? 0xFF : 0xFFFF;
  const std::size_t aligns = 16 / e.in_unit;
  for (uint32_t u = 1; u <= top; ++u) {
    Call c{std::vector<uint32_t>(33, u), u % aligns, 40, 40, false};
    c.input.push_back(0);
    const std::string diff = kvadiff::compare(e, c);
    ASSERT_EQ(diff, "");
  }
}

// Every stop at every position of three strides and beyond, at every
// alignment: the terminator, an unmappable unit, inmax and size.
void every_stop_at_every_position_and_alignment(const Entry &e) {
  const Classes cls = classes_of(e);
  std::mt19937 rng(1);
  const std::size_t aligns = 16 / e.in_unit;
  const std::size_t span = 3 * 16 + 5;
  for (std::size_t align = 0; align < aligns; ++align) {
    for (std::size_t k = 0; k <= span; ++k) {
      std::vector<uint32_t> text = random_units(cls, rng, span + 1, 9);
      text.push_back(0);
      const auto n = static_cast<int16_t>(text.size());
      // The terminator at k.
      Call t{text, align, n, static_cast<uint16_t>(n), false};
      t.input[k] = 0;
      ASSERT_EQ(kvadiff::compare(e, t), "");
      // Negative inmax: runs to the terminator.
      t.inmax = -1;
      ASSERT_EQ(kvadiff::compare(e, t), "");
      // An unmappable unit at k.
      if (!cls.unmapped.empty()) {
        Call m{text, align, n, static_cast<uint16_t>(n), false};
        m.input[k] = cls.unmapped[rng() % cls.unmapped.size()];
        ASSERT_EQ(kvadiff::compare(e, m), "");
      }
      // inmax k, the rest present; size k; both k.
      Call i{text, align, static_cast<int16_t>(k), static_cast<uint16_t>(n), false};
      ASSERT_EQ(kvadiff::compare(e, i), "");
      Call s{text, align, n, static_cast<uint16_t>(k), false};
      ASSERT_EQ(kvadiff::compare(e, s), "");
      s.inmax = -1;
      ASSERT_EQ(kvadiff::compare(e, s), "");
      Call b{text, align, static_cast<int16_t>(k), static_cast<uint16_t>(k), false};
      ASSERT_EQ(kvadiff::compare(e, b), "");
      if (e.in_place) {
        for (Call *c : {&t, &i, &s}) {
          c->in_place = true;
          ASSERT_EQ(kvadiff::compare(e, *c), "");
        }
      }
    }
  }
}

// Random strings of every class of unit, random limits, random alignment.
void random_calls(const Entry &e) {
  const Classes cls = classes_of(e);
  std::mt19937 rng(7);
  const std::size_t aligns = 16 / e.in_unit;
  const uint32_t top = e.in_unit == 1 ? 0xFF : 0xFFFF;
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t len = rng() % 200;
    std::vector<uint32_t> text = random_units(cls, rng, len, 1 + static_cast<int>(rng() % 20));
    // Rarely any value at all, a 0 included, or an unmappable unit.
    for (auto &u : text) {
      if (rng() % 97 == 0) u = rng() % (top + 1);
      if (!cls.unmapped.empty() && rng() % 211 == 0) u = cls.unmapped[rng() % cls.unmapped.size()];
    }
    text.push_back(0);
    Call c{text, rng() % aligns, 0, 0, false};
    switch (rng() % 4) {
      case 0: c.inmax = -1; break;
      case 1: c.inmax = static_cast<int16_t>(-static_cast<int>(rng() % 1000) - 1); break;
      default: c.inmax = static_cast<int16_t>(rng() % (len + 2)); break;
    }
    c.size = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % (len + 2) : len + 1);
    c.in_place = e.in_place && rng() % 3 == 0;
    if (c.in_place) c.size = static_cast<uint16_t>(std::min<std::size_t>(c.size, text.size()));
    ASSERT_EQ(kvadiff::compare(e, c), "") << "trial " << trial;
  }
}

// Long calls: the 16-bit counts at their largest (inmax -1 runs 65535 units).
TEST_P(ConvertDiff, LongCalls) {
  const Entry &e = GetParam();
  const Classes cls = classes_of(e);
  std::mt19937 rng(3);
  for (std::size_t len : {std::size_t{32767}, std::size_t{40000}, std::size_t{65534}, std::size_t{65535},
                          std::size_t{65536}}) {
    std::vector<uint32_t> text = random_units(cls, rng, len, 30);
    text.push_back(0);
    for (uint16_t size : {uint16_t{65535}, static_cast<uint16_t>(len - 5)}) {
      Call c{text, 3, -1, size, false};
      ASSERT_EQ(kvadiff::compare(e, c), "") << "len " << len << " size " << size;
      c.inmax = 32767;
      ASSERT_EQ(kvadiff::compare(e, c), "") << "len " << len << " size " << size;
    }
  }
}

TEST_P(ConvertDiff, EveryUnitAsAStride) { every_unit_as_a_stride(GetParam()); }
TEST_P(ConvertDiff, EveryStopAtEveryPositionAndAlignment) { every_stop_at_every_position_and_alignment(GetParam()); }
TEST_P(ConvertDiff, RandomCalls) { random_calls(GetParam()); }

std::string entry_name(const ::testing::TestParamInfo<Entry> &i) { return kvadiff::test_name(i.param.name); }

INSTANTIATE_TEST_SUITE_P(Pages, ConvertDiff, ::testing::ValuesIn(kvadiff::page_entries()), entry_name);
INSTANTIATE_TEST_SUITE_P(Entries, ConvertDiff, ::testing::ValuesIn(kvadiff::case_entries()), entry_name);

// Every page with other kernel data than its own (kvadiff::kVariants): the
// tests where the kernels' data decide.
class ConvertDiffVariant : public ::testing::TestWithParam<Entry> {};
TEST_P(ConvertDiffVariant, EveryUnitAsAStride) { every_unit_as_a_stride(GetParam()); }
TEST_P(ConvertDiffVariant, EveryStopAtEveryPositionAndAlignment) {
  every_stop_at_every_position_and_alignment(GetParam());
}
TEST_P(ConvertDiffVariant, RandomCalls) { random_calls(GetParam()); }
INSTANTIATE_TEST_SUITE_P(KernelVariants, ConvertDiffVariant, ::testing::ValuesIn(kvadiff::variant_entries()),
                         entry_name);

// ---- limits at a guard page ------------------------------------------------

// A page whose end abuts an inaccessible one: whatever is placed to end at
// the boundary faults when read or written one byte further.
struct GuardedPages {
  kva::test::Guarded mem{static_cast<std::size_t>(sysconf(_SC_PAGESIZE))};
  bool ok() { return mem.data() != nullptr; }
  uint8_t *end() { return mem.end(); }
};

// inmax units that end at the guard page, no terminator; and size units of
// output that end at it: the entry must read and write nothing further.
TEST_P(ConvertDiff, NothingBeyondInmaxOrSize) {
  const Entry &e = GetParam();
  const Classes cls = classes_of(e);
  GuardedPages in_pages, out_pages;
  ASSERT_TRUE(in_pages.ok() && out_pages.ok());
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 70; ++n) {
    std::vector<uint32_t> text = random_units(cls, rng, n, 7);
    uint8_t *in = in_pages.end() - n * e.in_unit;
    for (std::size_t k = 0; k < n; ++k) {
      if (e.in_unit == 1) {
        in[k] = static_cast<uint8_t>(text[k]);
      } else {
        const auto u = static_cast<uint16_t>(text[k]);
        std::memcpy(in + 2 * k, &u, 2);
      }
    }
    uint8_t *out = out_pages.end() - n * e.out_unit;
    uint16_t used = 0, emitted = 0, bad = 0;
    const int16_t status = kvadiff::call(e, true, in, out, static_cast<int16_t>(n), static_cast<uint16_t>(n),
                                         &used, &emitted, &bad);
    EXPECT_EQ(status, KVA_STATUS_INPUT_LIMIT) << e.name << " n " << n;
    EXPECT_EQ(used, n);
    EXPECT_EQ(emitted, n);
  }
}

// A terminated string whose terminator is the last unit before the guard
// page, with inmax far beyond it (-1 or 32767): the strides' aligned loads
// must stay within the page.
TEST_P(ConvertDiff, TerminatedStringAtAPageEnd) {
  const Entry &e = GetParam();
  const Classes cls = classes_of(e);
  GuardedPages in_pages;
  ASSERT_TRUE(in_pages.ok());
  std::vector<uint8_t> out((80 + 16) * e.out_unit);
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 70; ++n) {
    std::vector<uint32_t> text = random_units(cls, rng, n, 7);
    text.push_back(0);
    uint8_t *in = in_pages.end() - text.size() * e.in_unit;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (e.in_unit == 1) {
        in[k] = static_cast<uint8_t>(text[k]);
      } else {
        const auto u = static_cast<uint16_t>(text[k]);
        std::memcpy(in + 2 * k, &u, 2);
      }
    }
    for (int16_t inmax : {int16_t{-1}, int16_t{32767}}) {
      uint16_t used = 0, emitted = 0, bad = 0;
      const int16_t status = kvadiff::call(e, true, in, out.data(), inmax, 80, &used, &emitted, &bad);
      EXPECT_EQ(status, KVA_STATUS_OK) << e.name << " n " << n << " inmax " << inmax;
      EXPECT_EQ(used, n);
      EXPECT_EQ(emitted, n);
    }
  }
}

// Every page with its own kernel data and with each variant.
std::vector<const kva::single::Page *> pages_and_variants() {
  std::vector<const kva::single::Page *> v;
  for (const kva::single::ListedPage &p : kva::single::kPages) v.push_back(p.page);
  for (const kva::single::Page &p : kvadiff::variant_pages()) v.push_back(&p);
  return v;
}

std::string page_name(const kva::single::Page &p) {
  return "code page " + std::to_string(p.number);
}

// The terminator is a stop of its own, not only a byte without a mapping:
// with tables that give byte 0 a unit (never looked up), the fast entry must
// still stop at it, at every level.
TEST(ConvertSingleTables, TerminatorStopsWhateverEntryZeroHolds) {
  for (const kvadiff::Level *level : kvadiff::levels()) {
    for (const kva::single::ListedPage &listed : kva::single::kPages) {
      SCOPED_TRACE(std::string(listed.module) + " " + level->name);
      const kva::single::Page &page = *listed.page;
      unicode to_uni[256];
      std::memcpy(to_uni, page.tables.toUni, sizeof to_uni);
      to_uni[0] = 0x1234;
      const kva::single::Page p{page.number, {to_uni, page.tables.index_1, page.tables.index_2}, page.kernels};
      alignas(64) uint8_t in[96];
      for (std::size_t align = 0; align < 32; ++align) {
        for (std::size_t k = 0; k < 64; ++k) {
          std::memset(in, 'a', sizeof in);
          in[align + k] = 0;
          unicode got[96], want[96];
          std::memset(got, 0xA5, sizeof got);
          std::memset(want, 0xA5, sizeof want);
          uint16_t gu = 0, ge = 0, gb = 0, wu = 0, we = 0, wb = 0;
          const int16_t gs = level->to_uni(p, in + align, got, 64, 64, &gu, &ge, &gb);
          const int16_t ws = kva::single::to_uni_reference(p.tables, in + align, want, 64, 64, &wu, &we, &wb);
          ASSERT_EQ(gs, ws) << "align " << align << " zero at " << k;
          ASSERT_EQ(gu, wu) << "align " << align << " zero at " << k;
          ASSERT_EQ(ge, we);
          ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "align " << align << " zero at " << k;
        }
      }
    }
  }
}

// ---- kernel data against the tables --------------------------------------

// Every byte through the offset ranges and through the row kernel, as the
// kernels form its unit, against toUni; every unit of a shifted range and of
// a unit row back through index_1/index_2. The variants too, whose rows
// this test builds itself.
TEST(ConvertKernelData, EveryByteAgreesWithTheTables) {
  for (const kva::single::Page *page : pages_and_variants()) {
    SCOPED_TRACE(page_name(*page));
    const kva::single::Kernels &k = page->kernels;
    for (kva::single::ToUniForm f : k.to_uni_form) ASSERT_LE(static_cast<unsigned>(f), 2u);
    ASSERT_LE(k.ranges.count, kva::single::kMaxRanges);
    for (unsigned r = 0; r < k.ranges.count; ++r) {
      const kva::single::OffsetRange &x = k.ranges.range[r];
      ASSERT_GE(x.first, 1u);
      ASSERT_LE(x.first, x.last);
      for (unsigned b = x.first; b <= x.last; ++b) {
        const unicode u = page->tables.toUni[b];
        ASSERT_NE(u, 0) << std::hex << "byte 0x" << b << " is unmapped";
        ASSERT_EQ(u, static_cast<unicode>(b + x.offset)) << std::hex << "byte 0x" << b;
        ASSERT_EQ(kva::single::lookup_byte(page->tables, u), b) << std::hex << "unit 0x" << u;
      }
    }
    const kva::single::RowKernel &rk = k.rows;
    ASSERT_LE(rk.count, 16u);
    for (unsigned b = 0; b <= 0xFF; ++b) {
      const unsigned row = b >> 4, n = b & 0xF;
      unsigned unit = static_cast<unsigned>(rk.high[row]) << 8 | ((b + rk.add[row]) & 0xFF);
      for (unsigned t = 0; t < rk.count; ++t)
        if (rk.row[t] == row) unit = static_cast<unsigned>(rk.hi[t][n]) << 8 | rk.lo[t][n];
      const unicode want = b == 0 ? 0 : page->tables.toUni[b];
      ASSERT_EQ(unit, want) << std::hex << "byte 0x" << b;
    }
    const kva::single::UnitRows &ur = k.unit_rows;
    ASSERT_LE(ur.count, kva::single::kMaxUnitRows);
    for (unsigned r = 0; r < ur.count; ++r) {
      if (r > 0) {
        ASSERT_LT(ur.row[r - 1], ur.row[r]) << "unit rows are disjoint, in order";
      }
      for (unsigned n = 0; n < 16; ++n) {
        const auto u = static_cast<unicode>(16 * ur.row[r] + n);
        ASSERT_EQ(ur.byte[r][n], u == 0 ? 0 : kva::single::lookup_byte(page->tables, u)) << std::hex << "unit 0x" << u;
      }
    }
  }
}

// The offset ranges of three pages, as the generator picks them: those with
// the most letters, then the longest, up to four, in byte order.
TEST(ConvertKernelData, RangesOfThreePages) {
  using R = kva::single::OffsetRange;
  const struct {
    const kva::single::Page *page;
    std::vector<R> ranges;
  } cases[] = {
      {&kva::single::cp1252::page, {{0x01, 0x7F, 0}, {0xA0, 0xFF, 0}}},
      {&kva::single::cp1251::page, {{0x01, 0x7F, 0}, {0xAB, 0xAE, 0}, {0xB5, 0xB7, 0}, {0xC0, 0xFF, 0x350}}},
      {&kva::single::cp874::page, {{0x01, 0x7F, 0}, {0xA1, 0xDA, 0xD60}, {0xDF, 0xFB, 0xD60}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(page_name(*c.page));
    const auto &got = c.page->kernels.ranges;
    ASSERT_EQ(got.count, c.ranges.size());
    for (std::size_t r = 0; r < c.ranges.size(); ++r) {
      EXPECT_EQ(got.range[r].first, c.ranges[r].first);
      EXPECT_EQ(got.range[r].last, c.ranges[r].last);
      EXPECT_EQ(got.range[r].offset, c.ranges[r].offset);
    }
  }
  // Code page 1252's table rows are 0x80-0x9F alone; 1250 has every row of
  // its upper half. 1252's unit rows hold its typographic punctuation and
  // French and Czech letters.
  EXPECT_EQ(kva::single::cp1252::page.kernels.rows.count, 2u);
  EXPECT_EQ(kva::single::cp1250::page.kernels.rows.count, 8u);
  // KVAToUni's forms at x86-64, x86-64-v2 and x86-64-v3: at x86-64 the
  // ranges where they hold most of a page's letters, lookups where they
  // hold few; above it the row kernel where few rows are table rows.
  using F = kva::single::ToUniForm;
  const struct {
    const kva::single::Page *page;
    F form[kva::single::kFormLevels];
  } forms[] = {
      {&kva::single::cp1252::page, {F::Ranges, F::Ranges, F::Rows}},    // 2 table rows
      {&kva::single::cp1251::page, {F::Ranges, F::Ranges, F::Rows}},    // 4
      {&kva::single::cp1254::page, {F::Lookups, F::Rows, F::Rows}},     // 4
      {&kva::single::cp1255::page, {F::Ranges, F::Ranges, F::Ranges}},  // 7
      {&kva::single::cp1250::page, {F::Lookups, F::Lookups, F::Lookups}},  // 8
  };
  for (const auto &f : forms)
    for (unsigned l = 0; l < kva::single::kFormLevels; ++l)
      EXPECT_EQ(f.page->kernels.to_uni_form[l], f.form[l]) << page_name(*f.page) << " level " << l + 1;
  const kva::single::UnitRows &ur = kva::single::cp1252::page.kernels.unit_rows;
  ASSERT_EQ(ur.count, 5u);
  EXPECT_EQ(std::vector<uint16_t>(ur.row, ur.row + ur.count), (std::vector<uint16_t>{0x015, 0x016, 0x201, 0x202, 0x203}));
}

TEST(ConvertStrideTest, CaseStrideClearOnlyWithoutAZeroUnit) {
  for (const kvadiff::Level *level : kvadiff::levels()) {
    if (level->case_stride_clear == nullptr) continue;
    SCOPED_TRACE(level->name);
    alignas(16) unicode stride[8];
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
      for (auto &s : stride) s = static_cast<unicode>(u);
      ASSERT_EQ(level->case_stride_clear(stride), u != 0) << std::hex << "unit 0x" << u;
      if (u == 0) continue;
      stride[u % 8] = 0;
      ASSERT_EQ(level->case_stride_clear(stride), 0) << std::hex << "unit 0x" << u << " with 0 at " << u % 8;
      // A unit of 0x8000 or above beside the 0 must not hide it.
      stride[(u + 1) % 8] = static_cast<unicode>(u | 0x8000);
      ASSERT_EQ(level->case_stride_clear(stride), 0) << std::hex << "unit 0x" << u << " with 0 at " << u % 8;
    }
  }
}

// Every level that this processor runs is among the levels tested: a
// level whose flags gave another one would go untested unseen.
TEST(ConvertLevels, EveryRunnableLevelIsTested) {
  const struct {
    const kvadiff::Level *level;
    unsigned want;
  } cases[] = {{kvadiff::level_portable(), 0}, {kvadiff::level_x86_64(), 1},
               {kvadiff::level_x86_64_v2(), 2}, {kvadiff::level_x86_64_v3(), 3}};
  for (const auto &c : cases) {
    if (c.level == nullptr) continue;
    SCOPED_TRACE(c.level->name);
#if defined(__SSE2__)
    EXPECT_EQ(c.level->level, c.want);
#else
    // A target without SSE2 (-mno-sse2) builds every level portable.
    EXPECT_EQ(c.level->level, 0u);
#endif
    std::printf("level %s: %s\n", c.level->name, kvadiff::runs(c.want) ? "runs here, tested" : "not run here");
  }
}

}  // namespace
