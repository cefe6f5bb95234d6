// single_fast.hpp - the single-byte converter's fast paths, beside the plain
// loops of single.h.
//
// Shape: a kernel converts only whole strides that lie within every limit
// and hold no stop value (a 0 unit or a unit without a mapping) and returns
// how many units it converted; the reference loop then does the rest from
// there and decides every status and count. The entries KVAToUni and
// KVAToByte run the two one after the other (to_uni_fast_entry,
// to_byte_fast_entry).
//
// Nothing here belongs to one code page: the kernels work on a page's
// [single-kernels] data (single.h), which the generator writes beside its
// tables. single_fast.cpp describes each kernel and its measurements.
//
// Levels. The instruction set is chosen when the module is built, never at
// run time: a module has no writable data to keep a detected processor
// feature in and no initialisation to detect it with. The build's KVA_ISA
// option (cmake/KvaIsa.cmake) sets the compiler's target, and the target's
// predefined macros pick the kernels here:
//   0  portable  no SSE2 (a 32-bit build without it): scalar strides;
//   1  x86-64    SSE2, the x86-64 baseline: offset ranges and patches, or
//                whole-stride lookups, as the page's data pick ([single-form]);
//   2  x86-64-v2 SSSE3 and SSE4.1: byte shuffles over the row kernel where
//                the page's data pick it, else level 1's forms;
//   3  x86-64-v3 AVX2: the same shuffles and ranges 32 bytes wide.
// KVA_KERNEL_PORTABLE forces level 0 on any target, so that the tests run
// the portable form on x86-64 too.
//
// Reads. A stride is read only when it lies within min(inmax, size) units,
// and only from an aligned block of its own size (single_fast.cpp gives
// each); a head of single units leads up to the first one. When the input is
// a terminated string shorter than min(inmax, size) (the caller's guarantee
// is "a terminated string or at least inmax units"), the stride that holds
// the terminator is read a few bytes beyond it; an aligned block never
// straddles a page, so this cannot fault, as in every vectorised strlen. The
// kernels are therefore exempt from AddressSanitizer's check of those loads.
// (A first form aligned KVAToByte's 32-byte strides to 16 bytes only; its
// second load could cross into an unmapped page after a terminator in the
// first half: the test TerminatedStringAtAPageEnd found it.)
#ifndef KVA_W16_SINGLE_SINGLE_FAST_HPP
#define KVA_W16_SINGLE_SINGLE_FAST_HPP

#include "single.h"

#if defined(KVA_KERNEL_PORTABLE) || !defined(__SSE2__)
#define KVA_KERNEL_LEVEL 0
#elif defined(__AVX2__) && defined(__BMI__) && defined(__BMI2__)
#define KVA_KERNEL_LEVEL 3
#elif defined(__SSSE3__) && defined(__SSE4_1__)
#define KVA_KERNEL_LEVEL 2
#else
#define KVA_KERNEL_LEVEL 1
#endif

// The tests build the kernels once per level into one program, each copy in
// a namespace of its own (KVA_KERNEL_NAMESPACE); a module has one copy.
#if defined(KVA_KERNEL_NAMESPACE)
#define KVA_KERNELS_BEGIN inline namespace KVA_KERNEL_NAMESPACE {
#define KVA_KERNELS_END }
#else
#define KVA_KERNELS_BEGIN
#define KVA_KERNELS_END
#endif

namespace kva::single {
KVA_KERNELS_BEGIN

// The level of the kernels built here (above), and of those that
// single_fast.cpp was built with (the same in a module).
inline constexpr unsigned kKernelLevel = KVA_KERNEL_LEVEL;
unsigned kernel_level();

// The kernels: convert at most n units, whole strides only, stopping before
// the first stride that holds a stop value. Return the units converted.
size_t to_uni_fast(const Page &p, const uint8_t *in, unicode *out, size_t n);
size_t to_byte_fast(const Page &p, const unicode *in, uint8_t *out, size_t n);

// The entries' work: the kernel, then the reference loop for the rest.
int16_t to_uni_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                          uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);
int16_t to_byte_fast_entry(const Page &p, const void *input, void *output, int16_t inmax,
                           uint16_t size, uint16_t *used, uint16_t *emitted, uint16_t *badSize);

// A page's conversion entries and reference loops as plain functions of the
// BASEFN type: what a module exports (single_module.cpp) and what the tests
// call as a host does.
template <const Page &P> struct Entries {
  static int16_t to_uni(const void *input, void *output, int16_t inmax, uint16_t size,
                        uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_uni_fast_entry(P, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_byte(const void *input, void *output, int16_t inmax, uint16_t size,
                         uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_byte_fast_entry(P, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_uni_plain(const void *input, void *output, int16_t inmax, uint16_t size,
                              uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_uni_reference(P.tables, input, output, inmax, size, used, emitted, badSize);
  }
  static int16_t to_byte_plain(const void *input, void *output, int16_t inmax, uint16_t size,
                               uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
    return to_byte_reference(P.tables, input, output, inmax, size, used, emitted, badSize);
  }
};

KVA_KERNELS_END
} // namespace kva::single

#endif // KVA_W16_SINGLE_SINGLE_FAST_HPP
