// Every code page module, loaded as a host loads it: every byte through
// KVAToUni and every unit through KVAToByte against glibc's iconv "CP<n>"
// and ICU's "windows-<n>" (oracles.hpp), with each page's differences from
// each oracle listed below; each listed difference must show as listed, and
// any other is a failure. Then every mapped byte there and back.
#include <unicode/unorm2.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "hex.hpp"
#include "kva_page_list.h"
#include "module.hpp"
#include "oracles.hpp"

namespace kva::test {
namespace {

using kva::single::ListedPage;

}  // namespace
}  // namespace kva::test

namespace kva::single {
inline void PrintTo(const ListedPage &p, std::ostream *os) { *os << p.module; }
}  // namespace kva::single

namespace kva::test {
namespace {

// What a page's module is known to do otherwise than each oracle.
struct Differences {
  unsigned number;
  int mapped; // bytes with a unit (the codec's, less the page's deviations)
  // Bytes that both oracles map and the module leaves without a mapping, in
  // both directions: the page's deviations from its codec.
  std::map<uint8_t, unicode> dropped;
  // ICU maps bytes that the page leaves undefined, each to the unit below
  // and back: the C1 control of the same value, or a private-use unit.
  std::map<uint8_t, unicode> icu_undefined;
  // iconv writes a byte for these units, which have none in the page: a
  // canonically equivalent character's byte.
  std::map<unicode, uint8_t> iconv_equivalents;
  // iconv writes this many units, which have no byte in the page, as a
  // sequence of several bytes: a base letter and combining marks that
  // together are canonically equivalent to the unit.
  int iconv_decomposed;
  // And these, whose sequence puts the marks in another order, which is not
  // canonically equivalent: the letter with its first mark precomposed,
  // then the mark that the unit has first.
  std::map<unicode, Bytes> iconv_reordered;
};

// The C1 controls of these values, each byte to the unit of its own value.
std::map<uint8_t, unicode> c1(std::initializer_list<uint8_t> bytes) {
  std::map<uint8_t, unicode> m;
  for (uint8_t b : bytes) m[b] = b;
  return m;
}

std::map<uint8_t, unicode> operator+(std::map<uint8_t, unicode> a, const std::map<uint8_t, unicode> &b) {
  a.insert(b.begin(), b.end());
  return a;
}

const Differences kDifferences[] = {
    // The three characters that CPWEST's table predates; ICU also maps the
    // five bytes that the published table leaves undefined.
    {1252, 247, {{0x80, 0x20AC}, {0x8E, 0x017D}, {0x9E, 0x017E}}, c1({0x81, 0x8D, 0x8F, 0x90, 0x9D}), {}, 0, {}},
    {1250, 250, {}, c1({0x81, 0x83, 0x88, 0x90, 0x98}), {}, 0, {}},
    {1251, 254, {}, c1({0x98}), {}, 0, {}},
    // ICU maps 0xAA to U+00AA FEMININE ORDINAL INDICATOR, the unit of the
    // same value, like the C1 controls.
    {1253, 238, {}, c1({0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xAA}),
     {}, 0, {}},
    {1254, 248, {}, c1({0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}), {}, 0, {}},
    // iconv's CP1255 writes the Hebrew presentation forms U+FB1D ... U+FB4E as
    // a letter and its points.
    {1255, 232, {}, c1({0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F}), {}, 34, {}},
    // Every byte of 1256 is defined.
    {1256, 255, {}, {}, {}, 0, {}},
    {1257, 243, {}, c1({0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F}), {}, 0, {}},
    // iconv's CP1258 writes U+0340 and U+0341 COMBINING GRAVE and ACUTE TONE
    // MARK as the bytes of U+0300 and U+0301, their canonical equivalents,
    // and precomposed Latin letters as a base letter and a combining mark.
    // Six of those take the acute or diaeresis before the tilde: U+1E4C
    // (O with tilde and acute) becomes U+00D3 (O with acute) and U+0303.
    {1258, 246, {}, c1({0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E}), {{0x0340, 0xCC}, {0x0341, 0xEC}},
     175,
     {{0x1E4C, {0xD3, 0xDE}}, {0x1E4D, {0xF3, 0xDE}}, {0x1E4E, {0xD6, 0xDE}}, {0x1E4F, {0xF6, 0xDE}},
      {0x1E78, {0xDA, 0xDE}}, {0x1E79, {0xFA, 0xDE}}}},
    // ICU's 874 maps eight undefined bytes to private-use units.
    {874, 224, {},
     c1({0x81, 0x82, 0x83, 0x84, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x99, 0x9A, 0x9B,
         0x9C, 0x9D, 0x9E, 0x9F}) +
         std::map<uint8_t, unicode>{{0xDB, 0xF8C1}, {0xDC, 0xF8C2}, {0xDD, 0xF8C3}, {0xDE, 0xF8C4},
                                    {0xFC, 0xF8C5}, {0xFD, 0xF8C6}, {0xFE, 0xF8C7}, {0xFF, 0xF8C8}},
     {}, 0, {}},
};

const Differences *differences_of(unsigned number) {
  for (const Differences &d : kDifferences)
    if (d.number == number) return &d;
  return nullptr;
}

using MaybeUnit = std::optional<unicode>;
using MaybeByte = std::optional<uint8_t>;

std::string show(const std::optional<Units> &u) { return u ? hex_units(*u) : "none"; }
std::string show(const std::optional<Bytes> &b) { return b ? hex_bytes(*b) : "none"; }
std::optional<Units> as_units(MaybeUnit u) { return u ? std::optional<Units>(Units{*u}) : std::nullopt; }
std::optional<Bytes> as_bytes(MaybeByte b) { return b ? std::optional<Bytes>(Bytes{*b}) : std::nullopt; }

class Page : public ::testing::TestWithParam<ListedPage> {
protected:
  void SetUp() override {
    d_ = differences_of(GetParam().page->number);
    ASSERT_NE(d_, nullptr) << "no row in kDifferences for code page " << GetParam().page->number
                           << ": run this test, then list what it finds";
    const Module &m = code_page_module(GetParam().module, GetParam().page->number);
    to_uni_ = reinterpret_cast<BASEFN>(m.symbol("KVATOUNI"));
    to_byte_ = reinterpret_cast<BASEFN>(m.symbol("KVATOBYTE"));
    ASSERT_TRUE(to_uni_ && to_byte_) << m.path;
  }

