// kva/utf.hpp - UTF-8 and UTF-16LE on the Unicode side of a conversion.
//
// Two layers. The bulk routines convert a buffer in one pass, with SSE2
// strides over runs of ASCII, and stop at the first invalid sequence without
// throwing, saying how far they got and what is wrong there; each has a plain
// *_reference twin that the tests hold it against. The classes on top decode
// and encode a stream piece by piece, in constant memory, joining characters
// split between pieces, and throw DecodeError.
//
// Both formats are checked alike: overlong forms, encoded or unpaired
// surrogates, values above U+10FFFF, stray continuation bytes and truncated
// sequences are errors, never replaced.
#ifndef KVA_UTF_HPP
#define KVA_UTF_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kva/host.hpp"

namespace kva::utf {

// What is wrong with an invalid sequence.
enum class Fault {
  none,
  stray_continuation, // UTF-8: a continuation byte where a character starts
  truncated,          // UTF-8: a lead byte without all its continuation bytes
  overlong,           // UTF-8: a character in more bytes than it needs
  surrogate,          // UTF-8: an encoded surrogate, U+D800 to U+DFFF
  too_large,          // UTF-8: a value above U+10FFFF
  invalid_byte,       // UTF-8: 0xFE or 0xFF, which no UTF-8 text holds
  unpaired_surrogate, // UTF-16: a high surrogate without a low one after it, or a low one alone
  odd_length,         // UTF-16LE: a last unit cut in half
};

// "an encoded surrogate", "a truncated sequence", ...
const char *describe(Fault fault);

// Invalid input at a byte offset of the whole stream.
class DecodeError : public Error {
public:
  DecodeError(const std::string &what, uint64_t offset, Fault fault = Fault::none)
      : Error(what), offset(offset), fault(fault) {}
  uint64_t offset; // of the first byte of the invalid sequence
  Fault fault;
};

// How far a bulk routine got: in input and output units (bytes for UTF-8),
// and what stopped it. Fault::none with read < n: the input ends inside a
// character (or after a high surrogate) that the next piece may complete.
struct Progress {
  std::size_t read = 0;
  std::size_t written = 0;
  Fault fault = Fault::none;
};

// UTF-8 to UTF-16 units. out has room for n units (no character gives more
// units than bytes). Stops at the first invalid sequence, read being the
// offset of its first byte; at the end of the input, a character cut short is
// Fault::truncated when last, else left unread. A character above U+FFFF
// gives a surrogate pair.
Progress utf8_to_utf16(const char *in, std::size_t n, unicode *out, bool last);
Progress utf8_to_utf16_reference(const char *in, std::size_t n, unicode *out, bool last);

// UTF-16 units to UTF-8. out has room for 3 * n bytes. An unpaired surrogate
// stops it (Fault::unpaired_surrogate, read being its index); a high
// surrogate that ends the input is the same error when last, else unread.
Progress utf16_to_utf8(const unicode *in, std::size_t n, char *out, bool last);
Progress utf16_to_utf8_reference(const unicode *in, std::size_t n, char *out, bool last);

// The same with SSE2 strides alone, which processors without SSSE3 run (the
// two above pick SSSE3's where the processor has it, and utf16_to_utf8 an
// AVX-512 loop where it has the byte compress), and with SSSE3's strides
// (SSE2's without SSSE3): for the tests.
Progress utf8_to_utf16_sse2(const char *in, std::size_t n, unicode *out, bool last);
Progress utf16_to_utf8_sse2(const unicode *in, std::size_t n, char *out, bool last);
Progress utf16_to_utf8_ssse3(const unicode *in, std::size_t n, char *out, bool last);

// The length of the valid UTF-16 at the start of in, by the same rules;
// written is read (the units are checked, not copied).
Progress check_utf16(const unicode *in, std::size_t n, bool last);
Progress check_utf16_reference(const unicode *in, std::size_t n, bool last);

// Units from and to UTF-16LE bytes: n units, out of bytes[2n] / into
// bytes[2n]. A copy on a little-endian host.
void load_utf16le(const char *bytes, std::size_t n, unicode *out);
void store_utf16le(const unicode *units, std::size_t n, char *out);

// UTF-8 to UTF-16 units, piece by piece.
class Utf8Decoder {
public:
  // Appends the units of the next piece; offsets, if given, receives the byte
  // offset of each unit's character. On invalid input throws DecodeError
  // (offset of the sequence's first byte, its fault), having appended the
  // units of the characters before it.
  void decode(const char *data, std::size_t n, std::vector<unicode> &units,
              std::vector<uint64_t> *offsets = nullptr);
  // Ends the stream: a character cut short is an error.
  void finish();
  // Bytes taken so far.
  uint64_t offset() const { return offset_; }

private:
  uint64_t offset_ = 0;
  char part_[4] = {};       // a character begun in an earlier piece
  std::size_t part_n_ = 0;
};

// UTF-16 units to UTF-8; a surrogate pair split between pieces is joined. An
// unpaired surrogate is an error: UTF-8 cannot hold it.
class Utf8Encoder {
public:
  void encode(const unicode *units, std::size_t n, std::string &out);
  // The same into out, which has room for 3 * n + 1 bytes; returns the end of
  // what it wrote. Throws Error, having written the characters before it.
  char *encode(const unicode *units, std::size_t n, char *out);
  void finish();

private:
  uint64_t index_ = 0; // units taken so far
  int high_ = -1;      // a high surrogate waiting for its partner
};

// UTF-16LE bytes to units, a unit or a surrogate pair split between pieces
// joined; an unpaired surrogate or an odd byte at the end is an error.
class Utf16leDecoder {
public:
  void decode(const char *data, std::size_t n, std::vector<unicode> &units);
  void finish();
  uint64_t offset() const { return offset_; }

private:
  uint64_t offset_ = 0; // bytes taken so far
  int odd_ = -1;        // the first byte of a unit split between pieces
  int high_ = -1;       // a high surrogate waiting for its partner
};

// UTF-16 units to UTF-16LE bytes, checked as Utf8Encoder checks them.
class Utf16leEncoder {
public:
  // Writes into out, which has room for 2 * n + 2 bytes; returns the end.
  char *encode(const unicode *units, std::size_t n, char *out);
  void finish();

private:
  uint64_t index_ = 0;
  int high_ = -1;
};

// Units as UTF-16LE bytes, as they are: no check.
void append_utf16le(const unicode *units, std::size_t n, std::string &out);

// The message of a DecodeError: "invalid UTF-8 at offset 1: an encoded surrogate".
std::string invalid_text(const char *format, uint64_t offset, Fault fault, bool at_end = false);

} // namespace kva::utf

#endif // KVA_UTF_HPP
