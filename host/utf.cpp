// utf.cpp - UTF-8 and UTF-16: the bulk routines and the piece-by-piece
// classes on them.
//
// The fast routines run SSE2 strides of 16 units over ASCII (UTF-16 to
// UTF-8: an AVX-512 loop where the processor has it, below) and hand every
// other character to the same one-character step as the reference loops, so
// that every fault and count is decided in one place. A stride that meets a
// non-ASCII unit still stores all 16 results and advances over the ASCII
// prefix only: branching per stride on where the first non-ASCII unit falls
// would mispredict on real text (a typographic quote every few dozen bytes).
// The overstore stays inside the room each routine asks for; see [room].
#include "kva/utf.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace kva::utf {
namespace {

using uchar = unsigned char;

bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One UTF-8 character: its length and value, or a fault, or length 0 with
// no fault when the input ends inside it. The bounds of the second byte
// exclude overlong forms, surrogates and values above U+10FFFF (RFC 3629's
// table); a fault found at any byte belongs to the character's first byte.
struct Char {
  int length;
  uint32_t value;
  Fault fault;
};

Char next_utf8(const uchar *p, std::size_t avail) {
  const uint32_t b = p[0];
  if (b < 0x80) return {1, b, Fault::none};
  if (b < 0xC0) return {0, 0, Fault::stray_continuation};
  if (b < 0xC2) return {0, 0, Fault::overlong};
  if (b >= 0xFE) return {0, 0, Fault::invalid_byte};
  if (b >= 0xF5) return {0, 0, Fault::too_large};
  const int length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t lo = 0x80, hi = 0xBF;
  Fault below = Fault::overlong, above = Fault::none;
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F, above = Fault::surrogate;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F, above = Fault::too_large;
  uint32_t value = b & (0x7Fu >> length);
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= avail) return {0, 0, Fault::none};
    const uint32_t c = p[k];
    if ((c & 0xC0) != 0x80) return {0, 0, Fault::truncated};
    if (k == 1 && c < lo) return {0, 0, below};
    if (k == 1 && c > hi) return {0, 0, above};
    value = value << 6 | (c & 0x3F);
  }
  return {length, value, Fault::none};
}

// Decodes characters from in[i] on while they are not ASCII (or, with
// ascii_too, all of them), the one step of both decoders. Returns false when
// it stopped for good: a fault, or a character cut short.
bool utf8_step(const uchar *in, std::size_t n, unicode *out, bool last, bool ascii_too,
               Progress &p) {
  while (p.read < n && (ascii_too || in[p.read] >= 0x80)) {
    const Char c = next_utf8(in + p.read, n - p.read);
    if (c.length == 0) {
      p.fault = c.fault != Fault::none ? c.fault : last ? Fault::truncated : Fault::none;
      return false;
    }
    if (c.value > 0xFFFF) {
      out[p.written++] = static_cast<unicode>(0xD800 + ((c.value - 0x10000) >> 10));
      out[p.written++] = static_cast<unicode>(0xDC00 + (c.value & 0x3FF));
    } else {
      out[p.written++] = static_cast<unicode>(c.value);
    }
    p.read += static_cast<std::size_t>(c.length);
  }
  return true;
}

// The character at in[i]: its code point and units (1, or 2 for a pair), or
// 0 units to stop: an unpaired surrogate (p.fault set), or a high surrogate
// that ends an input that is not the last (no fault).
struct Utf16Char {
  uint32_t value;
  std::size_t units;
};

Utf16Char utf16_char(const unicode *in, std::size_t n, bool last, Progress &p) {
  const uint32_t c = in[p.read];
  if (is_high(c)) {
    if (p.read + 1 == n) {
      if (last) p.fault = Fault::unpaired_surrogate;
      return {c, 0};
    }
    if (!is_low(in[p.read + 1])) {
      p.fault = Fault::unpaired_surrogate;
      return {c, 0};
    }
    return {0x10000 + ((c - 0xD800) << 10) + (in[p.read + 1] - 0xDC00u), 2};
  }
  if (is_low(c)) {
    p.fault = Fault::unpaired_surrogate;
    return {c, 0};
  }
  return {c, 1};
}

