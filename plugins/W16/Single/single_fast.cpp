// single_fast.cpp - the single-byte converter's fast paths (single_fast.hpp).
//
// Built into each code page module (freestanding: no call leaves this file,
// so no loop may become memcpy or memset) and into the tests' static library.
#include "single_fast.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__clang__) || defined(__GNUC__)
#define KVA_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define KVA_NO_ASAN
#endif

namespace kva::single {
namespace {

constexpr size_t kStride = 16;

// A stride is read only from within one aligned block of its own size, 16
// bytes of KVAToUni's input or 32 of KVAToByte's, which never straddles a
// page: a stride that holds the terminator may be read beyond it, never into
// the next page.
bool aligned(const void *p, uintptr_t block) { return (reinterpret_cast<uintptr_t>(p) & (block - 1)) == 0; }

#if defined(__SSE2__)

// A direction's two plain ranges as vector constants, set up once per call
// (the stores of a kernel may alias the properties, so they are not reread).
// Lane v is in a range when the unsigned v - first is at most last - first.
// An empty range takes the other one's place, so no lane test needs a mask;
// with both empty no lane is plain and every stride goes through the tables.
struct PlainVectors {
  __m128i first[2], width[2];
  bool any;
};

inline bool empty(PlainRange r) { return r.first > r.last; }

template <class Set1> PlainVectors plain_vectors(const PlainRange (&range)[2], Set1 set1) {
  PlainVectors pv;
  pv.any = !empty(range[0]) || !empty(range[1]);
  for (int k = 0; k < 2; ++k) {
    const PlainRange r = empty(range[k]) ? range[1 - k] : range[k];
    pv.first[k] = set1(r.first);
    pv.width[k] = set1(static_cast<uint8_t>(r.last - r.first));
  }
  return pv;
}

PlainVectors byte_vectors(const PlainRange (&r)[2]) {
  return plain_vectors(r, [](uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); });
}

PlainVectors unit_vectors(const PlainRange (&r)[2]) {
  return plain_vectors(r, [](uint8_t x) { return _mm_set1_epi16(static_cast<short>(x)); });
}

__m128i bytes_in(__m128i v, const PlainVectors &pv, int k) {
  const __m128i d = _mm_sub_epi8(v, pv.first[k]);
  return _mm_cmpeq_epi8(_mm_min_epu8(d, pv.width[k]), d);
}

// Units: the saturating d - width is 0 exactly when d <= width.
__m128i units_in(__m128i v, const PlainVectors &pv, int k) {
  const __m128i d = _mm_sub_epi16(v, pv.first[k]);
  return _mm_cmpeq_epi16(_mm_subs_epu16(d, pv.width[k]), _mm_setzero_si128());
}

unsigned mask_bytes(const PlainVectors &pv, __m128i v) {
  if (!pv.any) return 0;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes_in(v, pv, 0), bytes_in(v, pv, 1))));
}

unsigned mask_units(const PlainVectors &pv, __m128i a, __m128i b) {
  if (!pv.any) return 0;
  const __m128i ma = _mm_or_si128(units_in(a, pv, 0), units_in(a, pv, 1));
  const __m128i mb = _mm_or_si128(units_in(b, pv, 0), units_in(b, pv, 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)));
}

#endif

} // namespace

KVA_NO_ASAN unsigned plain_mask_bytes(const FastProps &p, const uint8_t *s) {
#if defined(__SSE2__)
  return mask_bytes(byte_vectors(p.to_uni), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
#else
  unsigned m = 0;
  for (size_t k = 0; k < kStride; ++k) m |= static_cast<unsigned>(plain_to_uni(p, s[k])) << k;
  return m;
#endif
}

KVA_NO_ASAN unsigned plain_mask_units(const FastProps &p, const unicode *s) {
#if defined(__SSE2__)
  return mask_units(unit_vectors(p.to_byte), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8)));
#else
  unsigned m = 0;
  for (size_t k = 0; k < kStride; ++k) m |= static_cast<unsigned>(plain_to_byte(p, s[k])) << k;
  return m;
#endif
}

KVA_NO_ASAN size_t to_uni_fast(const Page &page, const uint8_t *in, unicode *out, size_t n) {
  const Tables &t = page.tables;
  size_t i = 0;
  // Up to the first aligned stride, one unit at a time, stopping where the
  // reference loop would.
  for (; i < n && !aligned(in + i, kStride); ++i) {
    const unicode u = in[i] == 0 ? 0 : lookup_unit(t, in[i]);
    if (u == 0) return i;
    out[i] = u;
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const PlainVectors pv = byte_vectors(page.fast.to_uni);
  for (; n - i >= kStride; i += kStride) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i));
    unsigned other = ~mask_bytes(pv, v) & 0xFFFF;
    if (other != 0) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0) break;
      for (unsigned m = other; m != 0; m &= m - 1) {
        if (lookup_unit(t, in[i + __builtin_ctz(m)]) == 0) return i;
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    // The input and the output never overlap here (KVAToUni has no in-place
    // form), so the stride can be read again.
    for (; other != 0; other &= other - 1) {
      const size_t k = i + static_cast<size_t>(__builtin_ctz(other));
      out[k] = lookup_unit(t, in[k]);
    }
  }
