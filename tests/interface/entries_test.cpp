// Every conversion entry of every plug-in of the build (each code page
// module's KVAToUni and KVAToByte, CASELO's and CASEHI's func1), loaded as a
// host loads them: the conversion contract as one table of cases, counts
// that share one word, a negative inmax; and every module's info entry on a
// patterned record and its auxiliary answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guarded.hpp"
#include "hex.hpp"
#include "kva_page_list.h"
#include "module.hpp"

namespace kva::test {
namespace {

// One conversion entry as the tests here see it.
struct Entry {
  std::string name;     // "CPWEST KVAToUni"
  BASEFN fn;
  std::size_t in_unit;  // bytes per input unit
  std::size_t out_unit; // bytes per output unit
  bool in_place;        // output may be the input
  uint32_t unmappable;  // an input value without a mapping, 0 for none
  char16_t (*ascii)(char16_t); // what the entry makes of an ASCII letter
};

char16_t same(char16_t c) { return c; }
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The first byte and the first unit that the page leaves without a mapping
// (0 when every byte maps: code page 1256).
uint32_t first_unmapped_byte(const kva::single::Page &p) {
  for (uint32_t b = 1; b < 256; ++b)
    if (p.tables.toUni[b] == 0) return b;
  return 0;
}
uint32_t first_unmapped_unit(const kva::single::Page &p) {
  for (uint32_t u = 1; u < 0x10000; ++u)
    if (kva::single::lookup_byte(p.tables, static_cast<unicode>(u)) == 0) return u;
  return 0;
}

struct Plugin {
  const Module *module;
  bool code_page;
};

const std::vector<Plugin> &plugins() {
  static const std::vector<Plugin> all = [] {
    std::vector<Plugin> v;
    for (const kva::single::ListedPage &p : kva::single::kPages)
      v.push_back({&code_page_module(p.module, p.page->number), true});
    v.push_back({&module("CASELO", "KVAGETINFO_MON"), false});
    v.push_back({&module("CASEHI", "KVAGETINFO_UPR"), false});
    return v;
  }();
  return all;
}

const std::vector<Entry> &entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> v;
    for (const kva::single::ListedPage &p : kva::single::kPages) {
      const Module &m = code_page_module(p.module, p.page->number);
      v.push_back({m.name + " KVAToUni", reinterpret_cast<BASEFN>(m.symbol("KVATOUNI")), 1, 2, false,
                   first_unmapped_byte(*p.page), same});
      v.push_back({m.name + " KVAToByte", reinterpret_cast<BASEFN>(m.symbol("KVATOBYTE")), 2, 1, true,
                   first_unmapped_unit(*p.page), same});
    }
    v.push_back({"CASELO KVAToLower", module("CASELO", "KVAGETINFO_MON").record.func1, 2, 2, true, 0, lower});
    v.push_back({"CASEHI KVAToUpper", module("CASEHI", "KVAGETINFO_UPR").record.func1, 2, 2, true, 0, upper});
    return v;
  }();
  return all;
}

constexpr int16_t LIMIT = KVA_STATUS_INPUT_LIMIT;
constexpr int16_t FULL = KVA_STATUS_OUTPUT_FULL;
constexpr int16_t UNMAP = KVA_STATUS_UNMAPPABLE;
constexpr uint16_t kNotWritten = 0xBEEF;

// In a case's input, U+FFFF (X) stands for the entry's unmappable value; a
// case with one runs only on entries that have one.
constexpr char16_t X = u'\uFFFF';

struct Case {
  const char *what;
  std::u16string_view input; // what lies in the input buffer: a terminator only if written
  int16_t inmax;
  uint16_t size;
  int16_t status;
  uint16_t used;
  uint16_t emitted;
  bool bad; // badSize written (1) rather than untouched
};

using namespace std::literals;