// Encodes units from in[i] on while they are not ASCII (or all of them).
bool utf16_step(const unicode *in, std::size_t n, char *out, bool last, bool ascii_too,
                Progress &p) {
  auto *o = reinterpret_cast<uchar *>(out);
  while (p.read < n && (ascii_too || in[p.read] >= 0x80)) {
    const Utf16Char ch = utf16_char(in, n, last, p);
    if (ch.units == 0) return false;
    const uint32_t c = ch.value;
    std::size_t w = p.written;
    if (c < 0x80) {
      o[w++] = static_cast<uchar>(c);
    } else if (c < 0x800) {
      o[w++] = static_cast<uchar>(0xC0 | c >> 6);
      o[w++] = static_cast<uchar>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      o[w++] = static_cast<uchar>(0xE0 | c >> 12);
      o[w++] = static_cast<uchar>(0x80 | (c >> 6 & 0x3F));
      o[w++] = static_cast<uchar>(0x80 | (c & 0x3F));
    } else {
      o[w++] = static_cast<uchar>(0xF0 | c >> 18);
      o[w++] = static_cast<uchar>(0x80 | (c >> 12 & 0x3F));
      o[w++] = static_cast<uchar>(0x80 | (c >> 6 & 0x3F));
      o[w++] = static_cast<uchar>(0x80 | (c & 0x3F));
    }
    p.written = w;
    p.read += ch.units;
  }
  return true;
}

// Checks units from in[i] on while they are surrogates (or all of them).
bool check_step(const unicode *in, std::size_t n, bool last, bool all, Progress &p) {
  while (p.read < n && (all || (in[p.read] & 0xF800) == 0xD800)) {
    const Utf16Char ch = utf16_char(in, n, last, p);
    if (ch.units == 0) return false;
    p.read += ch.units;
  }
  return true;
}

std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

} // namespace

const char *describe(Fault fault) {
  switch (fault) {
  case Fault::none: return "no fault";
  case Fault::stray_continuation: return "a stray continuation byte";
  case Fault::truncated: return "a truncated sequence";
  case Fault::overlong: return "an overlong form";
  case Fault::surrogate: return "an encoded surrogate";
  case Fault::too_large: return "a value above U+10FFFF";
  case Fault::invalid_byte: return "a byte that UTF-8 never uses";
  case Fault::unpaired_surrogate: return "an unpaired surrogate";
  case Fault::odd_length: return "an odd number of bytes";
  }
  return "an invalid sequence";
}

std::string invalid_text(const char *format, uint64_t offset, Fault fault, bool at_end) {
  return std::string("invalid ") + format + " at offset " + std::to_string(offset) + ": " +
         describe(fault) + (at_end && fault != Fault::odd_length ? " at the end of the input" : "");
}

Progress utf8_to_utf16_reference(const char *in, std::size_t n, unicode *out, bool last) {
  Progress p;
  utf8_step(reinterpret_cast<const uchar *>(in), n, out, last, true, p);
  return p;
}

Progress utf16_to_utf8_reference(const unicode *in, std::size_t n, char *out, bool last) {
  Progress p;
  utf16_step(in, n, out, last, true, p);
  return p;
}

Progress check_utf16_reference(const unicode *in, std::size_t n, bool last) {
  Progress p;
  check_step(in, n, last, true, p);
  p.written = p.read;
  return p;
}

