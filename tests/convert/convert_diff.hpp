// convert_diff.hpp - runs a fast conversion entry and its reference loop on
// the same input, in buffers of their own, and compares everything the
// contract fixes: status, used, emitted, badSize and every output byte,
// including the bytes beyond size (pre-filled with a canary). Shared by the
// differential test and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "casemap.h"
#include "single.h"
#include "tolower.h"
#include "toupper.h"

namespace kvadiff {

inline int16_t to_uni_ref(const void *in, void *out, int16_t inmax, uint16_t size, uint16_t *used,
                          uint16_t *emitted, uint16_t *bad) {
  return kva::single::to_uni_reference(kva::single::linked_tables, in, out, inmax, size, used,
                                       emitted, bad);
}
inline int16_t to_byte_ref(const void *in, void *out, int16_t inmax, uint16_t size, uint16_t *used,
                           uint16_t *emitted, uint16_t *bad) {
  return kva::single::to_byte_reference(kva::single::linked_tables, in, out, inmax, size, used,
                                        emitted, bad);
}

struct Entry {
  const char *name;
  BASEFN fast;
  BASEFN reference;
  std::size_t in_unit;   // bytes per input unit
  std::size_t out_unit;  // bytes per output unit
  bool in_place;         // output may equal input
};

inline void PrintTo(const Entry &e, std::ostream *os) { *os << e.name; }

inline const Entry kEntries[] = {
    {"KVAToUni", KVAToUni, to_uni_ref, 1, 2, false},
    {"KVAToByte", KVAToByte, to_byte_ref, 2, 1, true},
    {"KVAToLower", KVAToLower, KVAToLower_reference, 2, 2, true},
    {"KVAToUpper", KVAToUpper, KVAToUpper_reference, 2, 2, true},
};

// One call: input units (the terminator, if any, among them), placed `align`
// units after a 64-byte boundary; the output is size units plus slack, all
// pre-filled with the canary byte, 64-byte aligned, or the input itself.
struct Call {
  std::vector<uint32_t> input;
  std::size_t align = 0;
  int16_t inmax = 0;
  uint16_t size = 0;
  bool in_place = false;
};

struct Outcome {
  int16_t status = 0;
  uint16_t used = 0, emitted = 0, bad = 0;
  std::vector<uint8_t> out;  // the whole output buffer, slack included
};

inline constexpr std::size_t kSlack = 64;

inline Outcome run_call(const Entry &e, BASEFN fn, const Call &c, uint8_t canary) {
  // Input: 64-byte aligned storage, canary-free, with the units at align.
  const std::size_t in_bytes = (c.align + c.input.size()) * e.in_unit + kSlack;
  std::vector<uint64_t> in_store(in_bytes / 8 + 16, 0);
  auto *base = reinterpret_cast<uint8_t *>(in_store.data());
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  std::memset(base, 0xEE, in_bytes);
  uint8_t *in = base + c.align * e.in_unit;
  for (std::size_t k = 0; k < c.input.size(); ++k) {
    if (e.in_unit == 1) {
      in[k] = static_cast<uint8_t>(c.input[k]);
    } else {
      const uint16_t u = static_cast<uint16_t>(c.input[k]);
      std::memcpy(in + 2 * k, &u, 2);
    }
  }
  Outcome o;
  o.bad = 0x7E57;
  std::vector<uint64_t> out_store;
  uint8_t *out;
  std::size_t out_bytes;
  if (c.in_place) {
    out = in;
    out_bytes = c.input.size() * e.in_unit;
  } else {
    out_bytes = std::size_t{c.size} * e.out_unit + kSlack;
    out_store.assign(out_bytes / 8 + 16, 0);
    out = reinterpret_cast<uint8_t *>(out_store.data());
    out += (64 - reinterpret_cast<uintptr_t>(out) % 64) % 64;
    std::memset(out, canary, out_bytes);
  }
  o.used = static_cast<uint16_t>(0xC0DE ^ canary);
  o.emitted = static_cast<uint16_t>(0xBEEF ^ canary);
  o.status = fn(in, out, c.inmax, c.size, &o.used, &o.emitted, &o.bad);
  o.out.assign(out, out + out_bytes);
  return o;
}

inline std::string hex_units(const std::vector<uint32_t> &v) {
  std::string s;
  char buf[8];
  for (uint32_t u : v) {
    std::snprintf(buf, sizeof buf, "%04X ", u);
    s += buf;
  }
  return s;
}

inline std::string describe(const Entry &e, const Call &c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s align %zu inmax %d size %u%s input ", e.name, c.align, c.inmax,
                c.size, c.in_place ? " in place" : "");
  return buf + hex_units(c.input);
}

// Empty when the fast entry and the reference agree under both canaries;
// otherwise what differs, got (fast) against want (reference), in hex.
inline std::string compare(const Entry &e, const Call &c) {
  for (uint8_t canary : {uint8_t{0xA5}, uint8_t{0x5A}}) {
    const Outcome got = run_call(e, e.fast, c, canary);
    const Outcome want = run_call(e, e.reference, c, canary);
    char buf[160];
    if (got.status != want.status || got.used != want.used || got.emitted != want.emitted ||
        got.bad != want.bad) {
      std::snprintf(buf, sizeof buf,
                    "status/used/emitted/badSize: got %d/%u/%u/0x%04X, want %d/%u/%u/0x%04X; ",
                    got.status, got.used, got.emitted, got.bad, want.status, want.used,
                    want.emitted, want.bad);
      return buf + describe(e, c);
    }
    for (std::size_t k = 0; k < want.out.size(); ++k) {
      if (got.out[k] != want.out[k]) {
        std::snprintf(buf, sizeof buf, "output byte %zu (canary 0x%02X): got 0x%02X, want 0x%02X; ", k,
                      canary, got.out[k], want.out[k]);
        return buf + describe(e, c);
      }
    }
  }
  return {};
}

}  // namespace kvadiff