  MaybeUnit unit_of(uint8_t b) const {
    const uint8_t in[2] = {b, 0};
    unicode out = 0;
    uint16_t used = 0, emitted = 0, bad = 0;
    const int16_t s = to_uni_(in, &out, 2, 1, &used, &emitted, &bad);
    if (s == KVA_STATUS_UNMAPPABLE && used == 1 && emitted == 0 && bad == 1) return std::nullopt;
    EXPECT_EQ(s, 0) << "byte " << int(b);
    EXPECT_EQ(emitted, 1);
    return out;
  }

  MaybeByte byte_of(unicode u) const {
    const unicode in[2] = {u, 0};
    uint8_t out = 0;
    uint16_t used = 0, emitted = 0, bad = 0;
    const int16_t s = to_byte_(in, &out, 2, 1, &used, &emitted, &bad);
    if (s == KVA_STATUS_UNMAPPABLE && used == 1 && emitted == 0 && bad == 1) return std::nullopt;
    EXPECT_EQ(s, 0) << "unit " << u;
    EXPECT_EQ(emitted, 1);
    return out;
  }

  // Bytes through the module, all of them mapped.
  std::u16string decode(const Bytes &bytes) const {
    std::u16string s;
    for (uint8_t b : bytes) {
      const MaybeUnit u = unit_of(b);
      if (!u) return u"(unmapped)";
      s += static_cast<char16_t>(*u);
    }
    return s;
  }

  template <class Oracle> void expect_bytes(const char *name, Oracle &oracle, const std::map<uint8_t, unicode> &extra) {
    int mapped = 0;
    for (int i = 1; i < 256; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      const std::optional<Units> want = oracle.units(b);
      const MaybeUnit got = unit_of(b);
      mapped += got.has_value();
      const auto dropped = d_->dropped.find(b);
      const auto more = extra.find(b);
      if (dropped != d_->dropped.end() || more != extra.end()) {
        const unicode listed = dropped != d_->dropped.end() ? dropped->second : more->second;
        EXPECT_EQ(show(want), hex_units({listed})) << name << " byte " << hex_bytes({b});
        EXPECT_EQ(show(as_units(got)), "none") << "byte " << hex_bytes({b});
      } else {
        EXPECT_EQ(show(as_units(got)), show(want)) << name << " byte " << hex_bytes({b});
      }
    }
    EXPECT_EQ(mapped, d_->mapped);
  }