namespace {

// One character of at most three bytes, decoded without a branch on its
// bytes: false (nothing done) for anything else, a four-byte character or
// an invalid sequence, which the one-character step then takes. Reads
// in[0..2], which the caller guarantees are there.
inline bool utf8_char_fast(const uchar *in, unicode *out, std::size_t &read) {
  const uint32_t b0 = in[0], b1 = in[1], b2 = in[2];
  const bool c1 = (b1 & 0xC0) == 0x80, c2 = (b2 & 0xC0) == 0x80;
  const bool one = b0 < 0x80;
  const bool two = (b0 >= 0xC2) & (b0 < 0xE0) & c1;
  const bool three = ((b0 & 0xF0) == 0xE0) & c1 & c2 & !((b0 == 0xE0) & (b1 < 0xA0)) & !((b0 == 0xED) & (b1 > 0x9F));
  const uint32_t v2 = (b0 & 0x1F) << 6 | (b1 & 0x3F);
  const uint32_t v3 = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
  const bool ok = one | two | three;
  *out = static_cast<unicode>(one ? b0 : two ? v2 : v3);
  read += ok ? (one ? 1 : two ? 2 : 3) : 0;
  return ok;
}

// One unit outside the surrogates as one to three bytes, stored as four
// without a branch on its value.
inline void utf16_char_fast(uint32_t u, char *out, std::size_t &written) {
  const uint32_t w1 = u;
  const uint32_t w2 = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
  const uint32_t w3 = (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
  const uint32_t w = u < 0x80 ? w1 : u < 0x800 ? w2 : w3;
  std::memcpy(out, &w, 4); // the bytes in order on a little-endian host
  written += 1 + (u >= 0x80) + (u >= 0x800);
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KVA_STRIDES 1

// The shuffles that pack the kept 16-bit lanes of a vector (kPack16, by the
// mask of lanes kept) or the kept bytes of eight byte pairs (kPackPairs, by
// the mask of pairs whose second byte is kept), and each mask's count.
struct Packing {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t count[256];
};

constexpr Packing make_packing(bool pairs) {
  Packing t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned at = 0, count = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const bool kept = m >> i & 1;
      count += kept;
      if (pairs || kept) t.shuffle[m][at++] = static_cast<uint8_t>(2 * i);
      if (kept) t.shuffle[m][at++] = static_cast<uint8_t>(2 * i + 1);
    }
    while (at < 16) t.shuffle[m][at++] = 0x80;
    t.count[m] = static_cast<uint8_t>(count);
  }
  return t;
}

constexpr Packing kLanes = make_packing(false), kPairs = make_packing(true);
constexpr const auto &kPack16 = kLanes.shuffle;
constexpr const auto &kPackPairs = kPairs.shuffle;
constexpr const auto &kCount = kLanes.count;

namespace sse2 {
#include "utf_strides.inc"
} // namespace sse2

#if defined(__x86_64__) || defined(__i386__)
#define KVA_STRIDES_SSSE3 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
namespace ssse3 {
#include "utf_strides.inc"
} // namespace ssse3
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// One CPU check, cached.
bool has_ssse3() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return yes;
}

// UTF-16 to UTF-8 with AVX-512's byte compress (VBMI2), on x86-64 outside
// Windows (where GCC may spill 64-byte vectors to a stack aligned to 16
// bytes only). Each turn takes 16 units: each as a 32-bit word of
// its one to three bytes, chosen by two compares, then the bytes kept
// packed together by one compress and stored as 64; no branch on the
// lengths, so that text of scattered typographic quotes costs no more
// than ASCII. Measured on the benchmark's texts (64 MiB of UTF-16 in calls
// of 128 Ki units, one core of the Intel Xeon VM, best of seven): English
// 0.43 ns a unit against 0.95 with the SSSE3 strides (whose ASCII stride
// and pair stride fail in turn there, a typographic quote every few dozen
// units), French 0.42 against 0.92, the mixed text 0.42 against 0.54; with
// the input in cache, 0.36 on all three. Tried and dropped: an SSSE3 stride
// of any 8 units outside the surrogates, each four packed by one shuffle
// from a table by their lengths, after the pair stride (no gain on English)
// or in place of the ASCII and pair strides (English 0.78, but the mixed
// text about 1.4); counting the units before a surrogate in every turn
// without a branch (no faster than the branch, never taken on text).
// kvaconv's decode (code page 1252 to UTF-8) encodes on a thread of its
// own, which this loop took from the slowest stage to about even with the
// conversion.
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__clang__) || __GNUC__ >= 8)
#define KVA_STRIDES_AVX512 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")
// GCC 12's own intrinsics start from a self-initialised "undefined" vector.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512 {

