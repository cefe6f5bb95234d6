// Every byte through KVAToUni and every unit through KVAToByte of CPWEST.so,
// against two independent converters on the machine: glibc's iconv "CP1252"
// and ICU's "windows-1252". Each oracle's differences from CPWEST are listed
// below, and each listed difference must show as listed.
//
// The oracles (tests/support/oracles.hpp) answer one unit at a time, without
// fallbacks, best fits or substitutes. tests/pages runs the same comparison
// for every code page module; this is CPWEST's own, with its differences.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>

#include "cpwest_module.hpp"
#include "oracles.hpp"

namespace kva::test {
namespace {

using MaybeUnit = std::optional<unicode>;
using MaybeByte = std::optional<uint8_t>;

MaybeUnit cpwest_unit(uint8_t b) {
  const uint8_t in[2] = {b, 0};
  unicode out = 0;
  uint16_t used = 0, emitted = 0, bad = 0;
  const int16_t s = cpwest().to_uni(in, &out, 2, 1, &used, &emitted, &bad);
  if (s == KVA_STATUS_UNMAPPABLE && used == 1 && emitted == 0 && bad == 1) return std::nullopt;
  EXPECT_EQ(s, 0) << "byte " << int(b);
  EXPECT_EQ(emitted, 1);
  return out;
}

MaybeByte cpwest_byte(unicode u) {
  const unicode in[2] = {u, 0};
  uint8_t out = 0;
  uint16_t used = 0, emitted = 0, bad = 0;
  const int16_t s = cpwest().to_byte(in, &out, 2, 1, &used, &emitted, &bad);
  if (s == KVA_STATUS_UNMAPPABLE && used == 1 && emitted == 0 && bad == 1) return std::nullopt;
  EXPECT_EQ(s, 0) << "unit " << u;
  EXPECT_EQ(emitted, 1);
  return out;
}

// The oracles' answers of exactly one unit or one byte; anything else is none.
MaybeUnit one_unit(const std::optional<Units> &u) {
  if (!u || u->size() != 1) return std::nullopt;
  return (*u)[0];
}
MaybeByte one_byte(const std::optional<Bytes> &b) {
  if (!b || b->size() != 1) return std::nullopt;
  return (*b)[0];
}

// Where CPWEST intends to differ from both oracles: the three characters
// that its table predates.
const std::map<uint8_t, unicode> kDropped = {{0x80, 0x20AC}, {0x8E, 0x017D}, {0x9E, 0x017E}};
// ICU's table also maps the five bytes that the published table leaves
// undefined, each to the C1 control of the same value, and back.
const std::map<uint8_t, unicode> kIcuUndefined = {
    {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}};

std::string show(MaybeUnit u) { return u ? hex_units({*u}) : "none"; }
std::string show(MaybeByte b) { return b ? hex_bytes({*b}) : "none"; }

void expect_bytes(const char *oracle_name, const std::map<uint8_t, unicode> &differences,
                  const std::function<MaybeUnit(uint8_t)> &oracle) {
  for (int i = 1; i < 256; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    const MaybeUnit want = oracle(b);
    const MaybeUnit got = cpwest_unit(b);
    const auto diff = differences.find(b);
    if (diff != differences.end()) {
      EXPECT_EQ(show(want), show(MaybeUnit(diff->second))) << oracle_name << " byte " << show(MaybeByte(b));
      EXPECT_EQ(show(got), "none") << "byte " << show(MaybeByte(b));
    } else {
      EXPECT_EQ(show(got), show(want)) << oracle_name << " byte " << show(MaybeByte(b));
    }
  }
}

void expect_units(const char *oracle_name, const std::map<uint8_t, unicode> &differences,
                  const std::function<MaybeByte(unicode)> &oracle) {
  std::map<unicode, uint8_t> by_unit;
  for (auto [b, u] : differences) by_unit[u] = b;
  int mapped = 0;
  for (int i = 1; i < 0x10000; ++i) {
    const unicode u = static_cast<unicode>(i);
    const MaybeByte want = oracle(u);
    const MaybeByte got = cpwest_byte(u);
    mapped += got.has_value();
    const auto diff = by_unit.find(u);
    if (diff != by_unit.end()) {
      EXPECT_EQ(show(want), show(MaybeByte(diff->second))) << oracle_name << " unit " << show(MaybeUnit(u));
      EXPECT_EQ(show(got), "none") << "unit " << show(MaybeUnit(u));
    } else if (got != want) {
      ADD_FAILURE() << oracle_name << " unit " << show(MaybeUnit(u)) << ": got " << show(got)
                    << ", want " << show(want);
    }
  }
  EXPECT_EQ(mapped, 247);
}

TEST(Oracle, EveryByteAgainstIconv) {
  ASSERT_EQ(cpwest().error(), "");
  IconvPage cd("CP1252");
  ASSERT_TRUE(cd.ok());
  expect_bytes("iconv", kDropped, [&](uint8_t b) { return one_unit(cd.units(b)); });
}

TEST(Oracle, EveryUnitAgainstIconv) {
  IconvPage cd("CP1252");
  ASSERT_TRUE(cd.ok());
  expect_units("iconv", kDropped, [&](unicode u) { return one_byte(cd.bytes(u)); });
}

TEST(Oracle, EveryByteAgainstIcu) {
  IcuPage icu("windows-1252");
  ASSERT_TRUE(icu.ok());
  std::map<uint8_t, unicode> differences = kDropped;
  differences.insert(kIcuUndefined.begin(), kIcuUndefined.end());
  expect_bytes("ICU", differences, [&](uint8_t b) { return one_unit(icu.units(b)); });
}

TEST(Oracle, EveryUnitAgainstIcu) {
  IcuPage icu("windows-1252");
  ASSERT_TRUE(icu.ok());
  std::map<uint8_t, unicode> differences = kDropped;
  differences.insert(kIcuUndefined.begin(), kIcuUndefined.end());
  expect_units("ICU", differences, [&](unicode u) { return one_byte(icu.bytes(u)); });
}

} // namespace
} // namespace kva::test
