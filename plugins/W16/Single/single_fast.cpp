// single_fast.cpp - the single-byte converter's kernels (single_fast.hpp), at
// the level that the compiler's target allows.
//
// Built into each code page module (freestanding: no call leaves this file,
// so no loop may become memcpy or memset) and into the tests' static library.
//
// The kernels, by level (stride; the aligned block read is the stride):
//   0 portable  both directions: 16 units by table lookups, one test of the
//               whole stride for a stop.
//   1 SSE2      KVAToUni: 32 bytes, in the page's form at this level
//               ([single-form]): Ranges, each offset range ([single-ranges])
//               one signed compare per vector and its offset one masked add
//               (shifted ranges sharing one offset add it once), the lanes
//               in no range ("others") patched from toUni ([single-patch]);
//               or Lookups, every stride by lookup_stride (Rows, which needs
//               shuffles, is taken as Ranges). KVAToByte: 32 units (64
//               bytes), the same ranges shifted to their units, the others
//               patched through index_1/index_2.
//   2 SSSE3     KVAToUni: the page's form at this level: Ranges and Lookups
//               as at level 1, or Rows: 32 bytes, as two vectors through the
//               row kernel ([single-rows]): every lane's unit from two
//               shuffles by its high nibble (linear rows), then for each
//               table row two shuffles of the byte XOR the row's tag,
//               saturated, XORed in as corrections (table_row), unrolled for
//               the page's count; no lane is looked up and no branch depends
//               on the bytes but the stop test. KVAToByte: as at level 1.
//   3 AVX2      KVAToUni: the page's form; Rows on 64 bytes, two 32-byte
//               vectors. KVAToByte: 32 units, the ranges in two 16-unit
//               vectors, then the unit rows ([single-unit-rows]), one
//               shuffle each; the few others left go through a loop.
//
// Patches [single-patch]. A stride's others are patched without a branch on
// how many there are: the first kPatches of them are always looked up, by
// position (a stride with fewer rewrites its last lane with its own unit,
// which is as correct); only a stride with more others, or with a stop,
// branches: KVAToUni then converts the whole stride (lookup_stride),
// KVAToByte loops over the rest. Typographic English has a non-plain byte
// in a third of its 16-byte strides: a branch on "any other" mispredicts
// there.
//
// Measured with bench/kva_bench (AMD EPYC, Zen 3, under KVM, shared; million
// units per second and the ratio to ICU in one run; docs/performance.md has
// the tables of the kept forms), code page 1252, typographic English,
// KVAToUni / KVAToByte:
//   16-unit strides, a branch per stride with others, each looked up by a
//   bit-scan loop (the form before these kernels)  1821 (1.9x) / 1792 (4.4x)
//   level 1, ranges by min and compare, 2 patches,
//   the rest by whole-stride lookups                3283 (2.9x) / 2373 (4.8x)
//   the same, ranges by one signed compare and the
//   others as the AND of the outside masks          5192 (4.4x) / 3463 (7.2x)
// Level 1 on code page 1256, Arabic (three in four bytes outside ASCII, half
// of them in no range), KVAToUni: the rest in a loop, 513 (0.5x ICU, below
// the plain loop's 915); whole strides by 64-bit reads, 1.4x ICU; by pinsrw
// from the input, the kept form. Counted by cachegrind over six pages'
// texts, taking the whole stride as soon as more than the two patches remain
// mispredicts 1636 times against 5643 for a loop of up to two more, for 3%
// more instructions.
// On an Intel Xeon VM (AVX-512, shared), KVAToUni, million
// units per second, the best of two or three rounds of three, each page on
// its own text (the forms' choice per page: gen/make_pages.py):
//   level 1, Arabic: ranges and patches, the rest by pinsrw 1700-1800; the
//   whole-stride lookup by units built in 64-bit registers and moved to
//   vectors 1200; stored one by one to the output, with an exit at the
//   first unit 0, 970-1200, without any test 1590; half by pinsrw, half
//   stored 1700; every stride by pinsrw alone, nothing else, 2780-3150 (the
//   kept Lookups form; 2900-3100 on every page, where the ranges gave
//   1700-2200 on 1250, 1254, 1256, 1257 and 1258); in that form, two of the
//   four vectors from units built in 64-bit registers, the others by
//   pinsrw, within the noise (2970 against 2980 on Arabic, 2790 against
//   2880 on Turkish).
//   level 1, the shifted ranges of one offset added once: 1253 2860 to
//   4190, 874 3910 to 4790, 1255 3890 (against 3070 by lookups).
//   levels 2 and 3, the row kernel's table rows by a compare and two blends
//   (vpblendvb, several uops on Intel, 1 on Zen 3) against the XOR
//   corrections: level 3, 1250 2500 to 2960, 1251 4400 to 5880, 1254 4360
//   to 5770; level 2,
//   1250 2100 by either against 3300 by lookups. The kept forms at level 3:
//   1250 3780, 1256 3610, 1257 3700 (lookups), 1254 6690, 1251 6640, 1253
//   4630, 1258 4620 (rows), 1255 4510 (ranges).
// Level 3, KVAToUni: the row kernel in 32-byte strides with a loop over the
// table rows, about 7100 (0.40x the widening limit); unrolled for the
// page's count in 64-byte strides, the kept form. KVAToByte: ranges and
// patches as at level 1, 3400 (0.17x the narrowing limit); with the unit
// rows, 5600 (0.25x); matched by byte compares instead of 16-bit compares
// and packs, one shuffle per row instead of two, the kept form: 0.46-0.81
// timestamp ticks per unit against 0.87-0.99 on 32 Ki units in the first
// level of cache, within the noise in kva_bench (2900-4600 either way in
// later runs on the busier machine).
#include "single_fast.hpp"

