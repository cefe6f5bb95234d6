// The conversion contract of KVAToUni and KVAToByte, through CPWEST.so: the
// order of the stop tests, statuses, counts, badSize, and the edge cases.
// Every case runs with its input and output ending at an inaccessible page,
// so a read past inmax (on an input without terminator) or a write past size
// faults; output units past `emitted` must keep their canary.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpwest_module.hpp"
#include "guarded.hpp"

namespace kva::test {
namespace {

constexpr uint16_t kNotWritten = 0xBEEF;

struct Outcome {
  int16_t status;
  uint16_t used;
  uint16_t emitted;
  uint16_t badSize;
  std::vector<unicode> output; // the first `emitted` units (bytes widened)
  bool canaries_intact;
};

// Runs one call with guarded buffers. `input` is exactly what lies in the
// input buffer (a terminator only if the case puts one there).
Outcome run(bool to_byte, const std::vector<unicode> &input, int16_t inmax, uint16_t size) {
  const std::size_t in_unit = to_byte ? 2 : 1;
  const std::size_t out_unit = to_byte ? 1 : 2;
  Guarded in(input.size() * in_unit);
  Guarded out(static_cast<std::size_t>(size) * out_unit);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (to_byte)
      static_cast<unicode *>(in.data())[i] = input[i];
    else
      static_cast<uint8_t *>(in.data())[i] = static_cast<uint8_t>(input[i]);
  }
  std::memset(out.data(), 0xCC, out.size());
  Outcome o{};
  o.used = o.emitted = 0xDEAD;
  o.badSize = kNotWritten;
  BASEFN fn = to_byte ? cpwest().to_byte : cpwest().to_uni;
  o.status = fn(in.data(), out.data(), inmax, size, &o.used, &o.emitted, &o.badSize);
  o.canaries_intact = true;
  for (std::size_t i = 0; i < size; ++i) {
    unicode v = to_byte ? static_cast<uint8_t *>(out.data())[i] : static_cast<unicode *>(out.data())[i];
    if (i < o.emitted)
      o.output.push_back(v);
    else if (v != (to_byte ? 0xCC : 0xCCCC))
      o.canaries_intact = false;
  }
  return o;
}

struct Case {
  const char *name;
  bool to_byte;
  std::vector<unicode> input;
  int16_t inmax;
  uint16_t size;
  int16_t status;
  uint16_t used;
  uint16_t emitted;
  bool bad; // badSize written (1) rather than untouched
  std::vector<unicode> output;
};

constexpr int16_t LIMIT = KVA_STATUS_INPUT_LIMIT;
constexpr int16_t FULL = KVA_STATUS_OUTPUT_FULL;
constexpr int16_t UNMAP = KVA_STATUS_UNMAPPABLE;
constexpr bool TO_UNI = false;
constexpr bool TO_BYTE = true;

const Case kCases[] = {
    {"named quotes and trade mark", TO_UNI, {0x41, 0x93, 0x94, 0x99, 0}, 10, 10, 0, 4, 4, false,
     {0x0041, 0x201C, 0x201D, 0x2122}},
    {"inmax 0", TO_UNI, {0x41, 0}, 0, 10, LIMIT, 0, 0, false, {}},
    {"inmax 0, unmappable next", TO_UNI, {0x80, 0}, 0, 10, LIMIT, 0, 0, false, {}},
    {"inmax 0, size 0, empty", TO_UNI, {0}, 0, 0, LIMIT, 0, 0, false, {}},
    {"empty input", TO_UNI, {0}, 5, 5, 0, 0, 0, false, {}},
    {"empty input, size 0", TO_UNI, {0}, 5, 0, 0, 0, 0, false, {}},
    {"size 0", TO_UNI, {0x41, 0x42, 0}, 5, 0, FULL, 0, 0, false, {}},
    {"size 0, unmappable first", TO_UNI, {0x80, 0}, 5, 0, FULL, 0, 0, false, {}},
    {"input of exactly inmax, terminator after", TO_UNI, {0x41, 0x42, 0x43, 0}, 3, 10, LIMIT, 3, 3,
     false, {0x41, 0x42, 0x43}},
    {"counted input without terminator", TO_UNI, {0x41, 0xE9, 0x43}, 3, 10, LIMIT, 3, 3, false,
     {0x41, 0xE9, 0x43}},
    {"inmax n + 1", TO_UNI, {0x41, 0x42, 0x43, 0}, 4, 10, 0, 3, 3, false, {0x41, 0x42, 0x43}},
    {"size n: full just before the terminator", TO_UNI, {0x41, 0x42, 0x43, 0}, 10, 3, 0, 3, 3, false,
     {0x41, 0x42, 0x43}},
    {"size n - 1", TO_UNI, {0x41, 0x42, 0x43, 0}, 10, 2, FULL, 2, 2, false, {0x41, 0x42}},
    {"inmax and size run out together", TO_UNI, {0x41, 0x42, 0x43, 0}, 2, 2, LIMIT, 2, 2, false,
     {0x41, 0x42}},
    {"inmax -1 runs to the terminator", TO_UNI, {0x41, 0x42, 0x43, 0}, -1, 10, 0, 3, 3, false,
     {0x41, 0x42, 0x43}},
    {"unmappable at 1", TO_UNI, {0x41, 0x80, 0x42, 0}, 10, 10, UNMAP, 2, 1, true, {0x41}},
    {"unmappable first", TO_UNI, {0x81, 0}, 10, 10, UNMAP, 1, 0, true, {}},
    {"unmappable as the last of inmax", TO_UNI, {0x41, 0x9D}, 2, 10, UNMAP, 2, 1, true, {0x41}},
    {"output full before an unmappable", TO_UNI, {0x41, 0x80, 0}, 10, 1, FULL, 1, 1, false, {0x41}},

    {"named units", TO_BYTE, {0x00E9, 0x0192, 0x2122, 0x02DC, 0x0178, 0}, 10, 10, 0, 5, 5, false,
     {0xE9, 0x83, 0x99, 0x98, 0x9F}},
    {"inmax 0", TO_BYTE, {0x41, 0}, 0, 10, LIMIT, 0, 0, false, {}},
    {"empty input, size 0", TO_BYTE, {0}, 5, 0, 0, 0, 0, false, {}},
    {"size 0, unmappable first", TO_BYTE, {0x20AC, 0}, 5, 0, FULL, 0, 0, false, {}},
    {"counted input without terminator", TO_BYTE, {0x41, 0x2122}, 2, 10, LIMIT, 2, 2, false,
     {0x41, 0x99}},
    {"size n - 1", TO_BYTE, {0x41, 0x42, 0x43, 0}, 10, 2, FULL, 2, 2, false, {0x41, 0x42}},
    {"inmax -1 runs to the terminator", TO_BYTE, {0x41, 0x201C, 0}, -1, 10, 0, 2, 2, false,
     {0x41, 0x93}},
    {"unmappable at 2", TO_BYTE, {0x41, 0x42, 0x4E00, 0x43, 0}, 10, 10, UNMAP, 3, 2, true,
     {0x41, 0x42}},
    {"high byte with a block, unit without a byte", TO_BYTE, {0x2015, 0}, 10, 10, UNMAP, 1, 0, true,
     {}},
};

TEST(Contract, TableOfCases) {
  ASSERT_EQ(cpwest().error(), "");
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.to_byte ? "KVAToByte: " : "KVAToUni: ") + c.name);
    const Outcome o = run(c.to_byte, c.input, c.inmax, c.size);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.used, c.used);
    EXPECT_EQ(o.emitted, c.emitted);
    EXPECT_EQ(o.badSize, c.bad ? 1 : kNotWritten);
    EXPECT_EQ(hex_units(o.output), hex_units(c.output));
    EXPECT_TRUE(o.canaries_intact) << "a unit past `emitted` was written";
  }
}

