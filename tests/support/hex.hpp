// hex.hpp - hexadecimal forms of units and bytes for test messages and
// comparisons: "[0041 201C]", "[41 93]", "U+00C5".
#ifndef KVA_TESTS_HEX_HPP
#define KVA_TESTS_HEX_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kva::test {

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
inline std::string hex_text(const std::string &v) { return hex_bytes(std::vector<uint8_t>(v.begin(), v.end())); }

inline std::string hex_unit(unsigned u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", u);
  return buf;
}

} // namespace kva::test

#endif
