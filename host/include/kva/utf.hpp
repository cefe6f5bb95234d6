// kva/utf.hpp - UTF-8 and UTF-16LE on the Unicode side of a conversion,
// decoded and encoded piece by piece, in constant memory.
#ifndef KVA_UTF_HPP
#define KVA_UTF_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kva/host.hpp"

namespace kva::utf {

// Invalid input at a byte offset of the whole stream.
class DecodeError : public Error {
public:
  DecodeError(const std::string &what, uint64_t offset) : Error(what), offset(offset) {}
  uint64_t offset;
};

// UTF-8 to UTF-16 units. A character above U+FFFF gives a surrogate pair.
// Overlong forms, encoded surrogates, values above U+10FFFF, stray or missing
// continuation bytes are errors, never replaced.
class Utf8Decoder {
public:
  // Appends the units of the next piece; offsets, if given, receives the byte
  // offset of each unit's character.
  void decode(const char *data, std::size_t n, std::vector<unicode> &units,
              std::vector<uint64_t> *offsets = nullptr);
  // Ends the stream: a character cut short is an error.
  void finish();
  uint64_t offset() const { return offset_; }

private:
  uint64_t offset_ = 0; // bytes seen
  uint64_t start_ = 0;  // offset of the character being read
  uint32_t value_ = 0;
  int need_ = 0; // continuation bytes still to come
  unsigned char lo_ = 0x80, hi_ = 0xBF; // bounds of the next continuation byte
};

// UTF-16 units to UTF-8; a surrogate pair split between pieces is joined. An
// unpaired surrogate is an error: UTF-8 cannot hold it.
class Utf8Encoder {
public:
  void encode(const unicode *units, std::size_t n, std::string &out);
  void finish();

private:
  uint64_t index_ = 0;
  int high_ = -1; // a high surrogate waiting for its partner
};

// UTF-16LE bytes to units, a pair of bytes split between pieces joined; an odd
// byte at the end is an error.
class Utf16leDecoder {
public:
  void decode(const char *data, std::size_t n, std::vector<unicode> &units);
  void finish();
  uint64_t offset() const { return offset_; }

private:
  uint64_t offset_ = 0;
  int odd_ = -1;
};

void append_utf16le(const unicode *units, std::size_t n, std::string &out);

} // namespace kva::utf

#endif // KVA_UTF_HPP