// [room] The 64 bytes stored at written <= 3 * read end below 3 * n while
// read + 22 <= n.
Progress utf16_to_utf8(const unicode *in, std::size_t n, char *out, bool last) {
  Progress p;
  const __m256i top5 = _mm256_set1_epi16(static_cast<short>(0xF800));
  const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
  const __m256i x80 = _mm256_set1_epi16(0x80), x800 = _mm256_set1_epi16(0x800);
  const __m512i low6 = _mm512_set1_epi32(0x3F);
  const __m512i marks2 = _mm512_set1_epi32(0x80C0), marks3 = _mm512_set1_epi32(0x8080E0);
  while (p.read + 24 <= n) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p.read));
    const unsigned sur = _mm256_cmpeq_epi16_mask(_mm256_and_si256(v, top5), surrogate);
    const __mmask16 two = _mm256_cmpge_epu16_mask(v, x80), three = _mm256_cmpge_epu16_mask(v, x800);
    const __m512i u = _mm512_cvtepu16_epi32(v);
    const __m512i u6 = _mm512_srli_epi32(u, 6);
    // lead | continuation << 8 (| continuation << 16)
    const __m512i w2 = _mm512_or_si512(_mm512_or_si512(u6, marks2), _mm512_slli_epi32(_mm512_and_si512(u, low6), 8));
    const __m512i w3 = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(u, 12), marks3),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(u6, low6), 8), _mm512_slli_epi32(_mm512_and_si512(u, low6), 16)));
    const __m512i words = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(u, two, w2), three, w3);
    // Byte 0 of every word, byte 1 of those of two or three bytes, byte 2
    // of those of three.
    uint64_t keep = 0x1111111111111111ull | _pdep_u64(two, 0x2222222222222222ull) |
                    _pdep_u64(three, 0x4444444444444444ull);
    if (sur == 0) {
      // The next turn's load waits for no count of this one's.
      _mm512_storeu_si512(out + p.written, _mm512_maskz_compress_epi8(keep, words));
      p.written += static_cast<std::size_t>(_mm_popcnt_u64(keep));
      p.read += 16;
      continue;
    }
    // The units before the surrogate, then the one-character step.
    const unsigned take = static_cast<unsigned>(std::countr_zero(sur));
    keep = _bzhi_u64(keep, 4 * take);
    _mm512_storeu_si512(out + p.written, _mm512_maskz_compress_epi8(keep, words));
    p.written += static_cast<std::size_t>(_mm_popcnt_u64(keep));
    p.read += take;
    if (!utf16_step(in, n, out, last, false, p)) return p;
  }
  utf16_step(in, n, out, last, true, p);
  return p;
}

} // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool has_avx512_compress() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return yes;
}
#endif
#endif
#endif

} // namespace

Progress utf8_to_utf16_sse2(const char *in, std::size_t n, unicode *out, bool last) {
#if defined(KVA_STRIDES)
  return sse2::utf8_to_utf16(reinterpret_cast<const uchar *>(in), n, out, last);
#else
  return utf8_to_utf16_reference(in, n, out, last);
#endif
}

Progress utf16_to_utf8_sse2(const unicode *in, std::size_t n, char *out, bool last) {
#if defined(KVA_STRIDES)
  return sse2::utf16_to_utf8(in, n, out, last);
#else
  return utf16_to_utf8_reference(in, n, out, last);
#endif
}

Progress utf8_to_utf16(const char *in, std::size_t n, unicode *out, bool last) {
#if defined(KVA_STRIDES_SSSE3)
  if (has_ssse3()) return ssse3::utf8_to_utf16(reinterpret_cast<const uchar *>(in), n, out, last);
#endif
  return utf8_to_utf16_sse2(in, n, out, last);
}

Progress utf16_to_utf8_ssse3(const unicode *in, std::size_t n, char *out, bool last) {
#if defined(KVA_STRIDES_SSSE3)
  if (has_ssse3()) return ssse3::utf16_to_utf8(in, n, out, last);
#endif
  return utf16_to_utf8_sse2(in, n, out, last);
}

Progress utf16_to_utf8(const unicode *in, std::size_t n, char *out, bool last) {
#if defined(KVA_STRIDES_AVX512)
  if (has_avx512_compress()) return avx512::utf16_to_utf8(in, n, out, last);
#endif
  return utf16_to_utf8_ssse3(in, n, out, last);
}

