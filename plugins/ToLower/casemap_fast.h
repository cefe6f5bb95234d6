/*
 * casemap_fast.h - the fast path of the case-mapping routine (casemap.h),
 * shared by ToLower and ToUpper.
 *
 * Shape: kva_case_map_fast maps only whole strides of 8 units that lie within
 * min(inmax, size) and hold no 0 unit, and returns how many units it mapped;
 * kva_case_map_fast_entry then runs the reference loop from there, which
 * decides the status and both counts. Every unit has a mapping, so the only
 * stop value inside a stride is the terminator; the stride test is one
 * compare of 8 units with 0.
 *
 * Each unit still costs its two table reads and one addition or subtraction;
 * what the plain loop spends beyond that is the three tests per unit (inmax,
 * size, terminator) and the loop-carried counts, which serialise it. Here the
 * 8 lookups of a stride are independent and branch-free. Every value has a
 * mapping, so no property of the tables enters the stride test.
 *
 * Measured with bench/kva_bench on its mixed Latin, Greek and Cyrillic text
 * (AMD EPYC, Zen 3; million units per second, KVAToLower; docs/performance.md
 * has the full table):
 *   plain loop (kva_case_map_reference)                        790
 *   strides of 8, scalar lookups in 16-bit arithmetic         1110
 *   the same in 32-bit arithmetic (kva_case_lane)             1370
 *   deltas gathered into a vector, one add and one store      1800  (kept)
 * Dead ends: strides of 16 with two gathers, 1860, not worth the longer
 * tail; an all-ASCII shortcut that reads block 0's window without index_1,
 * 1550, its extra test costs more than the index_1 reads it saves; a
 * vector of indexes for strides whose units share one block beside block 0
 * (79% of the mixed text's strides), 1120, as pextrw costs more than
 * reading the unit again.
 * Later, with the x86-64-v2 and -v3 levels (cmake/KvaIsa.cmake), measured
 * on 32 Ki units of the mixed text in the first level of cache (timestamp
 * ticks per unit, best of 300, the machine shared): this form 1.49; the 8
 * units taken from two 64-bit moves out of the loaded vector and the deltas
 * assembled in two 64-bit registers instead of pinsrw, 2.30; AVX2 gathers
 * (vpgatherdd) of index_1 and index_2 for 16 units, reading each 16-bit
 * entry as the high or low half of a 32-bit word that stays inside the
 * table, 3.43. Each unit needs its own index_2 address, and on Zen 3 a
 * gather costs more than the scalar reads; so every level keeps this form,
 * and the two-level format bounds it (about 0.1x memcpy in kva_bench).
 * On the Intel Xeon VM (AVX-512; timestamp ticks per unit over the whole
 * 1 Mi-unit text of kva_bench in calls of 32767, best of 25, KVAToLower on
 * the mixed text unless said): the x86-64-v3 build was not slower than the
 * default one: its loop is the same instructions, VEX-encoded, at the same
 * address (the low readings of kva_bench are the shared machine's noise).
 * What each step gave, at every level alike:
 *   this form, one chain of 8 pinsrw                            1.44-1.50
 *   the window position in size_t arithmetic (one shift per
 *   unit instead of a shift pair) and two chains of 4 pinsrw
 *   joined by one unpack (kept)                                 1.27-1.32
 *   strides in pairs from a 32-byte boundary, one 0 test of
 *   both (kept)                                                 1.21-1.30
 * Dead ends there: AVX2 gathers of 32-bit words at each entry, 3.6 for
 * KVAToLower (1.3 for KVAToUpper): a word that crosses a cache line makes
 * the gather several times slower; of aligned words, with each entry in
 * the low or high half, 1.34 against 1.31-1.36 for pinsrw, a tie. The
 * blocks and offsets of the 8 units computed in a vector and read back
 * from the stack (5 instructions per unit instead of 8), 1.55 against 1.41
 * on the Greek and Cyrillic text: four reads per unit then bound it. Runs
 * of ASCII and Latin-1 units sharing one delta (A-Z, U+00C0-U+00DE, ...)
 * mapped by compares and masked adds, no table reads, for strides wholly
 * within U+0000-U+00FF: English 1.30 -> 0.85 and French 1.30 -> 1.00, but
 * the mixed text 1.29 -> 1.50, as its strides switch between the runs and
 * the lookups (27% of them are Latin-1) too often to predict; the runs of
 * Greek and Cyrillic as well (10 per direction), 2.1, as the compares then
 * outnumber the lookups' instructions.
 *
 * Reads. Strides are read with aligned 16-byte loads, after a head of single
 * units up to the first aligned address; pairs of strides from a 32-byte
 * boundary. When the input is a terminated string shorter than
 * min(inmax, size), the loads of the stride or pair that holds the
 * terminator read up to 30 bytes beyond it, all within one aligned block of
 * 16 or 32 bytes, which never crosses a page, so this cannot fault (as in
 * every vectorised strlen), and the kernel is exempt from AddressSanitizer's
 * check of it. Nothing beyond
 * the first inmax units is read when inmax is not negative, and nothing
 * beyond the first size units is written.
 *
 * In place (output equal to input), every unit of a stride is read before
 * any unit of it is stored.
 */