#else
  for (; n - i >= kStride; i += kStride) {
    unicode stride[kStride];
    unsigned bad = 0;
    for (size_t k = 0; k < kStride; ++k) {
      stride[k] = lookup_unit(t, in[i + k]);
      bad |= (in[i + k] == 0) | (stride[k] == 0);
    }
    if (bad) break;
    for (size_t k = 0; k < kStride; ++k) out[i + k] = stride[k];
  }
#endif
  return i;
}

KVA_NO_ASAN size_t to_byte_fast(const Page &page, const unicode *in, uint8_t *out, size_t n) {
  const Tables &t = page.tables;
  size_t i = 0;
  for (; i < n && !aligned(in + i, kStride * sizeof(unicode)); ++i) {
    const uint8_t b = in[i] == 0 ? 0 : lookup_byte(t, in[i]);
    if (b == 0) return i;
    out[i] = b;
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const PlainVectors pv = unit_vectors(page.fast.to_byte);
  for (; n - i >= kStride; i += kStride) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i + 8));
    unsigned other = ~mask_units(pv, a, b) & 0xFFFF;
    // In place, the output of this stride covers input units already read;
    // the bytes of the units that are not plain are looked up before it is
    // stored.
    uint8_t patch[kStride];
    if (other != 0) {
      const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
      if (_mm_movemask_epi8(z) != 0) break;
      for (unsigned m = other; m != 0; m &= m - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
        patch[k] = lookup_byte(t, in[i + k]);
        if (patch[k] == 0) return i;
      }
    }
    // Plain lanes are below 256, which the saturating pack keeps exact.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    for (; other != 0; other &= other - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(other));
      out[i + k] = patch[k];
    }
  }
#else
  for (; n - i >= kStride; i += kStride) {
    uint8_t stride[kStride];
    unsigned bad = 0;
    for (size_t k = 0; k < kStride; ++k) {
      stride[k] = lookup_byte(t, in[i + k]);
      bad |= (in[i + k] == 0) | (stride[k] == 0);
    }
    if (bad) break;
    for (size_t k = 0; k < kStride; ++k) out[i + k] = stride[k];
  }
#endif
  return i;
}

namespace {

// The units that a call may take before inmax or size runs out: inmax counts
// as a 16-bit unsigned value (a negative inmax is 65536 + inmax), 0 stops.
size_t call_limit(int16_t inmax, uint16_t size) {
  const uint16_t left = static_cast<uint16_t>(inmax);
  return left < size ? left : size;
}

int16_t rest_inmax(int16_t inmax, size_t done) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(inmax) - done));
}

// The reference loop from where the kernel stopped, counting the kernel's
// units in. The counts go through locals and are each stored once, in the
// reference loop's order, so that the words the host passes may be one and
// the same and still end as the reference loop leaves them.
template <class Reference>
int16_t finish_reference(Reference reference, const Tables &t, const void *input, void *output,
                         int16_t inmax, uint16_t size, size_t done, uint16_t *used,
                         uint16_t *emitted, uint16_t *badSize) {
  uint16_t rest_used = 0, rest_emitted = 0;
  const int16_t status = reference(t, input, output, rest_inmax(inmax, done),
                                   static_cast<uint16_t>(size - done), &rest_used, &rest_emitted,
                                   badSize);
  *used = static_cast<uint16_t>(rest_used + done);
  *emitted = static_cast<uint16_t>(rest_emitted + done);
  return status;
}

} // namespace

int16_t to_uni_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                          uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  const auto *in = static_cast<const uint8_t *>(input);
  auto *out = static_cast<unicode *>(output);
  const size_t done = to_uni_fast(p, in, out, call_limit(inmax, size));
  return finish_reference(to_uni_reference, p.tables, in + done, out + done, inmax, size, done, used,
                          emitted, badSize);
}

int16_t to_byte_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                           uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  const auto *in = static_cast<const unicode *>(input);
  auto *out = static_cast<uint8_t *>(output);
  const size_t done = to_byte_fast(p, in, out, call_limit(inmax, size));
  return finish_reference(to_byte_reference, p.tables, in + done, out + done, inmax, size, done, used,
                          emitted, badSize);
}

} // namespace kva::single