#if KVA_KERNEL_LEVEL >= 1
#include <emmintrin.h>
#endif
#if KVA_KERNEL_LEVEL >= 2
#include <smmintrin.h>
#include <tmmintrin.h>
#endif
#if KVA_KERNEL_LEVEL >= 3
#include <immintrin.h>
#endif

#if defined(__clang__) || defined(__GNUC__)
#define KVA_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define KVA_NO_ASAN
#endif

namespace kva::single {
KVA_KERNELS_BEGIN
namespace {

// A stride is read only from within one aligned block of its own size,
// which never straddles a page: a stride that holds the terminator may be
// read beyond it, never into the next page.
bool aligned(const void *p, uintptr_t block) { return (reinterpret_cast<uintptr_t>(p) & (block - 1)) == 0; }

unicode unit_of(const Tables &t, uint8_t b) { return lookup_unit(t, b); }
uint8_t byte_of(const Tables &t, unicode u) { return lookup_byte(t, u); }

// Units one at a time up to the first aligned block of `block` bytes,
// stopping where the reference loop would; returns the units converted.
template <class In, class Out, class Map>
size_t head(const In *in, Out *out, size_t n, uintptr_t block, Map map) {
  size_t i = 0;
  for (; i < n && !aligned(in + i, block); ++i) {
    const Out u = in[i] == 0 ? Out{0} : map(in[i]);
    if (u == 0) break;
    out[i] = u;
  }
  return i;
}

// A unit is a stop when it is 0 or has no mapping: x - 1 or value - 1 then
// wraps to the top bit (x and value are below 65536).
template <class In, class Out> uint32_t stop_bit(In x, Out value) {
  return ((static_cast<uint32_t>(x) - 1) | (static_cast<uint32_t>(value) - 1)) >> 31;
}

// A whole stride by lookups: every unit is read before any is stored (in
// place, KVAToByte's output covers units already read), and a stride with a
// stop is left alone. Returns whether it was converted.
template <size_t S, class In, class Out, class Map>
KVA_NO_ASAN bool convert_stride(const In *in, Out *out, Map map) {
  Out part[S];
  uint32_t bad = 0;
  for (size_t k = 0; k < S; ++k) {
    const In x = in[k];
    part[k] = map(x);
    bad |= stop_bit(x, part[k]);
  }
  if (bad != 0) return false;
  for (size_t k = 0; k < S; ++k) out[k] = part[k];
  return true;
}

#if KVA_KERNEL_LEVEL >= 1

// [single-patch]: a stride's others, looked up before anything of the stride
// is stored: the first kPatches always, by position; then, when at most
// Loop more remain, those one by one; with more, the whole stride by
// lookups (lookup_stride), which costs the same whatever the bytes.
// KVAToUni takes the whole stride as soon as more than the patches remain:
// counted by cachegrind over six pages' texts, a loop of up to two more
// mispredicted 3.4 times as often for 3% fewer instructions. A stop
// among the patched ones (the terminator or an unmapped unit) leaves the
// stride to the reference loop.
// At level 3, KVAToByte's unit rows leave few others, and the branch-free
// patches cost more than they save; KVAToUni keeps them at every level (its
// ranges run at level 3 too, for 1255: [single-form]). (Unit rows at level
// 2, in 16-byte vectors, made KVAToByte slower than level 1's patches: 3.4x
// ICU on English against 5.6x, 6.8x on French and German against 10.9x;
// level 2 keeps level 1's form.) KVAToByte loops over all the others of a
// stride (kLoopAll): its whole-stride lookup, two dependent reads per unit,
// cost more than the loop even on Arabic text.
// The patches of a stride whose output units are Out (unicode: KVAToUni).
template <class Out> constexpr unsigned kPatches = sizeof(Out) == 2 || KVA_KERNEL_LEVEL < 3 ? 2 : 0;
constexpr unsigned kLoopUni = 0, kLoopAll = 32;

template <size_t S, class Out> struct Patches {
  unsigned count = kPatches<Out>;
  unsigned pos[S];
  Out value[S];
};

enum class Found { Patches, Stride, Stop };

template <size_t S, unsigned Loop, class In, class Out, class Map>
KVA_NO_ASAN Found find_patches(const In *in, uint32_t others, Patches<S, Out> &p, Map map) {
  [[maybe_unused]] constexpr uint32_t last = uint32_t{1} << (S - 1);
  uint32_t bad = 0;
  for (unsigned k = 0; k < kPatches<Out>; ++k) {
    p.pos[k] = static_cast<unsigned>(__builtin_ctz(others | last));
    const In x = in[p.pos[k]];
    p.value[k] = map(x);
    bad |= stop_bit(x, p.value[k]);
    others &= others - 1;
  }
  if (bad != 0) return Found::Stop;
  if (others == 0) return Found::Patches;
  if constexpr (Loop < S) {
    uint32_t beyond = others;
    for (unsigned k = 0; k < Loop; ++k) beyond &= beyond - 1;
    if (beyond != 0) return Found::Stride;
  }
  for (; others != 0; others &= others - 1) {
    const unsigned k = static_cast<unsigned>(__builtin_ctz(others));
    const In x = in[k];
    const Out value = map(x);
    if (stop_bit(x, value) != 0) return Found::Stop;
    p.pos[p.count] = k;
    p.value[p.count++] = value;
  }
  return Found::Patches;
}

template <size_t S, class Out> void apply_patches(const Patches<S, Out> &p, Out *out) {
  for (unsigned k = 0; k < kPatches<Out>; ++k) out[p.pos[k]] = p.value[k];
  for (unsigned k = kPatches<Out>; k < p.count; ++k) out[p.pos[k]] = p.value[k];
}

// KVAToUni's whole-stride lookup of [single-patch] and of [single-form]
// Lookups, from level 1 on: each unit read from toUni straight into a vector
// (pinsrw), the vectors tested for a stop (a zero byte, unit 0) before
// anything is stored.
KVA_NO_ASAN inline __m128i units_of_8(const unicode *to_uni, const uint8_t *in) {
  __m128i u = _mm_cvtsi32_si128(to_uni[in[0]]);
  u = _mm_insert_epi16(u, to_uni[in[1]], 1);
  u = _mm_insert_epi16(u, to_uni[in[2]], 2);
  u = _mm_insert_epi16(u, to_uni[in[3]], 3);
  u = _mm_insert_epi16(u, to_uni[in[4]], 4);
  u = _mm_insert_epi16(u, to_uni[in[5]], 5);
  u = _mm_insert_epi16(u, to_uni[in[6]], 6);
  return _mm_insert_epi16(u, to_uni[in[7]], 7);
}

// 32 bytes to units; false (nothing stored) when one is a stop.
KVA_NO_ASAN inline bool lookup_stride(const unicode *to_uni, const uint8_t *in, unicode *out) {
  __m128i u[4];
  __m128i zero = _mm_setzero_si128(), stop = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(in)), zero);
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(in + 16)), zero));
  for (unsigned k = 0; k < 4; ++k) {
    u[k] = units_of_8(to_uni, in + 8 * k);
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(u[k], zero));
  }
  if (_mm_movemask_epi8(stop) != 0) return false;
  for (unsigned k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), u[k]);
  return true;
}

