// hvr_format.hpp - the layout of an HVR data file, shared by zuthvr (which
// writes it) and hvrdump (which reads and checks it).
//
// An HVR data file is a BagFileHeader followed by bagCount bags and nothing
// else. A bag is an 80-byte BagHeader, its payload record (a 16-byte
// ThreadingInfo in a ZUT bag, a 32-byte SmpInfo in an SMP bag) and, in the -f
// and -d files, an ApiNameList of apiBytes bytes: every name followed by one
// zero byte, then one more zero byte. payloadSize counts everything of a bag
// after its header. Every integer is an unsigned 32-bit little-endian value on
// every host; every field described as reserved is zero.
//
// A counted text field holds a length byte L, the L characters, a zero byte,
// and zero bytes to the end of the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hvr {

// Record sizes.
inline constexpr std::size_t kFileHeaderSize = 32;
inline constexpr std::size_t kBagHeaderSize = 80;
inline constexpr std::size_t kThreadingInfoSize = 16;
inline constexpr std::size_t kSmpInfoSize = 32;
// A ZUT bag's header and its ThreadingInfo are kept and written as one unit.
inline constexpr std::size_t kZutBagSize = kBagHeaderSize + kThreadingInfoSize;
// An SMP bag's header and its SmpInfo, rewritten together after a list.
inline constexpr std::size_t kSmpBagSize = kBagHeaderSize + kSmpInfoSize;

// BagFileHeader field offsets.
namespace file_header {
inline constexpr std::size_t kSignature = 0;  // "BAGF"
inline constexpr std::size_t kVersion = 4;    // kFileVersion
inline constexpr std::size_t kBagCount = 8;   // 0, 1 or 2
inline constexpr std::size_t kReserved = 12;  // 20 zero bytes
inline constexpr std::size_t kReservedSize = 20;
}  // namespace file_header

// BagHeader field offsets.
namespace bag_header {
inline constexpr std::size_t kBagType = 0;
inline constexpr std::size_t kReserved1 = 4;
inline constexpr std::size_t kPayloadSize = 8;
inline constexpr std::size_t kName = 12;  // counted text
inline constexpr std::size_t kNameSize = 16;
inline constexpr std::size_t kDescription = 28;  // counted text
inline constexpr std::size_t kDescriptionSize = 32;
inline constexpr std::size_t kReserved2 = 60;
inline constexpr std::size_t kReserved2Size = 20;
}  // namespace bag_header

// ThreadingInfo field offsets (payload of a ZUT bag).
namespace threading_info {
inline constexpr std::size_t kFlags = 0;
inline constexpr std::size_t kApiCount = 4;
inline constexpr std::size_t kApiBytes = 8;
inline constexpr std::size_t kReserved = 12;
}  // namespace threading_info

// SmpInfo field offsets (payload of an SMP bag).
namespace smp_info {
inline constexpr std::size_t kSignature = 0;  // "SMPD"
inline constexpr std::size_t kVersion = 4;    // kSmpVersion
inline constexpr std::size_t kMode = 8;
inline constexpr std::size_t kApiCount = 12;
inline constexpr std::size_t kApiBytes = 16;
inline constexpr std::size_t kReserved = 20;
inline constexpr std::size_t kReservedSize = 12;
}  // namespace smp_info

static_assert(file_header::kReserved + file_header::kReservedSize == kFileHeaderSize);
static_assert(bag_header::kName + bag_header::kNameSize == bag_header::kDescription);
static_assert(bag_header::kDescription + bag_header::kDescriptionSize == bag_header::kReserved2);
static_assert(bag_header::kReserved2 + bag_header::kReserved2Size == kBagHeaderSize);
static_assert(threading_info::kReserved + 4 == kThreadingInfoSize);
static_assert(smp_info::kReserved + smp_info::kReservedSize == kSmpInfoSize);

inline constexpr std::string_view kFileSignature = "BAGF";
inline constexpr std::uint32_t kFileVersion = 2;
inline constexpr std::string_view kSmpSignature = "SMPD";
inline constexpr std::uint32_t kSmpVersion = 1;

// Bag types.
inline constexpr std::uint32_t BAG_TYPE_SMP = 1;
inline constexpr std::uint32_t BAG_TYPE_ZUT = 2;

// Bag names.
inline constexpr std::string_view kZutBagName = "ZUT_Bag";
inline constexpr std::string_view kSmpBagName = "SMP_Bag";

// Bag descriptions.
inline constexpr std::string_view kDescMtSafe = "MT Safe QEV";
inline constexpr std::string_view kDescFunnel = "APIs to be funnelled";
inline constexpr std::string_view kDescZutInfo = "ZUT QEV Info";
inline constexpr std::string_view kDescNoFunnel = "APIs not to be funnelled";

// ThreadingInfo flags.
inline constexpr std::uint32_t TF_MT_SAFE = 0x0001;
inline constexpr std::uint32_t TF_PREEMPTIBLE = 0x0002;
inline constexpr std::uint32_t TF_FUNNEL_LISTED = 0x0004;
inline constexpr std::uint32_t TF_MT_UNSAFE = 0x0008;
inline constexpr std::uint32_t kKnownFlags = TF_MT_SAFE | TF_PREEMPTIBLE | TF_FUNNEL_LISTED | TF_MT_UNSAFE;

// SmpInfo modes.
inline constexpr std::uint32_t SMP_NOFUNNEL_LIST = 0;
inline constexpr std::uint32_t SMP_NOFUNNEL_ALL = 1;

inline void put_u32le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t get_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace hvr