Progress check_utf16(const unicode *in, std::size_t n, bool last) {
  Progress p;
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  while (p.read + 16 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p.read));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p.read + 8));
    const __m128i sa = _mm_cmpeq_epi16(_mm_and_si128(a, top), surrogate);
    const __m128i sb = _mm_cmpeq_epi16(_mm_and_si128(b, top), surrogate);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(sa, sb)));
    p.read += mask == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(mask));
    if (!check_step(in, n, last, false, p)) {
      p.written = p.read;
      return p;
    }
  }
#endif
  check_step(in, n, last, true, p);
  p.written = p.read;
  return p;
}

void load_utf16le(const char *bytes, std::size_t n, unicode *out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n) std::memcpy(out, bytes, n * 2);
  } else {
    const auto *b = reinterpret_cast<const uchar *>(bytes);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unicode>(b[2 * i] | b[2 * i + 1] << 8);
  }
}

void store_utf16le(const unicode *units, std::size_t n, char *out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n) std::memcpy(out, units, n * 2);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<char>(units[i] & 0xFF);
      out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
  }
}

void Utf8Decoder::decode(const char *data, std::size_t n, std::vector<unicode> &units,
                         std::vector<uint64_t> *offsets) {
  // A character begun in an earlier piece is completed first, in a small
  // buffer of its own.
  std::size_t from = 0;
  if (part_n_ > 0 && n > 0) {
    uchar joined[4];
    const std::size_t have = part_n_, take = std::min(n, sizeof joined - have);
    std::memcpy(joined, part_, have);
    std::memcpy(joined + have, data, take);
    const Char c = next_utf8(joined, have + take);
    const uint64_t start = offset_ - have;
    if (c.fault != Fault::none) throw DecodeError(invalid_text("UTF-8", start, c.fault), start, c.fault);
    if (c.length == 0) { // still cut short: all of this piece belongs to it
      std::memcpy(part_ + have, data, take);
      part_n_ += take;
      offset_ += take;
      return;
    }
    unicode pair[2];
    Progress p;
    utf8_step(joined, static_cast<std::size_t>(c.length), pair, true, true, p);
    units.insert(units.end(), pair, pair + p.written);
    if (offsets) offsets->insert(offsets->end(), p.written, start);
    from = static_cast<std::size_t>(c.length) - have;
    offset_ += from;
    part_n_ = 0;
  }
  const std::size_t base = units.size();
  units.resize(base + (n - from));
  const Progress p = utf8_to_utf16(data + from, n - from, units.data() + base, false);
  units.resize(base + p.written);
  if (offsets) {
    for (std::size_t i = 0; i < p.read;) {
      const auto b = static_cast<uchar>(data[from + i]);
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      offsets->insert(offsets->end(), length == 4 ? 2 : 1, offset_ + i);
      i += length;
    }
  }
  const uint64_t at = offset_ + p.read;
  if (p.fault != Fault::none) {
    offset_ = at;
    throw DecodeError(invalid_text("UTF-8", at, p.fault), at, p.fault);
  }
  part_n_ = n - from - p.read;
  std::memcpy(part_, data + from + p.read, part_n_);
  offset_ += n - from;
}

void Utf8Decoder::finish() {
  if (part_n_ > 0) {
    const uint64_t start = offset_ - part_n_;
    part_n_ = 0;
    throw DecodeError(invalid_text("UTF-8", start, Fault::truncated, true), start, Fault::truncated);
  }
}

namespace {

Error unpaired(uint32_t unit, uint64_t index) {
  return Error("unpaired surrogate U+" + hex4(unit) + " at output unit " + std::to_string(index));
}

} // namespace

char *Utf8Encoder::encode(const unicode *units, std::size_t n, char *out) {
  if (n == 0) return out;
  std::size_t from = 0;
  if (high_ >= 0) {
    const unicode pair[2] = {static_cast<unicode>(high_), units[0]};
    if (!is_low(units[0])) throw unpaired(static_cast<uint32_t>(high_), index_ - 1);
    out += utf16_to_utf8_reference(pair, 2, out, true).written;
    high_ = -1;
    from = 1;
    ++index_;
  }
  const Progress p = utf16_to_utf8(units + from, n - from, out, false);
  out += p.written;
  index_ += p.read;
  if (p.fault != Fault::none) throw unpaired(units[from + p.read], index_);
  if (from + p.read < n) {
    high_ = units[n - 1];
    ++index_;
  }
  return out;
}