// A page's offset ranges split by kind, the plain ones (offset 0) first, so
// that the kernels are instantiated for each count of either kind.
struct RangeSplit {
  OffsetRange plain[kMaxRanges], shifted[kMaxRanges];
  unsigned n_plain = 0, n_shifted = 0;
};

inline RangeSplit split_ranges(const OffsetRanges &r) {
  RangeSplit s;
  const unsigned count = r.count < kMaxRanges ? r.count : kMaxRanges;
  for (unsigned k = 0; k < count; ++k) {
    if (r.range[k].offset == 0) s.plain[s.n_plain++] = r.range[k];
    else s.shifted[s.n_shifted++] = r.range[k];
  }
  return s;
}

// Calls f.template run<P, S>() for the split's counts (P + S <= kMaxRanges).
template <class F> size_t with_counts(const RangeSplit &s, F f) {
  switch (s.n_plain * 8 + s.n_shifted) {
#define KVA_CASE(P, S) \
  case P * 8 + S: return f.template run<P, S>();
    KVA_CASE(0, 0) KVA_CASE(0, 1) KVA_CASE(0, 2) KVA_CASE(0, 3) KVA_CASE(0, 4)
    KVA_CASE(1, 0) KVA_CASE(1, 1) KVA_CASE(1, 2) KVA_CASE(1, 3)
    KVA_CASE(2, 0) KVA_CASE(2, 1) KVA_CASE(2, 2)
    KVA_CASE(3, 0) KVA_CASE(3, 1)
    KVA_CASE(4, 0)
#undef KVA_CASE
  }
  return 0;
}

// ---- level 1 and up: KVAToUni by offset ranges (SSE2) ---------------------