const Case kCases[] = {
    {"empty input", u"\0"sv, 5, 5, 0, 0, 0, false},
    {"empty input, size 0", u"\0"sv, 5, 0, 0, 0, 0, false},
    {"empty input, inmax 0", u"\0"sv, 0, 10, LIMIT, 0, 0, false},
    {"inmax 0", u"AbC\0"sv, 0, 10, LIMIT, 0, 0, false},
    {"inmax 0, size 0", u"AbC\0"sv, 0, 0, LIMIT, 0, 0, false},
    {"inmax 0, unmappable next", u"\uFFFF\0"sv, 0, 10, LIMIT, 0, 0, false},
    {"size 0", u"AbC\0"sv, 10, 0, FULL, 0, 0, false},
    {"size 0, unmappable first", u"\uFFFF\0"sv, 5, 0, FULL, 0, 0, false},
    {"AbC, room enough", u"AbC\0"sv, 10, 10, 0, 3, 3, false},
    {"input of exactly inmax, terminator after", u"AbC\0"sv, 3, 10, LIMIT, 3, 3, false},
    {"counted input without terminator", u"AbC"sv, 3, 10, LIMIT, 3, 3, false},
    {"inmax n + 1", u"AbC\0"sv, 4, 10, 0, 3, 3, false},
    {"size n: full just before the terminator", u"AbC\0"sv, 10, 3, 0, 3, 3, false},
    {"size n - 1", u"AbC\0"sv, 10, 2, FULL, 2, 2, false},
    {"inmax and size run out together", u"AbC\0"sv, 2, 2, LIMIT, 2, 2, false},
    {"inmax -1 runs to the terminator", u"AbC\0"sv, -1, 10, 0, 3, 3, false},
    {"inmax -32768 runs to the terminator", u"AbC\0"sv, -32768, 10, 0, 3, 3, false},
    {"size 0xFFFF", u"AbC\0"sv, 10, 0xFFFF, 0, 3, 3, false},
    {"stops at an inner terminator", u"Ab\0Cd\0"sv, 10, 10, 0, 2, 2, false},
    {"unmappable first", u"\uFFFF\0"sv, 10, 10, UNMAP, 1, 0, true},
    {"unmappable at 1", u"A\uFFFFb\0"sv, 10, 10, UNMAP, 2, 1, true},
    {"unmappable at 2", u"Ab\uFFFFC\0"sv, 10, 10, UNMAP, 3, 2, true},
    {"unmappable as the last of inmax", u"A\uFFFF"sv, 2, 10, UNMAP, 2, 1, true},
    {"output full before an unmappable", u"A\uFFFF\0"sv, 10, 1, FULL, 1, 1, false},
    {"input limit before an unmappable", u"A\uFFFF\0"sv, 1, 10, LIMIT, 1, 1, false},
};

struct Outcome {
  int16_t status;
  uint16_t used, emitted, badSize;
  std::vector<uint16_t> output; // the first `emitted` units (bytes widened)
  bool untouched_beyond;        // every byte past the output keeps its value
};

void put(unsigned char *p, std::size_t unit, std::size_t k, uint32_t v) {
  if (unit == 1) {
    p[k] = static_cast<unsigned char>(v);
  } else {
    const auto u = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * k, &u, 2);
  }
}
uint32_t get(const unsigned char *p, std::size_t unit, std::size_t k) {
  if (unit == 1) return p[k];
  uint16_t u;
  std::memcpy(&u, p + 2 * k, 2);
  return u;
}

// One call with the input, and the output, ending at an inaccessible page:
// a read past inmax (of an input without terminator) or a write past size
// faults. In place, the output is the input's buffer.
Outcome run(const Entry &e, const std::vector<uint32_t> &input, int16_t inmax, uint16_t size, bool in_place) {
  const std::size_t in_bytes = input.size() * e.in_unit, out_bytes = std::size_t{size} * e.out_unit;
  Guarded in(in_place ? std::max(in_bytes, out_bytes) : in_bytes);
  Guarded separate(in_place ? 0 : out_bytes);
  auto *ip = static_cast<unsigned char *>(in.data());
  auto *op = in_place ? ip : static_cast<unsigned char *>(separate.data());
  const std::size_t room = in_place ? in.size() : out_bytes;
  std::memset(op, 0xCC, room);
  for (std::size_t k = 0; k < input.size(); ++k) put(ip, e.in_unit, k, input[k]);
  const std::vector<unsigned char> before(op, op + room);
  Outcome o{};
  o.used = o.emitted = 0xDEAD;
  o.badSize = kNotWritten;
  o.status = e.fn(ip, op, inmax, size, &o.used, &o.emitted, &o.badSize);
  for (std::size_t k = 0; k < o.emitted && k < size; ++k) o.output.push_back(static_cast<uint16_t>(get(op, e.out_unit, k)));
  o.untouched_beyond = true;
  for (std::size_t i = std::size_t{o.emitted} * e.out_unit; i < room; ++i)
    if (op[i] != before[i]) o.untouched_beyond = false;
  return o;
}