void Utf8Encoder::encode(const unicode *units, std::size_t n, std::string &out) {
  const std::size_t base = out.size();
  out.resize(base + 3 * n + 1);
  try {
    out.resize(static_cast<std::size_t>(encode(units, n, out.data() + base) - out.data()));
  } catch (...) {
    out.resize(base);
    throw;
  }
}

void Utf8Encoder::finish() {
  if (high_ >= 0) {
    const uint32_t high = static_cast<uint32_t>(high_);
    high_ = -1;
    throw Error("unpaired surrogate U+" + hex4(high) + " at the end of the output");
  }
}

void Utf16leDecoder::decode(const char *data, std::size_t n, std::vector<unicode> &units) {
  if (n == 0) return;
  // This piece's units, after a waiting high surrogate; unit k of them starts
  // at byte first + 2k of the stream.
  std::vector<unicode> piece;
  piece.reserve(n / 2 + 2);
  uint64_t first = offset_ - (odd_ >= 0 ? 1 : 0);
  if (high_ >= 0) {
    piece.push_back(static_cast<unicode>(high_));
    first -= 2;
    high_ = -1;
  }
  std::size_t i = 0;
  if (odd_ >= 0) {
    piece.push_back(static_cast<unicode>(odd_ | static_cast<uchar>(data[0]) << 8));
    odd_ = -1;
    i = 1;
  }
  const std::size_t whole = (n - i) / 2, at = piece.size();
  piece.resize(at + whole);
  load_utf16le(data + i, whole, piece.data() + at);
  i += whole * 2;
  if (i < n) odd_ = static_cast<uchar>(data[i]);
  offset_ += n;
  const Progress p = check_utf16(piece.data(), piece.size(), false);
  units.insert(units.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(p.read));
  if (p.fault != Fault::none) {
    const uint64_t bad = first + 2 * p.read;
    odd_ = -1;
    throw DecodeError(invalid_text("UTF-16LE", bad, p.fault), bad, p.fault);
  }
  if (p.read < piece.size()) high_ = piece.back();
}

void Utf16leDecoder::finish() {
  const uint64_t end = offset_;
  if (high_ >= 0) {
    high_ = -1;
    const uint64_t bad = end - (odd_ >= 0 ? 3 : 2);
    odd_ = -1;
    throw DecodeError(invalid_text("UTF-16LE", bad, Fault::unpaired_surrogate, true), bad,
                      Fault::unpaired_surrogate);
  }
  if (odd_ >= 0) {
    odd_ = -1;
    throw DecodeError(invalid_text("UTF-16LE", end - 1, Fault::odd_length, true), end - 1, Fault::odd_length);
  }
}

char *Utf16leEncoder::encode(const unicode *units, std::size_t n, char *out) {
  if (n == 0) return out;
  std::size_t from = 0;
  if (high_ >= 0) {
    if (!is_low(units[0])) throw unpaired(static_cast<uint32_t>(high_), index_ - 1);
    const unicode pair[2] = {static_cast<unicode>(high_), units[0]};
    store_utf16le(pair, 2, out);
    out += 4;
    high_ = -1;
    from = 1;
    ++index_;
  }
  const Progress p = check_utf16(units + from, n - from, false);
  store_utf16le(units + from, p.read, out);
  out += 2 * p.read;
  index_ += p.read;
  if (p.fault != Fault::none) throw unpaired(units[from + p.read], index_);
  if (from + p.read < n) {
    high_ = units[n - 1];
    ++index_;
  }
  return out;
}

void Utf16leEncoder::finish() {
  if (high_ >= 0) {
    const uint32_t high = static_cast<uint32_t>(high_);
    high_ = -1;
    throw Error("unpaired surrogate U+" + hex4(high) + " at the end of the output");
  }
}

void append_utf16le(const unicode *units, std::size_t n, std::string &out) {
  const std::size_t base = out.size();
  out.resize(base + 2 * n);
  store_utf16le(units, n, out.data() + base);
}

} // namespace kva::utf