// A byte range as vectors. Lane v is outside it when the unsigned v - first
// is above last - first; shifted by 128 that is one signed compare, and the
// others of a stride are the lanes outside every range, one AND each.
struct ByteRange {
  __m128i base, width, offset;
};

inline ByteRange byte_range(const OffsetRange &r) {
  return {_mm_set1_epi8(static_cast<char>(r.first + 0x80)),
          _mm_set1_epi8(static_cast<char>(r.last - r.first - 0x80)),
          _mm_set1_epi16(static_cast<short>(r.offset))};
}

inline __m128i bytes_out(__m128i v, const ByteRange &r) {
  return _mm_cmpgt_epi8(_mm_sub_epi8(v, r.base), r.width);
}

// Whether the split's shifted ranges, two or more, share one offset (1253's
// Greek letters, 874's Thai): KVAToUni then adds it once, under the union of
// their masks.
inline bool one_offset(const RangeSplit &s) {
  if (s.n_shifted < 2) return false;
  for (unsigned k = 1; k < s.n_shifted; ++k)
    if (s.shifted[k].offset != s.shifted[0].offset) return false;
  return true;
}

template <unsigned P, unsigned S, bool One>
KVA_NO_ASAN size_t to_uni_ranges(const Page &page, const uint8_t *in, unicode *out, size_t i, size_t n) {
  constexpr size_t kStride = 32;
  const RangeSplit split = split_ranges(page.kernels.ranges);
  ByteRange plain[P ? P : 1], shifted[S ? S : 1];
  for (unsigned k = 0; k < P; ++k) plain[k] = byte_range(split.plain[k]);
  for (unsigned k = 0; k < S; ++k) shifted[k] = byte_range(split.shifted[k]);
  // A copy of the table's address, which the stores cannot change.
  const unicode *const to_uni = page.tables.toUni;
  const auto map = [to_uni](uint8_t b) { return to_uni[b]; };
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= kStride; i += kStride) {
    const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i));
    const __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i + 16));
    __m128i u0 = _mm_unpacklo_epi8(v0, zero), u1 = _mm_unpackhi_epi8(v0, zero);
    __m128i u2 = _mm_unpacklo_epi8(v1, zero), u3 = _mm_unpackhi_epi8(v1, zero);
    __m128i o0 = _mm_set1_epi8(-1), o1 = o0;
    for (unsigned k = 0; k < P; ++k) {
      o0 = _mm_and_si128(o0, bytes_out(v0, plain[k]));
      o1 = _mm_and_si128(o1, bytes_out(v1, plain[k]));
    }
    // Each shifted range, or (One) their union, adds its offset to its lanes.
    constexpr unsigned kAdds = One && S > 0 ? 1 : S;
    for (unsigned a = 0; a < kAdds; ++a) {
      __m128i m0 = bytes_out(v0, shifted[a]), m1 = bytes_out(v1, shifted[a]);
      if constexpr (One) {
        for (unsigned k = 1; k < S; ++k) {
          m0 = _mm_and_si128(m0, bytes_out(v0, shifted[k]));
          m1 = _mm_and_si128(m1, bytes_out(v1, shifted[k]));
        }
      }
      o0 = _mm_and_si128(o0, m0);
      o1 = _mm_and_si128(o1, m1);
      const __m128i o = shifted[a].offset;
      u0 = _mm_add_epi16(u0, _mm_andnot_si128(_mm_unpacklo_epi8(m0, m0), o));
      u1 = _mm_add_epi16(u1, _mm_andnot_si128(_mm_unpackhi_epi8(m0, m0), o));
      u2 = _mm_add_epi16(u2, _mm_andnot_si128(_mm_unpacklo_epi8(m1, m1), o));
      u3 = _mm_add_epi16(u3, _mm_andnot_si128(_mm_unpackhi_epi8(m1, m1), o));
    }
    const uint32_t others = static_cast<uint32_t>(_mm_movemask_epi8(o0)) |
                            static_cast<uint32_t>(_mm_movemask_epi8(o1)) << 16;
    Patches<kStride, unicode> p;
    if (const Found f = find_patches<kStride, kLoopUni>(in + i, others, p, map); f != Found::Patches) {
      if (f == Found::Stop || !lookup_stride(to_uni, in + i, out + i)) break;
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), u0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), u1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16), u2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 24), u3);
    apply_patches(p, out + i);
  }
  return i;
}

// [single-form] Lookups: every stride by lookup_stride.
KVA_NO_ASAN size_t to_uni_lookups(const unicode *to_uni, const uint8_t *in, unicode *out, size_t i, size_t n) {
  constexpr size_t kStride = 32;
  for (; n - i >= kStride; i += kStride)
    if (!lookup_stride(to_uni, in + i, out + i)) break;
  return i;
}

// ---- levels 1 and 2: KVAToByte by offset ranges ---------------------------

#if KVA_KERNEL_LEVEL <= 2

// A range shifted to its units as vectors; lane u is outside it when the
// unsigned u - first is above last - first, by a signed compare as for
// bytes, shifted by 0x8000.
struct UnitRange {
  __m128i base, width, offset;
};