TEST(Contract, EveryUnmappableByteStopsAtItsPosition) {
  for (unicode b : {0x80, 0x8E, 0x9E, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    SCOPED_TRACE(hex_units({b}));
    const Outcome o = run(TO_UNI, {0x41, b, 0x42, 0}, 10, 10);
    EXPECT_EQ(o.status, UNMAP);
    EXPECT_EQ(o.used, 2);
    EXPECT_EQ(o.emitted, 1);
    EXPECT_EQ(o.badSize, 1);
  }
}

TEST(Contract, UnitsWithoutAByte) {
  for (unicode u : {0x20AC, 0x017D, 0x017E, 0x0081, 0x009D, 0x0100, 0x4E00, 0xFFFD, 0xD800, 0xFFFF}) {
    SCOPED_TRACE(hex_units({u}));
    const Outcome o = run(TO_BYTE, {u, 0x41, 0}, 10, 10);
    EXPECT_EQ(o.status, UNMAP);
    EXPECT_EQ(o.used, 1);
    EXPECT_EQ(o.emitted, 0);
    EXPECT_EQ(o.badSize, 1);
  }
}

// inmax is a 16-bit count compared with 0 only: -32766 allows 32770 units.
TEST(Contract, NegativeInmaxWrapsAt65536) {
  for (bool to_byte : {TO_UNI, TO_BYTE}) {
    SCOPED_TRACE(to_byte ? "KVAToByte" : "KVAToUni");
    std::vector<unicode> input(40000, 0x41);
    input.push_back(0);
    const Outcome o = run(to_byte, input, -32766, 65535);
    EXPECT_EQ(o.status, LIMIT);
    EXPECT_EQ(o.used, 32770);
    EXPECT_EQ(o.emitted, 32770);
  }
}

// The host may pass one word for several counts: each is stored once, in the
// order badSize, used, emitted, so the word ends with the last of them, also
// after strides of the fast path (inputs of 100 units).
TEST(Contract, CountsSharingOneWord) {
  const struct {
    const char *name;
    int unmappable_at; // -1: none, the terminator after 100 units
    bool used_is_bad;  // used and badSize share a word (else used and emitted)
    int16_t status;
    uint16_t word;
  } cases[] = {
      {"used and emitted, to the terminator", -1, false, 0, 100},
      {"used and emitted, unmappable at 70", 70, false, UNMAP, 70},
      {"used and badSize, to the terminator", -1, true, 0, 100},
      {"used and badSize, unmappable at 70", 70, true, UNMAP, 71},
  };
  for (bool to_byte : {TO_UNI, TO_BYTE}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(to_byte ? "KVAToByte: " : "KVAToUni: ") + c.name);
      alignas(64) unicode units[101];
      alignas(64) uint8_t bytes[101];
      for (int i = 0; i < 100; ++i) {
        units[i] = i == c.unmappable_at ? 0x20AC : 0x61;
        bytes[i] = i == c.unmappable_at ? 0x80 : 0x61;
      }
      units[100] = 0;
      bytes[100] = 0;
      alignas(64) unicode out_units[100];
      alignas(64) uint8_t out_bytes[100];
      uint16_t word = 0xDEAD, other = 0xDEAD;
      uint16_t *emitted = c.used_is_bad ? &other : &word;
      uint16_t *bad = c.used_is_bad ? &word : &other;
      const int16_t status = to_byte ? cpwest().to_byte(units, out_bytes, -1, 100, &word, emitted, bad)
                                     : cpwest().to_uni(bytes, out_units, -1, 100, &word, emitted, bad);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(word, c.word);
    }
  }
}

