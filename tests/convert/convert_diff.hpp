// convert_diff.hpp - runs a fast conversion entry and its reference loop on
// the same input, in buffers of their own, and compares everything the
// contract fixes: status, used, emitted, badSize and every output byte,
// including the bytes beyond size (pre-filled with a canary), at every
// level of the kernels (levels.hpp). Shared by the differential test and the
// fuzz target.
#pragma once

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "casemap.h"
#include "kva_page_list.h"
#include "levels.hpp"
#include "single_fast.hpp"
#include "tolower.h"
#include "toupper.h"

namespace kvadiff {

enum class Kind { ToUni, ToByte, ToLower, ToUpper };

// A fast conversion entry at one level (levels.hpp) and the reference loop
// it must agree with. A code page entry runs on `page`: one of the build's
// pages, or a copy of one with other kernel data (kVariants), which the
// kernels must handle alike.
struct Entry {
  std::string name;
  Kind kind;
  const Level *level;
  const kva::single::Page *page;  // a code page's, else null
  std::size_t in_unit;   // bytes per input unit
  std::size_t out_unit;  // bytes per output unit
  bool in_place;         // output may equal input
};

inline void PrintTo(const Entry &e, std::ostream *os) { *os << e.name; }

inline int16_t call(const Entry &e, bool fast, const void *in, void *out, int16_t inmax, uint16_t size,
                    uint16_t *used, uint16_t *emitted, uint16_t *bad) {
  namespace s = kva::single;
  switch (e.kind) {
    case Kind::ToUni:
      return fast ? e.level->to_uni(*e.page, in, out, inmax, size, used, emitted, bad)
                  : s::to_uni_reference(e.page->tables, in, out, inmax, size, used, emitted, bad);
    case Kind::ToByte:
      return fast ? e.level->to_byte(*e.page, in, out, inmax, size, used, emitted, bad)
                  : s::to_byte_reference(e.page->tables, in, out, inmax, size, used, emitted, bad);
    case Kind::ToLower:
      return (fast ? e.level->to_lower : KVAToLower_reference)(in, out, inmax, size, used, emitted, bad);
    case Kind::ToUpper:
      return (fast ? e.level->to_upper : KVAToUpper_reference)(in, out, inmax, size, used, emitted, bad);
  }
  return 0;
}

// The kernels as the modules have them: kva_single and the case routines'
// static libraries, built for the build's KVA_ISA.
inline const Level *built_level() {
  static const Level level = {"built", kva::single::kernel_level(), kva::single::kernel_level(),
                              kva::single::to_uni_fast_entry, kva::single::to_byte_fast_entry,
                              KVAToLower, KVAToUpper, nullptr};
  return &level;
}

// The built kernels and every other level that this processor runs (the
// level copy of the build's own level is the same source with the same
// flags as the built one, and is left out).
inline const std::vector<const Level *> &levels() {
  static const std::vector<const Level *> all = [] {
    std::vector<const Level *> v{built_level()};
    for (const Level *l : runnable_levels())
      if (l->level != built_level()->level) v.push_back(l);
    return v;
  }();
  return all;
}

// A page with other kernel data than its own, just as correct: no offset
// range (and no unit row), other unit rows, the first range alone, the
// ranges in reverse order (their order must not matter), every row a
// table row built here from toUni, and KVAToUni's other forms. They run the
// kernels' general paths (all lanes patched, every blend) that no page's own
// data may reach.
struct Variant {
  const char *name;
  void (*make)(const kva::single::Page &, kva::single::Kernels &);
};

inline void all_table_rows(const kva::single::Page &p, kva::single::Kernels &k) {
  k.rows = {};
  k.rows.count = 16;
  for (unsigned r = 0; r < 16; ++r) {
    k.rows.row[r] = static_cast<uint8_t>(r);
    for (unsigned n = 0; n < 16; ++n) {
      const unsigned b = 16 * r + n;
      const unicode u = b == 0 ? 0 : p.tables.toUni[b];
      k.rows.lo[r][n] = static_cast<uint8_t>(u & 0xFF);
      k.rows.hi[r][n] = static_cast<uint8_t>(u >> 8);
    }
  }
}

// Six unit rows built here from index_1/index_2: unit 0 and ASCII, the
// unmapped U+0080-U+008F (in most pages), Latin-1 in the ranges, two rows of
// typographic punctuation and the last row, which no page maps.
inline void other_unit_rows(const kva::single::Page &p, kva::single::Kernels &k) {
  const uint16_t rows[] = {0x000, 0x008, 0x00E, 0x201, 0x203, 0xFFF};
  static_assert(std::size(rows) <= kva::single::kMaxUnitRows);
  k.unit_rows = {};
  k.unit_rows.count = static_cast<uint8_t>(std::size(rows));
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    k.unit_rows.row[r] = rows[r];
    for (unsigned n = 0; n < 16; ++n) {
      const auto u = static_cast<unicode>(16 * rows[r] + n);
      k.unit_rows.byte[r][n] = u == 0 ? 0 : kva::single::lookup_byte(p.tables, u);
    }
  }
}

