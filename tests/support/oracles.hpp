// oracles.hpp - two independent converters of the machine, one unit at a
// time: glibc's iconv(3) and ICU's ucnv. Each answers the units or bytes of
// one input unit, or none on any error.
//
// ICU: fallback mappings are switched off (ucnv_setFallback(false)) and the
// STOP callbacks replace substitution, so a unit without a round-trip mapping
// is an error, never a best fit or a substitute. iconv runs without
// //TRANSLIT, so it neither transliterates nor substitutes; its output is
// flushed after each input, since a converter that composes characters
// (CP1255, CP1258) holds a base letter back until it sees what follows.
#ifndef KVA_TESTS_ORACLES_HPP
#define KVA_TESTS_ORACLES_HPP

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex.hpp"  // Units, Bytes

namespace kva::test {

class Iconv {
public:
  Iconv(const std::string &to, const std::string &from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The output of one whole input, flushed, or nothing on any error.
  std::optional<std::string> convert(std::string in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[32];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
    return std::string(out, op);
  }

private:
  iconv_t cd_;
};

// A code page in both directions through iconv, "CP1252" to and from UCS-2LE.
class IconvPage {
public:
  explicit IconvPage(const std::string &name) : decode_("UCS-2LE", name), encode_(name, "UCS-2LE") {}
  bool ok() const { return decode_.ok() && encode_.ok(); }
  std::optional<Units> units(uint8_t b) {
    auto r = decode_.convert(std::string(1, static_cast<char>(b)));
    if (!r || r->empty() || r->size() % 2 != 0) return std::nullopt;
    Units u;
    for (size_t i = 0; i < r->size(); i += 2)
      u.push_back(static_cast<uint16_t>(static_cast<uint8_t>((*r)[i]) | static_cast<uint8_t>((*r)[i + 1]) << 8));
    return u;
  }
  std::optional<Bytes> bytes(uint16_t u) {
    auto r = encode_.convert({static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)});
    if (!r || r->empty()) return std::nullopt;
    return Bytes(r->begin(), r->end());
  }

private:
  Iconv decode_, encode_;
};

// A code page in both directions through ICU, "windows-1252".
class IcuPage {
public:
  explicit IcuPage(const std::string &name) {
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open(name.c_str(), &e);
    if (U_FAILURE(e)) {
      cnv_ = nullptr;
      return;
    }
    ucnv_setFallback(cnv_, false);
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ok_ = U_SUCCESS(e);
  }
  ~IcuPage() {
    if (cnv_) ucnv_close(cnv_);
  }
  IcuPage(const IcuPage &) = delete;
  IcuPage &operator=(const IcuPage &) = delete;
  bool ok() const { return ok_ && !ucnv_usesFallback(cnv_); }
  std::optional<Units> units(uint8_t b) {
    const char in = static_cast<char>(b);
    UChar out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv_);
    const int32_t n = ucnv_toUChars(cnv_, out, 8, &in, 1, &e);
    if (U_FAILURE(e) || n <= 0) return std::nullopt;
    return Units(out, out + n);
  }
  // ICU writes nothing, and reports no error, for a default-ignorable unit
  // that the page lacks (U+200B ...): that is none here too.
  std::optional<Bytes> bytes(uint16_t u) {
    const UChar in = u;
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv_);
    const int32_t n = ucnv_fromUChars(cnv_, out, 8, &in, 1, &e);
    if (U_FAILURE(e) || n <= 0) return std::nullopt;
    return Bytes(out, out + n);
  }

private:
  UConverter *cnv_ = nullptr;
  bool ok_ = false;
};

} // namespace kva::test

#endif