TEST(Contract, KVAToByteInPlaceEqualsSeparateBuffers) {
  const std::vector<unicode> text = {0x48, 0x00E9, 0x2026, 0x201C, 0x0153, 0x4E00, 0x41, 0};
  for (uint16_t size : {uint16_t{3}, uint16_t{20}}) {
    SCOPED_TRACE(size);
    std::vector<unicode> separate_in = text;
    std::vector<uint8_t> separate_out(size, 0xCC);
    uint16_t u1 = 0, e1 = 0, b1 = kNotWritten;
    const int16_t s1 = cpwest().to_byte(separate_in.data(), separate_out.data(), 20, size, &u1, &e1, &b1);

    std::vector<unicode> buf = text;
    uint16_t u2 = 0, e2 = 0, b2 = kNotWritten;
    const int16_t s2 = cpwest().to_byte(buf.data(), buf.data(), 20, size, &u2, &e2, &b2);
    EXPECT_EQ(s2, s1);
    EXPECT_EQ(u2, u1);
    EXPECT_EQ(e2, e1);
    EXPECT_EQ(b2, b1);
    std::vector<uint8_t> in_place(reinterpret_cast<uint8_t *>(buf.data()),
                                  reinterpret_cast<uint8_t *>(buf.data()) + e2);
    separate_out.resize(e1);
    EXPECT_EQ(hex_bytes(in_place), hex_bytes(separate_out));
  }
}

TEST(Contract, EveryMappedByteRoundTrips) {
  int mapped = 0;
  for (int b = 1; b < 256; ++b) {
    const Outcome there = run(TO_UNI, {static_cast<unicode>(b), 0}, 2, 1);
    if (there.status == UNMAP) continue;
    ++mapped;
    ASSERT_EQ(there.status, 0) << std::hex << b;
    const Outcome back = run(TO_BYTE, {there.output[0], 0}, 2, 1);
    ASSERT_EQ(back.status, 0) << std::hex << b;
    EXPECT_EQ(back.output[0], b) << "byte " << hex_units({static_cast<unicode>(b)});
  }
  EXPECT_EQ(mapped, 247);
}

} // namespace
} // namespace kva::test