  template <class Oracle>
  void expect_units(const char *name, Oracle &oracle, const std::map<uint8_t, unicode> &extra_bytes,
                    const std::map<unicode, uint8_t> &equivalents, int decomposed,
                    const std::map<unicode, Bytes> &reordered) {
    std::map<unicode, uint8_t> listed(equivalents);
    for (const auto *m : {&d_->dropped, &extra_bytes})
      for (auto [b, u] : *m) listed[u] = b;
    const UNormalizer2 *nfd = nullptr;
    UErrorCode e = U_ZERO_ERROR;
    nfd = unorm2_getNFDInstance(&e);
    ASSERT_TRUE(U_SUCCESS(e));
    auto canonical = [&](const std::u16string &s) {
      UChar out[32];
      UErrorCode err = U_ZERO_ERROR;
      const int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar *>(s.data()),
                                         static_cast<int32_t>(s.size()), out, 32, &err);
      return U_SUCCESS(err) ? std::u16string(reinterpret_cast<const char16_t *>(out), n) : u"(error)";
    };
    int mapped = 0, several = 0;
    for (int i = 1; i < 0x10000; ++i) {
      const unicode u = static_cast<unicode>(i);
      const std::optional<Bytes> want = oracle.bytes(u);
      const MaybeByte got = byte_of(u);
      mapped += got.has_value();
      const auto diff = listed.find(u);
      const auto other_order = reordered.find(u);
      if (other_order != reordered.end()) {
        EXPECT_EQ(show(want), hex_bytes(other_order->second)) << name << " unit " << hex_unit(u);
        EXPECT_EQ(show(as_bytes(got)), "none") << "unit " << hex_unit(u);
      } else if (diff != listed.end()) {
        EXPECT_EQ(show(want), hex_bytes({diff->second})) << name << " unit " << hex_unit(u);
        EXPECT_EQ(show(as_bytes(got)), "none") << "unit " << hex_unit(u);
      } else if (want && want->size() > 1 && !got) {
        ++several;
        EXPECT_TRUE(canonical(decode(*want)) == canonical(std::u16string(1, static_cast<char16_t>(u))))
            << name << " unit " << hex_unit(u) << " as " << hex_bytes(*want) << " is not equivalent";
      } else if (show(as_bytes(got)) != show(want)) {
        ADD_FAILURE() << name << " unit " << hex_unit(u) << ": got " << show(as_bytes(got)) << ", want "
                      << show(want);
      }
    }
    EXPECT_EQ(mapped, d_->mapped);
    EXPECT_EQ(several, decomposed) << name << ": units written as several bytes";
  }

  const Differences *d_ = nullptr;
  BASEFN to_uni_ = nullptr, to_byte_ = nullptr;
};

std::string iconv_name(unsigned number) { return "CP" + std::to_string(number); }
std::string icu_name(unsigned number) { return "windows-" + std::to_string(number); }

TEST_P(Page, EveryByteAgainstIconv) {
  IconvPage iconv(iconv_name(GetParam().page->number));
  ASSERT_TRUE(iconv.ok());
  expect_bytes("iconv", iconv, {});
}

TEST_P(Page, EveryUnitAgainstIconv) {
  IconvPage iconv(iconv_name(GetParam().page->number));
  ASSERT_TRUE(iconv.ok());
  expect_units("iconv", iconv, {}, d_->iconv_equivalents, d_->iconv_decomposed, d_->iconv_reordered);
}

TEST_P(Page, EveryByteAgainstIcu) {
  IcuPage icu(icu_name(GetParam().page->number));
  ASSERT_TRUE(icu.ok());
  expect_bytes("ICU", icu, d_->icu_undefined);
}

TEST_P(Page, EveryUnitAgainstIcu) {
  IcuPage icu(icu_name(GetParam().page->number));
  ASSERT_TRUE(icu.ok());
  expect_units("ICU", icu, d_->icu_undefined, {}, 0, {});
}

// Each mapped byte there and back, and each unit with a byte back and there.
TEST_P(Page, EveryMappedValueRoundTrips) {
  int bytes = 0, units = 0;
  for (int b = 1; b < 256; ++b) {
    const MaybeUnit u = unit_of(static_cast<uint8_t>(b));
    if (!u) continue;
    ++bytes;
    EXPECT_EQ(show(as_bytes(byte_of(*u))), hex_bytes({static_cast<uint8_t>(b)})) << hex_unit(*u);
  }
  for (int u = 1; u < 0x10000; ++u) {
    const MaybeByte b = byte_of(static_cast<unicode>(u));
    if (!b) continue;
    ++units;
    EXPECT_EQ(show(as_units(unit_of(*b))), hex_units({static_cast<unicode>(u)})) << hex_bytes({*b});
  }
  EXPECT_EQ(bytes, d_->mapped);
  EXPECT_EQ(units, d_->mapped);
}

// The record's entries are the module's exports.
TEST_P(Page, RecordHoldsTheExports) {
  const Module &m = code_page_module(GetParam().module, GetParam().page->number);
  EXPECT_EQ(m.record.func1, to_uni_);
  EXPECT_EQ(m.record.func2, to_byte_);
  EXPECT_EQ(reinterpret_cast<void *>(m.record.auxfn), m.symbol("KVAAUX"));
}

INSTANTIATE_TEST_SUITE_P(Pages, Page, ::testing::ValuesIn(kva::single::kPages),
                         [](const ::testing::TestParamInfo<ListedPage> &i) { return std::string(i.param.module); });

// Every row of kDifferences is a page of the build.
TEST(Pages, EveryDifferencesRowIsABuiltPage) {
  std::set<unsigned> built;
  for (const ListedPage &p : kva::single::kPages) built.insert(p.page->number);
  for (const Differences &d : kDifferences) EXPECT_TRUE(built.count(d.number)) << "code page " << d.number;
}

} // namespace
} // namespace kva::test
