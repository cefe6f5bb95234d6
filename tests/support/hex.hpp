// hex.hpp - hexadecimal forms of units and bytes for test messages and
// comparisons: "[0041 201C]", "[41 93]", "U+00C5", rows of 16 bytes, and the
// difference of two byte strings around their first differing byte.
#ifndef KVA_TESTS_HEX_HPP
#define KVA_TESTS_HEX_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kva::test {

using Units = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// The bytes of a text.
inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string hex_units(const std::vector<uint16_t> &v) {
  std::string s;
  char buf[8];
  for (uint16_t u : v) {
    std::snprintf(buf, sizeof buf, "%s%04X", s.empty() ? "" : " ", u);
    s += buf;
  }
  return "[" + s + "]";
}

inline std::string hex_bytes(const std::vector<uint8_t> &v) {
  std::string s;
  char buf[8];
  for (uint8_t b : v) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
    s += buf;
  }
  return "[" + s + "]";
}

// The bytes of a text, "[41 93]".
inline std::string hex_text(const std::string &v) { return hex_bytes(to_bytes(v)); }

inline std::string hex_unit(unsigned u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", u);
  return buf;
}

// Bytes in rows of 16, "41 42 ...\n...", without brackets.
inline std::string hex_rows(const Bytes &v) {
  std::string s;
  char buf[8];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : i % 16 == 0 ? "\n" : " ", v[i]);
    s += buf;
  }
  return s;
}

// Empty when got and want are equal; else the first differing offset, both
// sizes, and both sides in rows from 16 bytes before that offset to 32
// bytes after it. Compared with "", it shows where a file goes wrong.
inline std::string hex_diff(const Bytes &got, const Bytes &want) {
  if (got == want) return {};
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 16 ? 0 : at - 16;
  const auto window = [&](const Bytes &b) {
    const std::size_t lo = std::min(from, b.size());
    const std::size_t hi = std::min(at + 32, b.size());
    return hex_rows(Bytes(b.begin() + static_cast<std::ptrdiff_t>(lo), b.begin() + static_cast<std::ptrdiff_t>(hi)));
  };
  const std::string from_text = std::to_string(from);
  return "bytes differ at offset " + std::to_string(at) + " (got " + std::to_string(got.size()) + " bytes, want " +
         std::to_string(want.size()) + ")\ngot  from offset " + from_text + ":\n" + window(got) +
         "\nwant from offset " + from_text + ":\n" + window(want);
}

} // namespace kva::test

#endif