// KVAToUni's form at every level turned by N among ranges, lookups and
// rows: with the page's own, each page runs every form at every level.
template <unsigned N> void turn_forms(const kva::single::Page &, kva::single::Kernels &k) {
  for (auto &f : k.to_uni_form) f = static_cast<kva::single::ToUniForm>((static_cast<unsigned>(f) + N) % 3);
}

inline const Variant kVariants[] = {
    {"no offset range", [](const kva::single::Page &, kva::single::Kernels &k) { k.ranges.count = 0; }},
    {"no offset range or unit row",
     [](const kva::single::Page &, kva::single::Kernels &k) {
       k.ranges.count = 0;
       k.unit_rows.count = 0;
     }},
    {"other unit rows", other_unit_rows},
    {"first range only",
     [](const kva::single::Page &, kva::single::Kernels &k) {
       k.ranges.count = k.ranges.count < 1 ? k.ranges.count : uint8_t{1};
     }},
    {"ranges reversed",
     [](const kva::single::Page &, kva::single::Kernels &k) {
       std::reverse(k.ranges.range, k.ranges.range + k.ranges.count);
     }},
    {"every row a table row", all_table_rows},
    {"KVAToUni forms turned once", turn_forms<1>},
    {"KVAToUni forms turned twice", turn_forms<2>},
};

inline std::string test_name(std::string s) {
  for (char &c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

inline void add_page_entries(std::vector<Entry> &v, const std::string &name, const kva::single::Page *page) {
  for (const Level *l : levels()) {
    v.push_back({name + " KVAToUni " + l->name, Kind::ToUni, l, page, 1, 2, false});
    v.push_back({name + " KVAToByte " + l->name, Kind::ToByte, l, page, 2, 1, true});
  }
}

// Both directions of every page of the build, with its own kernel data, at
// every level.
inline const std::vector<Entry> &page_entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> v;
    for (const kva::single::ListedPage &p : kva::single::kPages) add_page_entries(v, p.module, p.page);
    return v;
  }();
  return all;
}

// The pages with each variant of their kernel data, in kPages order.
inline const std::vector<kva::single::Page> &variant_pages() {
  static const std::vector<kva::single::Page> pages = [] {
    std::vector<kva::single::Page> v;
    for (const kva::single::ListedPage &p : kva::single::kPages)
      for (const Variant &var : kVariants) {
        kva::single::Page page = *p.page;
        var.make(*p.page, page.kernels);
        v.push_back(page);
      }
    return v;
  }();
  return pages;
}

// Both directions of every page with each variant, at every level.
inline const std::vector<Entry> &variant_entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> v;
    std::size_t k = 0;
    for (const kva::single::ListedPage &p : kva::single::kPages)
      for (const Variant &var : kVariants) add_page_entries(v, std::string(p.module) + " " + var.name, &variant_pages()[k++]);
    return v;
  }();
  return all;
}

inline const std::vector<Entry> &case_entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> v;
    for (const Level *l : levels()) {
      v.push_back({std::string("KVAToLower ") + l->name, Kind::ToLower, l, nullptr, 2, 2, true});
      v.push_back({std::string("KVAToUpper ") + l->name, Kind::ToUpper, l, nullptr, 2, 2, true});
    }
    return v;
  }();
  return all;
}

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

inline Outcome run_call(const Entry &e, bool fast, const Call &c, uint8_t canary) {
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
  o.status = call(e, fast, in, out, c.inmax, c.size, &o.used, &o.emitted, &o.bad);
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
  std::snprintf(buf, sizeof buf, "%s align %zu inmax %d size %u%s input ", e.name.c_str(), c.align, c.inmax,
                c.size, c.in_place ? " in place" : "");
  return buf + hex_units(c.input);
}

// Empty when the fast entry and the reference agree under both canaries;
// otherwise what differs, got (fast) against want (reference), in hex.
inline std::string compare(const Entry &e, const Call &c) {
  for (uint8_t canary : {uint8_t{0xA5}, uint8_t{0x5A}}) {
    const Outcome got = run_call(e, true, c, canary);
    const Outcome want = run_call(e, false, c, canary);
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