inline UnitRange unit_range(const OffsetRange &r) {
  return {_mm_set1_epi16(static_cast<short>(r.first + r.offset + 0x8000)),
          _mm_set1_epi16(static_cast<short>(r.last - r.first - 0x8000)),
          _mm_set1_epi16(static_cast<short>(r.offset))};
}

inline __m128i units_out(__m128i v, const UnitRange &r) {
  return _mm_cmpgt_epi16(_mm_sub_epi16(v, r.base), r.width);
}

template <unsigned P, unsigned S>
KVA_NO_ASAN size_t to_byte_ranges(const Page &page, const unicode *in, uint8_t *out, size_t i, size_t n) {
  constexpr size_t kStride = 32;
  const RangeSplit split = split_ranges(page.kernels.ranges);
  UnitRange plain[P ? P : 1], shifted[S ? S : 1];
  for (unsigned k = 0; k < P; ++k) plain[k] = unit_range(split.plain[k]);
  for (unsigned k = 0; k < S; ++k) shifted[k] = unit_range(split.shifted[k]);
  const Tables t = page.tables;
  const auto map = [t](unicode u) { return byte_of(t, u); };
  for (; n - i >= kStride; i += kStride) {
    __m128i v[4], o[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(in + i + 8 * k));
      o[k] = _mm_set1_epi8(-1);
    }
    for (unsigned r = 0; r < P; ++r)
      for (int k = 0; k < 4; ++k) o[k] = _mm_and_si128(o[k], units_out(v[k], plain[r]));
    for (unsigned r = 0; r < S; ++r) {
      for (int k = 0; k < 4; ++k) {
        const __m128i m = units_out(v[k], shifted[r]);
        o[k] = _mm_and_si128(o[k], m);
        v[k] = _mm_sub_epi16(v[k], _mm_andnot_si128(m, shifted[r].offset));
      }
    }
    const __m128i o01 = _mm_packs_epi16(o[0], o[1]), o23 = _mm_packs_epi16(o[2], o[3]);
    // Covered lanes are below 256, which the saturating pack keeps exact.
    const __m128i b01 = _mm_packus_epi16(v[0], v[1]), b23 = _mm_packus_epi16(v[2], v[3]);
    const uint32_t others = static_cast<uint32_t>(_mm_movemask_epi8(o01)) |
                            static_cast<uint32_t>(_mm_movemask_epi8(o23)) << 16;
    // In place, the output of this stride covers input units already read;
    // the patches are looked up before it is stored.
    Patches<kStride, uint8_t> p;
    if (find_patches<kStride, kLoopAll>(in + i, others, p, map) != Found::Patches) break;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), b01);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16), b23);
    apply_patches(p, out + i);
  }
  return i;
}

#endif // level 1 and 2

#endif // level 1 and up

#if KVA_KERNEL_LEVEL >= 2

// Lane by lane conversions through the row kernel take T table rows
// (kRowsAny: as many as the page has); the kernel is called unrolled for
// the page's count up to 8, which every page of the family stays within.
constexpr unsigned kRowsAny = 17;

template <class F> size_t with_row_count(unsigned count, F f) {
  switch (count) {
#define KVA_CASE(T) \
  case T: return f.template operator()<T>();
    KVA_CASE(0) KVA_CASE(1) KVA_CASE(2) KVA_CASE(3) KVA_CASE(4) KVA_CASE(5) KVA_CASE(6) KVA_CASE(7) KVA_CASE(8)
#undef KVA_CASE
  }
  return f.template operator()<kRowsAny>();
}

// [single-rows] for the kernels: a table row as corrections of the linear
// unit that its row's add and high give (the units XOR those), looked up by
// the byte XOR the row's tag (its nibble above the low one), saturated by
// 0x70: a byte of the row gives 0x70-0x7F, which a shuffle looks up by the
// low nibble; any other gives 0x80 or more, which a shuffle turns into 0, no
// correction. Rows are disjoint, so the corrections of all rows are XORed
// in. Per row two shuffles, two XORs and the index (XOR, saturated add),
// where a compare and two blends did (vpblendvb, two or more uops on Intel
// cores, one on Zen 3).
struct TableRow {
  __m128i tag, lo, hi;
};

inline TableRow table_row(const RowKernel &rk, unsigned t) {
  const unsigned r = rk.row[t] & 0x0F;
  const __m128i tag = _mm_set1_epi8(static_cast<char>(r << 4));
  const __m128i bytes = _mm_or_si128(tag, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m128i linear = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(rk.add[r])));
  return {tag, _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(rk.lo[t])), linear),
          _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(rk.hi[t])),
                        _mm_set1_epi8(static_cast<char>(rk.high[r])))};
}

#endif

// ---- level 2: KVAToUni by the row kernel (SSSE3, SSE4.1) ------------------

#if KVA_KERNEL_LEVEL == 2

