// Every byte through KVAToUni and every unit through KVAToByte of CPWEST.so,
// against two independent converters on the machine: glibc's iconv "CP1252"
// and ICU's "windows-1252". Each oracle's differences from CPWEST are listed
// below, and each listed difference must show as listed.
//
// ICU: fallback mappings are switched off (ucnv_setFallback(false)) and the
// STOP callbacks replace substitution, so a unit without a round-trip mapping
// is an error, never a best fit or a substitute. iconv runs without
// //TRANSLIT, so it neither transliterates nor substitutes.
#include <iconv.h>
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>

#include "cpwest_module.hpp"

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

class Iconv {
public:
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The output of one whole input, or nothing on any error.
  std::optional<std::string> convert(std::string in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    return std::string(out, op);
  }

private:
  iconv_t cd_;
};

MaybeUnit iconv_unit(Iconv &cd, uint8_t b) {
  auto r = cd.convert(std::string(1, static_cast<char>(b)));
  if (!r || r->size() != 2) return std::nullopt;
  return static_cast<unicode>(static_cast<uint8_t>((*r)[0]) | static_cast<uint8_t>((*r)[1]) << 8);
}

MaybeByte iconv_byte(Iconv &cd, unicode u) {
  std::string in = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  auto r = cd.convert(in);
  if (!r || r->size() != 1) return std::nullopt;
  return static_cast<uint8_t>((*r)[0]);
}

class Icu {
public:
  Icu() {
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open("windows-1252", &e);
    if (U_FAILURE(e)) return;
    ucnv_setFallback(cnv_, false);
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ok_ = U_SUCCESS(e);
  }
  ~Icu() {
    if (cnv_) ucnv_close(cnv_);
  }
  bool ok() const { return ok_ && !ucnv_usesFallback(cnv_); }
  MaybeUnit unit(uint8_t b) {
    const char in = static_cast<char>(b);
    UChar out[4];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv_);
    const int32_t n = ucnv_toUChars(cnv_, out, 4, &in, 1, &e);
    if (U_FAILURE(e) || n != 1) return std::nullopt;
    return static_cast<unicode>(out[0]);
  }
  MaybeByte byte(unicode u) {
    const UChar in = u;
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv_);
    const int32_t n = ucnv_fromUChars(cnv_, out, 8, &in, 1, &e);
    if (U_FAILURE(e) || n != 1) return std::nullopt;
    return static_cast<uint8_t>(out[0]);
  }

private:
  UConverter *cnv_ = nullptr;
  bool ok_ = false;
};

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
  Iconv cd("UCS-2LE", "CP1252");
  ASSERT_TRUE(cd.ok());
  expect_bytes("iconv", kDropped, [&](uint8_t b) { return iconv_unit(cd, b); });
}

TEST(Oracle, EveryUnitAgainstIconv) {
  Iconv cd("CP1252", "UCS-2LE");
  ASSERT_TRUE(cd.ok());
  expect_units("iconv", kDropped, [&](unicode u) { return iconv_byte(cd, u); });
}

TEST(Oracle, EveryByteAgainstIcu) {
  Icu icu;
  ASSERT_TRUE(icu.ok());
  std::map<uint8_t, unicode> differences = kDropped;
  differences.insert(kIcuUndefined.begin(), kIcuUndefined.end());
  expect_bytes("ICU", differences, [&](uint8_t b) { return icu.unit(b); });
}

TEST(Oracle, EveryUnitAgainstIcu) {
  Icu icu;
  ASSERT_TRUE(icu.ok());
  std::map<uint8_t, unicode> differences = kDropped;
  differences.insert(kIcuUndefined.begin(), kIcuUndefined.end());
  expect_units("ICU", differences, [&](unicode u) { return icu.byte(u); });
}

} // namespace
} // namespace kva::test