#ifndef KVA_CASEMAP_FAST_H
#define KVA_CASEMAP_FAST_H

#include <stddef.h>
#include <stdint.h>

#include "casemap.h"

/* The level of the strides, from the compiler's target (cmake/KvaIsa.cmake):
 * 0 portable (no SSE2, or KVA_KERNEL_PORTABLE, which the tests set to run
 * this form on x86-64 too), 1 SSE2. */
#if defined(KVA_KERNEL_PORTABLE) || !defined(__SSE2__)
#define KVA_CASE_LEVEL 0
#else
#define KVA_CASE_LEVEL 1
#endif

#if KVA_CASE_LEVEL >= 1
#include <emmintrin.h>
#endif

#if defined(__clang__) || defined(__GNUC__)
#define KVA_CASE_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define KVA_CASE_NO_ASAN
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { KVA_CASE_STRIDE = 8 };

/* Whether the 8 units at s (16-byte aligned) hold no 0 unit. */
KVA_CASE_NO_ASAN static inline int kva_case_stride_clear(const unicode *s) {
#if KVA_CASE_LEVEL >= 1
  const __m128i v = _mm_load_si128((const __m128i *)(const void *)s);
  return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0;
#else
  /* Two 64-bit words: a unit is 0 where the borrow of x - 1 reaches its top
   * bit while x's own top bit is clear. */
  typedef uint64_t kva_case_word __attribute__((may_alias));
  const kva_case_word *w = (const kva_case_word *)(const void *)s;
  const uint64_t ones = 0x0001000100010001u, tops = 0x8000800080008000u;
  return (((w[0] - ones) & ~w[0]) | ((w[1] - ones) & ~w[1])) & tops ? 0 : 1;
#endif
}

/* The delta of unit c, in 32-bit arithmetic, which spares the 16-bit
 * register merges and sign extensions of kva_case_unit: window positions are
 * below 32768, so an index_1 entry read as unsigned is the same position. */
static inline uint32_t kva_case_delta(const int16_t *index_1, const uint16_t *index_2, size_t c) {
  return index_2[(size_t)(uint16_t)index_1[c >> 7] + (c & 0x7F)];
}

/* kva_case_unit by kva_case_delta: the same 16-bit sum or difference. */
static inline unicode kva_case_lane(const int16_t *index_1, const uint16_t *index_2,
                                    enum kva_case_direction dir, uint32_t c) {
  const uint32_t delta = kva_case_delta(index_1, index_2, c);
  return (unicode)(dir == KVA_CASE_ADD ? c + delta : c - delta);
}

#if KVA_CASE_LEVEL >= 1
/* One clear stride s (its units in v) mapped to d. The 8 deltas are
 * inserted into two vectors of four (pinsrw takes its word straight from the
 * table; two short chains instead of one of 8), joined, added to or
 * subtracted from the stride in one operation and stored at once. */
KVA_CASE_NO_ASAN static inline void kva_case_stride_map(const int16_t *index_1,
                                                         const uint16_t *index_2,
                                                         enum kva_case_direction dir,
                                                         const unicode *s, __m128i v, unicode *d) {
  __m128i lo, hi, delta;
  lo = _mm_cvtsi32_si128((int)kva_case_delta(index_1, index_2, s[0]));
  hi = _mm_cvtsi32_si128((int)kva_case_delta(index_1, index_2, s[4]));
  lo = _mm_insert_epi16(lo, (int)kva_case_delta(index_1, index_2, s[1]), 1);
  hi = _mm_insert_epi16(hi, (int)kva_case_delta(index_1, index_2, s[5]), 1);
  lo = _mm_insert_epi16(lo, (int)kva_case_delta(index_1, index_2, s[2]), 2);
  hi = _mm_insert_epi16(hi, (int)kva_case_delta(index_1, index_2, s[6]), 2);
  lo = _mm_insert_epi16(lo, (int)kva_case_delta(index_1, index_2, s[3]), 3);
  hi = _mm_insert_epi16(hi, (int)kva_case_delta(index_1, index_2, s[7]), 3);
  delta = _mm_unpacklo_epi64(lo, hi);
  _mm_storeu_si128((__m128i *)(void *)d,
                   dir == KVA_CASE_ADD ? _mm_add_epi16(v, delta) : _mm_sub_epi16(v, delta));
}
#endif