// The row kernel's vectors for one call.
struct RowVectors {
  __m128i add, high;
  TableRow row[16];
  unsigned count;
};

inline void row_vectors(const RowKernel &rk, RowVectors &rv) {
  rv.add = _mm_load_si128(reinterpret_cast<const __m128i *>(rk.add));
  rv.high = _mm_load_si128(reinterpret_cast<const __m128i *>(rk.high));
  rv.count = rk.count < 16 ? rk.count : 16;
  for (unsigned t = 0; t < rv.count; ++t) rv.row[t] = table_row(rk, t);
}

// Lane by lane: the units' low and high bytes, 0 and 0 for a stop.
template <unsigned T>
inline void row_units(const RowVectors &rv, __m128i v, __m128i &lo, __m128i &hi) {
  const __m128i nibble = _mm_set1_epi8(0x0F), index = _mm_set1_epi8(0x70);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  lo = _mm_add_epi8(v, _mm_shuffle_epi8(rv.add, high));
  hi = _mm_shuffle_epi8(rv.high, high);
  const unsigned count = T == kRowsAny ? rv.count : T;
  for (unsigned t = 0; t < count; ++t) {
    const __m128i at = _mm_adds_epu8(_mm_xor_si128(v, rv.row[t].tag), index);
    lo = _mm_xor_si128(lo, _mm_shuffle_epi8(rv.row[t].lo, at));
    hi = _mm_xor_si128(hi, _mm_shuffle_epi8(rv.row[t].hi, at));
  }
}

template <unsigned T>
KVA_NO_ASAN size_t to_uni_rows(const RowVectors &rv, const uint8_t *in, unicode *out, size_t i, size_t n) {
  constexpr size_t kStride = 32;
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= kStride; i += kStride) {
    __m128i lo0, hi0, lo1, hi1;
    row_units<T>(rv, _mm_load_si128(reinterpret_cast<const __m128i *>(in + i)), lo0, hi0);
    row_units<T>(rv, _mm_load_si128(reinterpret_cast<const __m128i *>(in + i + 16)), lo1, hi1);
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(lo0, hi0), zero),
                                      _mm_cmpeq_epi8(_mm_or_si128(lo1, hi1), zero));
    if (_mm_movemask_epi8(stop) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(lo0, hi0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(lo0, hi0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16), _mm_unpacklo_epi8(lo1, hi1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 24), _mm_unpackhi_epi8(lo1, hi1));
  }
  return i;
}

KVA_NO_ASAN size_t to_uni_rows(const Page &page, const uint8_t *in, unicode *out, size_t i, size_t n) {
  RowVectors rv;
  row_vectors(page.kernels.rows, rv);
  return with_row_count(rv.count, [&]<unsigned T>() { return to_uni_rows<T>(rv, in, out, i, n); });
}

#endif // level 2

// ---- level 3: AVX2 --------------------------------------------------------

#if KVA_KERNEL_LEVEL == 3

inline __m256i broadcast16(const uint8_t *p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(p)));
}

// The row kernel's vectors for one call: the tables in both 128-bit lanes
// (a shuffle looks up within its lane).
struct RowVectors {
  __m256i add, high, tag[16], lo[16], hi[16];
  unsigned count;
};

inline void row_vectors(const RowKernel &rk, RowVectors &rv) {
  rv.add = broadcast16(rk.add);
  rv.high = broadcast16(rk.high);
  rv.count = rk.count < 16 ? rk.count : 16;
  for (unsigned t = 0; t < rv.count; ++t) {
    const TableRow row = table_row(rk, t);
    rv.tag[t] = _mm256_broadcastsi128_si256(row.tag);
    rv.lo[t] = _mm256_broadcastsi128_si256(row.lo);
    rv.hi[t] = _mm256_broadcastsi128_si256(row.hi);
  }
}

// Lane by lane: the units' low and high bytes, 0 and 0 for a stop.
template <unsigned T>
inline void row_units(const RowVectors &rv, __m256i v, __m256i &lo, __m256i &hi) {
  const __m256i nibble = _mm256_set1_epi8(0x0F), index = _mm256_set1_epi8(0x70);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  lo = _mm256_add_epi8(v, _mm256_shuffle_epi8(rv.add, high));
  hi = _mm256_shuffle_epi8(rv.high, high);
  const unsigned count = T == kRowsAny ? rv.count : T;
  for (unsigned t = 0; t < count; ++t) {
    const __m256i at = _mm256_adds_epu8(_mm256_xor_si256(v, rv.tag[t]), index);
    lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(rv.lo[t], at));
    hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(rv.hi[t], at));
  }
}

