// The conversion contract of KVAToUni and KVAToByte on code page 1252's own
// characters, through CPWEST.so: the named characters of the page, its
// unmappable bytes and units at their positions, and in-place conversion.
// (tests/interface runs the contract's table of cases on every entry of
// every plug-in.) Every case runs with its input and output ending at an
// inaccessible page, so a read past inmax (on an input without terminator)
// or a write past size faults; output units past `emitted` must keep their
// canary.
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
    {"inmax 0, unmappable next", TO_UNI, {0x80, 0}, 0, 10, LIMIT, 0, 0, false, {}},
    {"size 0, unmappable first", TO_UNI, {0x80, 0}, 5, 0, FULL, 0, 0, false, {}},
    {"counted input without terminator", TO_UNI, {0x41, 0xE9, 0x43}, 3, 10, LIMIT, 3, 3, false,
     {0x41, 0xE9, 0x43}},
    {"unmappable at 1", TO_UNI, {0x41, 0x80, 0x42, 0}, 10, 10, UNMAP, 2, 1, true, {0x41}},
    {"unmappable first", TO_UNI, {0x81, 0}, 10, 10, UNMAP, 1, 0, true, {}},
    {"unmappable as the last of inmax", TO_UNI, {0x41, 0x9D}, 2, 10, UNMAP, 2, 1, true, {0x41}},
    {"output full before an unmappable", TO_UNI, {0x41, 0x80, 0}, 10, 1, FULL, 1, 1, false, {0x41}},

    {"named units", TO_BYTE, {0x00E9, 0x0192, 0x2122, 0x02DC, 0x0178, 0}, 10, 10, 0, 5, 5, false,
     {0xE9, 0x83, 0x99, 0x98, 0x9F}},
    {"size 0, unmappable first", TO_BYTE, {0x20AC, 0}, 5, 0, FULL, 0, 0, false, {}},
    {"counted input without terminator", TO_BYTE, {0x41, 0x2122}, 2, 10, LIMIT, 2, 2, false,
     {0x41, 0x99}},
    {"inmax -1 runs to the terminator", TO_BYTE, {0x41, 0x201C, 0}, -1, 10, 0, 2, 2, false,
     {0x41, 0x93}},
    {"unmappable at 2", TO_BYTE, {0x41, 0x42, 0x4E00, 0x43, 0}, 10, 10, UNMAP, 3, 2, true,
     {0x41, 0x42}},
    {"high byte with a block, unit without a byte", TO_BYTE, {0x2015, 0}, 10, 10, UNMAP, 1, 0, true,
     {}},
};

TEST(Contract, CodePage1252Cases) {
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

} // namespace
} // namespace kva::test