TEST(Contract, TableOfCasesOnEveryEntry) {
  for (const Entry &e : entries()) {
    ASSERT_NE(e.fn, nullptr) << e.name;
    for (const Case &c : kCases) {
      const bool needs_unmappable = c.input.find(X) != std::u16string_view::npos;
      if (needs_unmappable && e.unmappable == 0) continue;
      for (bool in_place : {false, true}) {
        if (in_place && !e.in_place) continue;
        SCOPED_TRACE(e.name + ": " + c.what + (in_place ? ", in place" : ""));
        std::vector<uint32_t> input;
        for (char16_t u : c.input) input.push_back(u == X ? e.unmappable : u);
        const Outcome o = run(e, input, c.inmax, c.size, in_place);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.used, c.used);
        EXPECT_EQ(o.emitted, c.emitted);
        EXPECT_EQ(o.badSize, c.bad ? 1 : kNotWritten);
        std::vector<uint16_t> want;
        for (std::size_t k = 0; k < c.emitted; ++k) want.push_back(e.ascii(c.input[k]));
        EXPECT_EQ(hex_units(o.output), hex_units(want));
        EXPECT_TRUE(o.untouched_beyond) << "a byte past the output was written";
      }
    }
  }
}

// inmax is a 16-bit count compared with 0 only: -32766 allows 32770 units,
// -32768 allows 32768, and -1 runs 40000 units to the terminator.
TEST(Contract, NegativeInmaxWrapsAt65536) {
  std::vector<uint32_t> input(40000, 'q');
  input.push_back(0);
  const struct {
    int16_t inmax;
    int16_t status;
    uint16_t count;
  } cases[] = {{-32766, LIMIT, 32770}, {-32768, LIMIT, 32768}, {-1, 0, 40000}};
  for (const Entry &e : entries()) {
    for (const auto &c : cases) {
      SCOPED_TRACE(e.name + ", inmax " + std::to_string(c.inmax));
      const Outcome o = run(e, input, c.inmax, 65535, false);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.used, c.count);
      EXPECT_EQ(o.emitted, c.count);
      ASSERT_FALSE(o.output.empty());
      EXPECT_EQ(o.output.back(), e.ascii(u'q'));
    }
  }
}

// The host may pass one word for several counts: each is stored once, in the
// order badSize, used, emitted, so the word ends with the last of them, also
// after strides of the fast paths (inputs of up to 100 units).
TEST(Contract, CountsSharingOneWord) {
  const struct {
    const char *name;
    int length;
    int unmappable_at; // -1: none, the terminator after `length` units
    bool used_is_bad;  // used and badSize share a word (else used and emitted)
    int16_t status;
    uint16_t word;
  } cases[] = {
      {"used and emitted, 3 units", 3, -1, false, 0, 3},
      {"used and emitted, 8 units", 8, -1, false, 0, 8},
      {"used and emitted, to the terminator", 100, -1, false, 0, 100},
      {"used and emitted, unmappable at 70", 100, 70, false, UNMAP, 70},
      {"used and badSize, to the terminator", 100, -1, true, 0, 100},
      {"used and badSize, unmappable at 70", 100, 70, true, UNMAP, 71},
  };
  for (const Entry &e : entries()) {
    for (const auto &c : cases) {
      if (c.unmappable_at >= 0 && e.unmappable == 0) continue;
      SCOPED_TRACE(e.name + ": " + c.name);
      alignas(64) unsigned char in[2 * 101];
      alignas(64) unsigned char out[2 * 100];
      for (int i = 0; i < c.length; ++i) put(in, e.in_unit, i, i == c.unmappable_at ? e.unmappable : 'a' + i % 26);
      put(in, e.in_unit, c.length, 0);
      uint16_t word = 0xDEAD, other = 0xDEAD;
      uint16_t *emitted = c.used_is_bad ? &other : &word;
      uint16_t *bad = c.used_is_bad ? &word : &other;
      EXPECT_EQ(e.fn(in, out, -1, 100, &word, emitted, bad), c.status);
      EXPECT_EQ(word, c.word);
    }
  }
}