// Strides of 64 bytes, two vectors with one stop test: the loop and its
// branch cost as much as a table row.
template <unsigned T>
KVA_NO_ASAN size_t to_uni_rows(const RowVectors &rv, const uint8_t *in, unicode *out, size_t i, size_t n) {
  constexpr size_t kStride = 64;
  for (; n - i >= kStride; i += kStride) {
    // The quadwords in the order 0 2 1 3, so that the in-lane interleaves
    // below give units in order; the lookups do not care where a byte
    // stands.
    __m256i lo0, hi0, lo1, hi1;
    row_units<T>(rv, _mm256_permute4x64_epi64(_mm256_load_si256(reinterpret_cast<const __m256i *>(in + i)), 0xD8),
                 lo0, hi0);
    row_units<T>(rv,
                 _mm256_permute4x64_epi64(_mm256_load_si256(reinterpret_cast<const __m256i *>(in + i + 32)), 0xD8),
                 lo1, hi1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i stop = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(lo0, hi0), zero),
                                         _mm256_cmpeq_epi8(_mm256_or_si256(lo1, hi1), zero));
    if (_mm256_movemask_epi8(stop) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_unpacklo_epi8(lo0, hi0));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 16), _mm256_unpackhi_epi8(lo0, hi0));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 32), _mm256_unpacklo_epi8(lo1, hi1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 48), _mm256_unpackhi_epi8(lo1, hi1));
  }
  return i;
}

KVA_NO_ASAN size_t to_uni_rows(const Page &page, const uint8_t *in, unicode *out, size_t i, size_t n) {
  RowVectors rv;
  row_vectors(page.kernels.rows, rv);
  return with_row_count(rv.count, [&]<unsigned T>() { return to_uni_rows<T>(rv, in, out, i, n); });
}

struct UnitRange256 {
  __m256i base, width, offset;
};

inline UnitRange256 unit_range256(const OffsetRange &r) {
  return {_mm256_set1_epi16(static_cast<short>(r.first + r.offset + 0x8000)),
          _mm256_set1_epi16(static_cast<short>(r.last - r.first - 0x8000)),
          _mm256_set1_epi16(static_cast<short>(r.offset))};
}

inline __m256i units_out(__m256i v, const UnitRange256 &r) {
  return _mm256_cmpgt_epi16(_mm256_sub_epi16(v, r.base), r.width);
}

// [single-unit-rows] as vectors for one call, the tables in both lanes: a
// row's high byte and its nibble above the low one, for byte compares.
struct UnitRowVectors {
  __m256i high[kMaxUnitRows], mid[kMaxUnitRows], byte[kMaxUnitRows];
  unsigned count;
};

inline void unit_row_vectors(const UnitRows &r, UnitRowVectors &v) {
  v.count = r.count < kMaxUnitRows ? r.count : kMaxUnitRows;
  for (unsigned k = 0; k < v.count; ++k) {
    v.high[k] = _mm256_set1_epi8(static_cast<char>(r.row[k] >> 4));
    v.mid[k] = _mm256_set1_epi8(static_cast<char>(r.row[k] & 0x0F));
    v.byte[k] = broadcast16(r.byte[k]);
  }
}

template <unsigned P, unsigned S>
KVA_NO_ASAN size_t to_byte_ranges(const Page &page, const unicode *in, uint8_t *out, size_t i, size_t n) {
  constexpr size_t kStride = 32;
  UnitRowVectors ur;
  unit_row_vectors(page.kernels.unit_rows, ur);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const RangeSplit split = split_ranges(page.kernels.ranges);
  UnitRange256 plain[P ? P : 1], shifted[S ? S : 1];
  for (unsigned k = 0; k < P; ++k) plain[k] = unit_range256(split.plain[k]);
  for (unsigned k = 0; k < S; ++k) shifted[k] = unit_range256(split.shifted[k]);
  const Tables t = page.tables;
  const auto map = [t](unicode u) { return byte_of(t, u); };
  for (; n - i >= kStride; i += kStride) {
    const __m256i ua = _mm256_load_si256(reinterpret_cast<const __m256i *>(in + i));
    const __m256i ub = _mm256_load_si256(reinterpret_cast<const __m256i *>(in + i + 16));
    __m256i a = ua, b = ub;
    __m256i oa = _mm256_set1_epi8(-1), ob = oa;
    for (unsigned r = 0; r < P; ++r) {
      oa = _mm256_and_si256(oa, units_out(a, plain[r]));
      ob = _mm256_and_si256(ob, units_out(b, plain[r]));
    }
    for (unsigned r = 0; r < S; ++r) {
      const __m256i ma = units_out(a, shifted[r]), mb = units_out(b, shifted[r]);
      oa = _mm256_and_si256(oa, ma);
      ob = _mm256_and_si256(ob, mb);
      a = _mm256_sub_epi16(a, _mm256_andnot_si256(ma, shifted[r].offset));
      b = _mm256_sub_epi16(b, _mm256_andnot_si256(mb, shifted[r].offset));
    }
    // The packs interleave the lanes (a0-7 b0-7 a8-15 b8-15); the quadword
    // permutation puts them back in order at the end.
    __m256i o = _mm256_packs_epi16(oa, ob), bytes = _mm256_packus_epi16(a, b);
    if (ur.count != 0) {
      // The unit rows: the units' high and low bytes packed once, a row
      // matched by two byte compares (shuffles are the scarce port here),
      // the lookups ORed, the rows being disjoint; a lane found in one is no
      // other, and its byte replaces the pack's.
      const __m256i mask = _mm256_set1_epi16(0xFF);
      const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(ua, 8), _mm256_srli_epi16(ub, 8));
      const __m256i lowb = _mm256_packus_epi16(_mm256_and_si256(ua, mask), _mm256_and_si256(ub, mask));
      const __m256i low = _mm256_and_si256(lowb, nibble);
      const __m256i mid = _mm256_and_si256(_mm256_srli_epi16(lowb, 4), nibble);
      __m256i r = _mm256_setzero_si256();
      for (unsigned k = 0; k < ur.count; ++k) {
        const __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(high, ur.high[k]), _mm256_cmpeq_epi8(mid, ur.mid[k]));
        r = _mm256_or_si256(r, _mm256_and_si256(m, _mm256_shuffle_epi8(ur.byte[k], low)));
      }
      const __m256i miss = _mm256_cmpeq_epi8(r, _mm256_setzero_si256());
      o = _mm256_and_si256(o, miss);
      bytes = _mm256_blendv_epi8(r, bytes, miss);
    }
    const uint32_t others = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(o, 0xD8)));
    Patches<kStride, uint8_t> p;
    if (find_patches<kStride, kLoopAll>(in + i, others, p, map) != Found::Patches) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_permute4x64_epi64(bytes, 0xD8));
    apply_patches(p, out + i);
  }
  return i;
}