/* Maps at most n units, whole clear strides only; returns the units mapped. */
KVA_CASE_NO_ASAN static inline size_t kva_case_map_fast(const int16_t *index_1,
                                                         const uint16_t *index_2,
                                                         enum kva_case_direction dir,
                                                         const unicode *in, unicode *out,
                                                         size_t n) {
  size_t i = 0;
  /* Up to the first aligned stride, one unit at a time, stopping at the
   * terminator as the reference loop would. */
  for (; i < n && ((uintptr_t)(in + i) & 15) != 0; ++i) {
    if (in[i] == 0) return i;
    out[i] = kva_case_unit(index_1, index_2, dir, in[i]);
  }
#if KVA_CASE_LEVEL >= 1
  /* Two strides at a time, with one test of both for a 0 unit, from a
   * 32-byte aligned address: both strides of a pair then lie in one aligned
   * block of 32 bytes, which never crosses a page, even when the first holds
   * the terminator. Then the last stride alone. */
  if (((uintptr_t)(in + i) & 16) != 0 && n - i >= KVA_CASE_STRIDE) {
    if (!kva_case_stride_clear(in + i)) return i;
    kva_case_stride_map(index_1, index_2, dir, in + i,
                        _mm_load_si128((const __m128i *)(const void *)(in + i)), out + i);
    i += KVA_CASE_STRIDE;
  }
  for (; n - i >= 2 * KVA_CASE_STRIDE; i += 2 * KVA_CASE_STRIDE) {
    const __m128i v0 = _mm_load_si128((const __m128i *)(const void *)(in + i));
    const __m128i v1 = _mm_load_si128((const __m128i *)(const void *)(in + i + KVA_CASE_STRIDE));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v0, zero), _mm_cmpeq_epi16(v1, zero))) != 0)
      break;
    kva_case_stride_map(index_1, index_2, dir, in + i, v0, out + i);
    kva_case_stride_map(index_1, index_2, dir, in + i + KVA_CASE_STRIDE, v1,
                        out + i + KVA_CASE_STRIDE);
  }
  for (; n - i >= KVA_CASE_STRIDE; i += KVA_CASE_STRIDE) {
    if (!kva_case_stride_clear(in + i)) break;
    kva_case_stride_map(index_1, index_2, dir, in + i,
                        _mm_load_si128((const __m128i *)(const void *)(in + i)), out + i);
  }
#else
  for (; n - i >= KVA_CASE_STRIDE; i += KVA_CASE_STRIDE) {
    const unicode *s = in + i;
    unicode *d = out + i;
    uint32_t c0, c1, c2, c3, c4, c5, c6, c7;
    if (!kva_case_stride_clear(s)) break;
    c0 = s[0], c1 = s[1], c2 = s[2], c3 = s[3], c4 = s[4], c5 = s[5], c6 = s[6], c7 = s[7];
    d[0] = kva_case_lane(index_1, index_2, dir, c0);
    d[1] = kva_case_lane(index_1, index_2, dir, c1);
    d[2] = kva_case_lane(index_1, index_2, dir, c2);
    d[3] = kva_case_lane(index_1, index_2, dir, c3);
    d[4] = kva_case_lane(index_1, index_2, dir, c4);
    d[5] = kva_case_lane(index_1, index_2, dir, c5);
    d[6] = kva_case_lane(index_1, index_2, dir, c6);
    d[7] = kva_case_lane(index_1, index_2, dir, c7);
  }
#endif
  return i;
}

/* The routine: the fast path, then the reference loop for the rest. */
static inline int16_t kva_case_map_fast_entry(const int16_t *index_1, const uint16_t *index_2,
                                              enum kva_case_direction dir, const unicode *input,
                                              unicode *output, int16_t inmax, uint16_t size,
                                              uint16_t *used, uint16_t *emitted) {
  /* inmax counts as a 16-bit unsigned value: a negative one is 65536 + inmax. */
  const uint16_t left = (uint16_t)inmax;
  const size_t done = kva_case_map_fast(index_1, index_2, dir, input, output,
                                        left < size ? left : size);
  /* The counts go through locals and are stored once each, in the order of
     the reference loop, so a host that passes one word for both still reads
     the reference loop's result. */
  uint16_t rest_used, rest_emitted;
  const int16_t ccode =
      kva_case_map_reference(index_1, index_2, dir, input + done, output + done,
                             (int16_t)(uint16_t)(left - done), (uint16_t)(size - done),
                             &rest_used, &rest_emitted);
  *used = (uint16_t)(rest_used + done);
  *emitted = (uint16_t)(rest_emitted + done);
  return ccode;
}

#ifdef __cplusplus
}
#endif

#endif /* KVA_CASEMAP_FAST_H */