// A record filled with a pattern: the info entry writes its fields with
// their widths and no other byte, padding included, for any lib_version, the
// same each time. A code page module writes conv_version 3, type 1, func1 and
// func2 (its KVATOUNI and KVATOBYTE), auxfn (its KVAAUX) and the substitutes
// U+FFFD and 0x03; a case module conv_version 3, type 3, func1 and auxfn.
CONVERT expected_record(const Plugin &p, unsigned char pattern) {
  CONVERT want;
  std::memset(&want, pattern, sizeof want);
  want.conv_version = 3;
  want.auxfn = p.module->aux;
  if (p.code_page) {
    want.type = 1;
    want.func1 = reinterpret_cast<BASEFN>(p.module->symbol("KVATOUNI"));
    want.func2 = reinterpret_cast<BASEFN>(p.module->symbol("KVATOBYTE"));
    want.originalSubUni = 0xFFFD;
    want.originalSubByte = 0x03;
  } else {
    want.type = 3;
    want.func1 = p.module->record.func1; // the routine has no export
  }
  return want;
}

void expect_same_bytes(const CONVERT &got, const CONVERT &want) {
  const auto *g = reinterpret_cast<const unsigned char *>(&got);
  const auto *w = reinterpret_cast<const unsigned char *>(&want);
  for (std::size_t i = 0; i < sizeof(CONVERT); ++i)
    EXPECT_EQ(g[i], w[i]) << "record byte at offset " << i << ": got 0x" << std::hex << int(g[i])
                          << ", want 0x" << int(w[i]);
}

TEST(Info, WritesOnlyItsFieldsWithTheirWidths) {
  for (const Plugin &p : plugins()) {
    for (unsigned char pattern : {0x00, 0xA5, 0xFF}) {
      for (uint16_t lib_version : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{0x0100}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(testing::Message() << p.module->name << ", pattern " << int(pattern) << ", lib_version "
                                        << lib_version);
        CONVERT rec;
        std::memset(&rec, pattern, sizeof rec);
        EXPECT_EQ(p.module->info(lib_version, &rec), 0);
        expect_same_bytes(rec, expected_record(p, pattern));
        EXPECT_EQ(p.module->info(lib_version, &rec), 0);
        expect_same_bytes(rec, expected_record(p, pattern));
      }
    }
  }
}

// A code page module answers 1 to function 1; every other funcID, and every
// funcID of a case module, gives KVA_STATUS_UNSUPPORTED; pdata is never
// touched and may be null.
TEST(Aux, Answers) {
  for (const Plugin &p : plugins()) {
    for (uint16_t id : {uint16_t{1}, uint16_t{0}, uint16_t{2}, uint16_t{3}, uint16_t{0x7FFF}, uint16_t{0x8000},
                        uint16_t{0xFFFF}}) {
      SCOPED_TRACE(p.module->name + ", funcID " + std::to_string(id));
      const int16_t want = p.code_page && id == 1 ? 1 : KVA_STATUS_UNSUPPORTED;
      EXPECT_EQ(p.module->aux(id, nullptr), want);
      unsigned char data[16];
      std::memset(data, 0x5A, sizeof data);
      EXPECT_EQ(p.module->aux(id, data), want);
      for (unsigned char d : data) ASSERT_EQ(d, 0x5A) << "pdata was written";
    }
  }
}

} // namespace
} // namespace kva::test