#endif // level 3

// ---- the kernels at this level --------------------------------------------

#if KVA_KERNEL_LEVEL >= 1
template <class Kernel> struct RangeRun {
  Kernel kernel;
  template <unsigned P, unsigned S> size_t run() const { return kernel.template operator()<P, S>(); }
};
#endif

} // namespace

unsigned kernel_level() { return KVA_KERNEL_LEVEL; }

KVA_NO_ASAN size_t to_uni_fast(const Page &page, const uint8_t *in, unicode *out, size_t n) {
  const Tables &t = page.tables;
  const auto map = [&t](uint8_t b) { return unit_of(t, b); };
#if KVA_KERNEL_LEVEL == 0
  constexpr size_t kStride = 16;
  size_t i = head(in, out, n, kStride, map);
  if (i < n && !aligned(in + i, kStride)) return i;
  for (; n - i >= kStride; i += kStride)
    if (!convert_stride<kStride>(in + i, out + i, map)) break;
  return i;
#else
  // [single-form]: the page's form at this level.
  const ToUniForm form = page.kernels.to_uni_form[KVA_KERNEL_LEVEL - 1];
#if KVA_KERNEL_LEVEL >= 2
  if (form == ToUniForm::Rows) {
    constexpr size_t kBlock = KVA_KERNEL_LEVEL == 3 ? 64 : 32;
    const size_t i = head(in, out, n, kBlock, map);
    if (i < n && !aligned(in + i, kBlock)) return i;
    return to_uni_rows(page, in, out, i, n);
  }
#endif
  const size_t i = head(in, out, n, 32, map);
  if (i < n && !aligned(in + i, 32)) return i;
  if (form == ToUniForm::Lookups) return to_uni_lookups(t.toUni, in, out, i, n);
  const RangeSplit split = split_ranges(page.kernels.ranges);
  if (one_offset(split)) {
    const auto kernel = [&]<unsigned P, unsigned S>() { return to_uni_ranges<P, S, true>(page, in, out, i, n); };
    return with_counts(split, RangeRun<decltype(kernel)>{kernel});
  }
  const auto kernel = [&]<unsigned P, unsigned S>() { return to_uni_ranges<P, S, false>(page, in, out, i, n); };
  return with_counts(split, RangeRun<decltype(kernel)>{kernel});
#endif
}

KVA_NO_ASAN size_t to_byte_fast(const Page &page, const unicode *in, uint8_t *out, size_t n) {
  const Tables &t = page.tables;
  const auto map = [&t](unicode u) { return byte_of(t, u); };
#if KVA_KERNEL_LEVEL == 0
  constexpr size_t kStride = 16;
  size_t i = head(in, out, n, kStride * sizeof(unicode), map);
  if (i < n && !aligned(in + i, kStride * sizeof(unicode))) return i;
  for (; n - i >= kStride; i += kStride)
    if (!convert_stride<kStride>(in + i, out + i, map)) break;
  return i;
#else
  const size_t i = head(in, out, n, 64, map);
  if (i < n && !aligned(in + i, 64)) return i;
  const auto kernel = [&]<unsigned P, unsigned S>() { return to_byte_ranges<P, S>(page, in, out, i, n); };
  return with_counts(split_ranges(page.kernels.ranges), RangeRun<decltype(kernel)>{kernel});
#endif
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

KVA_KERNELS_END
} // namespace kva::single
