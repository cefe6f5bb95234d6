// utf.cpp - UTF-8 and UTF-16LE, piece by piece.
#include "kva/utf.hpp"

namespace kva::utf {
namespace {

std::string hex4(uint32_t v) {
  static const char d[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = d[v & 0xF];
  return s;
}

DecodeError invalid(uint64_t offset) {
  return DecodeError("invalid UTF-8 at offset " + std::to_string(offset), offset);
}

void push(uint32_t c, uint64_t at, std::vector<unicode> &units, std::vector<uint64_t> *offsets) {
  if (c > 0xFFFF) {
    c -= 0x10000;
    units.push_back(static_cast<unicode>(0xD800 + (c >> 10)));
    units.push_back(static_cast<unicode>(0xDC00 + (c & 0x3FF)));
    if (offsets) offsets->insert(offsets->end(), 2, at);
  } else {
    units.push_back(static_cast<unicode>(c));
    if (offsets) offsets->push_back(at);
  }
}

} // namespace

void Utf8Decoder::decode(const char *data, std::size_t n, std::vector<unicode> &units,
                         std::vector<uint64_t> *offsets) {
  for (std::size_t i = 0; i < n; ++i, ++offset_) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (need_ > 0) {
      // The bounds of the first continuation byte exclude overlong forms,
      // surrogates and values above U+10FFFF (RFC 3629's table).
      if (b < lo_ || b > hi_) throw invalid(offset_);
      lo_ = 0x80;
      hi_ = 0xBF;
      value_ = value_ << 6 | (b & 0x3F);
      if (--need_ == 0) push(value_, start_, units, offsets);
      continue;
    }
    start_ = offset_;
    if (b < 0x80) {
      push(b, start_, units, offsets);
    } else if (b >= 0xC2 && b <= 0xDF) {
      value_ = b & 0x1F;
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      value_ = b & 0x0F;
      need_ = 2;
      if (b == 0xE0) lo_ = 0xA0;
      if (b == 0xED) hi_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      value_ = b & 0x07;
      need_ = 3;
      if (b == 0xF0) lo_ = 0x90;
      if (b == 0xF4) hi_ = 0x8F;
    } else {
      throw invalid(offset_);
    }
  }
}

void Utf8Decoder::finish() {
  if (need_ > 0) throw DecodeError("invalid UTF-8 at offset " + std::to_string(start_) +
                                       ": the input ends inside a character",
                                   start_);
}

void Utf8Encoder::encode(const unicode *units, std::size_t n, std::string &out) {
  for (std::size_t i = 0; i < n; ++i, ++index_) {
    const uint32_t u = units[i];
    uint32_t c = u;
    if (high_ >= 0) {
      if (u < 0xDC00 || u > 0xDFFF)
        throw Error("unpaired surrogate U+" + hex4(static_cast<uint32_t>(high_)) + " at output unit " +
                    std::to_string(index_ - 1));
      c = 0x10000 + ((static_cast<uint32_t>(high_) - 0xD800) << 10) + (u - 0xDC00);
      high_ = -1;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = static_cast<int>(u);
      continue;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      throw Error("unpaired surrogate U+" + hex4(u) + " at output unit " + std::to_string(index_));
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

void Utf8Encoder::finish() {
  if (high_ >= 0)
    throw Error("unpaired surrogate U+" + hex4(static_cast<uint32_t>(high_)) + " at the end of the output");
}

void Utf16leDecoder::decode(const char *data, std::size_t n, std::vector<unicode> &units) {
  std::size_t i = 0;
  if (odd_ >= 0 && n > 0) {
    units.push_back(static_cast<unicode>(odd_ | static_cast<unsigned char>(data[0]) << 8));
    odd_ = -1;
    i = 1;
  }
  for (; i + 1 < n; i += 2)
    units.push_back(static_cast<unicode>(static_cast<unsigned char>(data[i]) |
                                         static_cast<unsigned char>(data[i + 1]) << 8));
  if (i < n) odd_ = static_cast<unsigned char>(data[i]);
  offset_ += n;
}

void Utf16leDecoder::finish() {
  if (odd_ >= 0)
    throw DecodeError("invalid UTF-16LE at offset " + std::to_string(offset_ - 1) +
                          ": an odd number of bytes",
                      offset_ - 1);
}

void append_utf16le(const unicode *units, std::size_t n, std::string &out) {
  for (std::size_t i = 0; i < n; ++i) {
    out += static_cast<char>(units[i] & 0xFF);
    out += static_cast<char>(units[i] >> 8);
  }
}

} // namespace kva::utf
