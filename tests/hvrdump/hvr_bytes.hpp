// hvr_bytes.hpp - HVR files built byte by byte from the record tables, with
// literal sizes and offsets (not the shared layout header), so that the tests
// judge the reader by an independent account of the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"  // Bytes; hex_rows and hex_diff show them

namespace hvr_bytes {

using kva::test::Bytes;

inline void u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// Length byte, text, zero byte, zero padding to the field's size.
inline void counted(Bytes& b, std::string_view text, std::size_t size) {
  std::size_t start = b.size();
  b.push_back(static_cast<std::uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  b.resize(start + size, 0);
}

// BagFileHeader, 32 bytes.
inline void file_header(Bytes& b, std::uint32_t bag_count) {
  b.insert(b.end(), {'B', 'A', 'G', 'F'});
  u32(b, 2);
  u32(b, bag_count);
  b.resize(b.size() + 20, 0);
}

// BagHeader, 80 bytes.
inline void bag_header(Bytes& b, std::uint32_t type, std::uint32_t payload_size, std::string_view name,
                       std::string_view description) {
  u32(b, type);
  u32(b, 0);
  u32(b, payload_size);
  counted(b, name, 16);
  counted(b, description, 32);
  b.resize(b.size() + 20, 0);
}

// ThreadingInfo, 16 bytes.
inline void threading_info(Bytes& b, std::uint32_t flags, std::uint32_t count, std::uint32_t bytes) {
  u32(b, flags);
  u32(b, count);
  u32(b, bytes);
  u32(b, 0);
}

// SmpInfo, 32 bytes.
inline void smp_info(Bytes& b, std::uint32_t mode, std::uint32_t count, std::uint32_t bytes) {
  b.insert(b.end(), {'S', 'M', 'P', 'D'});
  u32(b, 1);
  u32(b, mode);
  u32(b, count);
  u32(b, bytes);
  b.resize(b.size() + 12, 0);
}

// An ApiNameList: each name and a zero byte, then one more zero byte.
inline Bytes name_list(const std::vector<std::string>& names) {
  Bytes b;
  for (const std::string& n : names) {
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
  }
  b.push_back(0);
  return b;
}

// The files of the five modes, as the table of modes lays them out.
// flags-only: -p gives 2, -u gives 8, neither gives a bare header.
inline Bytes flags_only(std::uint32_t flags) {
  Bytes b;
  file_header(b, flags == 0 ? 0 : 1);
  if (flags != 0) {
    bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
    threading_info(b, flags, 0, 0);
  }
  return b;
}

inline Bytes mt_safe(bool preempt) {
  Bytes b;
  file_header(b, 1);
  bag_header(b, 2, 16, "ZUT_Bag", "MT Safe QEV");
  threading_info(b, preempt ? 3 : 1, 0, 0);
  return b;
}

inline Bytes funnel(std::uint32_t flags, const std::vector<std::string>& names) {
  Bytes list = name_list(names);
  Bytes b;
  file_header(b, 1);
  bag_header(b, 2, static_cast<std::uint32_t>(16 + list.size()), "ZUT_Bag", "APIs to be funnelled");
  threading_info(b, flags, static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(list.size()));
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

inline Bytes no_funnel_all(bool preempt) {
  Bytes b;
  file_header(b, preempt ? 2 : 1);
  if (preempt) {
    bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
    threading_info(b, 2, 0, 0);
  }
  bag_header(b, 1, 32, "SMP_Bag", "MT Safe QEV");
  smp_info(b, 1, 0, 0);
  return b;
}

// zut_flags 0: no ZUT bag; 2 with -p, 8 with -u.
inline Bytes no_funnel_list(std::uint32_t zut_flags, const std::vector<std::string>& names) {
  Bytes list = name_list(names);
  Bytes b;
  file_header(b, zut_flags == 0 ? 1 : 2);
  if (zut_flags != 0) {
    bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
    threading_info(b, zut_flags, 0, 0);
  }
  bag_header(b, 1, static_cast<std::uint32_t>(32 + list.size()), "SMP_Bag", "APIs not to be funnelled");
  smp_info(b, 0, static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(list.size()));
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

// What a run of -f leaves before its rewrite: payloadSize 0, a zero
// ThreadingInfo, the list behind.
inline Bytes funnel_provisional(const Bytes& list) {
  Bytes b;
  file_header(b, 1);
  bag_header(b, 2, 0, "ZUT_Bag", "APIs to be funnelled");
  threading_info(b, 0, 0, 0);
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

// And of -d: the SMP bag with payloadSize 0, an SmpInfo with mode, apiCount
// and apiBytes 0; the ZUT bag of -p or -u is already final.
inline Bytes no_funnel_provisional(std::uint32_t zut_flags, const Bytes& list) {
  Bytes b;
  file_header(b, zut_flags == 0 ? 1 : 2);
  if (zut_flags != 0) {
    bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
    threading_info(b, zut_flags, 0, 0);
  }
  bag_header(b, 1, 0, "SMP_Bag", "APIs not to be funnelled");
  smp_info(b, 0, 0, 0);
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

}  // namespace hvr_bytes
