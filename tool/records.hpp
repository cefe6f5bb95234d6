// records.hpp - the in-memory HVR data records and the four record writers.
//
// The tool keeps one static instance of each record. A mode writer fills the
// fields it needs and writes an instance whole; where a value is known only
// after the list has been copied, the same instance is written again after a
// seek back. The fields are kept in host order and turned into little-endian
// bytes only when written, so every host writes the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "hvr_format.hpp"

namespace zuthvr {

struct BagFileHeader {
  std::uint8_t signature[4];
  std::uint32_t version;
  std::uint32_t bagCount;
  std::uint8_t reserved[hvr::file_header::kReservedSize];
};

struct BagHeader {
  std::uint32_t bagType;
  std::uint32_t reserved1;
  std::uint32_t payloadSize;
  std::uint8_t name[hvr::bag_header::kNameSize];
  std::uint8_t description[hvr::bag_header::kDescriptionSize];
  std::uint8_t reserved2[hvr::bag_header::kReserved2Size];
};

struct ThreadingInfo {
  std::uint32_t flags;
  std::uint32_t apiCount;
  std::uint32_t apiBytes;
  std::uint32_t reserved;
};

// A ZUT bag's header and its ThreadingInfo, always written as one unit.
struct ZutBag {
  BagHeader header;
  ThreadingInfo info;
};

struct SmpInfo {
  std::uint8_t signature[4];
  std::uint32_t version;
  std::uint32_t mode;
  std::uint32_t apiCount;
  std::uint32_t apiBytes;
  std::uint8_t reserved[hvr::smp_info::kReservedSize];
};

// The in-memory layout matches the file layout field for field, which keeps
// the encoders below a plain walk over the offsets of hvr_format.hpp.
static_assert(sizeof(BagFileHeader) == hvr::kFileHeaderSize);
static_assert(offsetof(BagFileHeader, version) == hvr::file_header::kVersion);
static_assert(offsetof(BagFileHeader, bagCount) == hvr::file_header::kBagCount);
static_assert(offsetof(BagFileHeader, reserved) == hvr::file_header::kReserved);
static_assert(sizeof(BagHeader) == hvr::kBagHeaderSize);
static_assert(offsetof(BagHeader, reserved1) == hvr::bag_header::kReserved1);
static_assert(offsetof(BagHeader, payloadSize) == hvr::bag_header::kPayloadSize);
static_assert(offsetof(BagHeader, name) == hvr::bag_header::kName);
static_assert(offsetof(BagHeader, description) == hvr::bag_header::kDescription);
static_assert(offsetof(BagHeader, reserved2) == hvr::bag_header::kReserved2);
static_assert(sizeof(ThreadingInfo) == hvr::kThreadingInfoSize);
static_assert(offsetof(ThreadingInfo, apiCount) == hvr::threading_info::kApiCount);
static_assert(offsetof(ThreadingInfo, apiBytes) == hvr::threading_info::kApiBytes);
static_assert(offsetof(ThreadingInfo, reserved) == hvr::threading_info::kReserved);
static_assert(sizeof(ZutBag) == hvr::kZutBagSize);
static_assert(offsetof(ZutBag, info) == hvr::kBagHeaderSize);
static_assert(sizeof(SmpInfo) == hvr::kSmpInfoSize);
static_assert(offsetof(SmpInfo, version) == hvr::smp_info::kVersion);
static_assert(offsetof(SmpInfo, mode) == hvr::smp_info::kMode);
static_assert(offsetof(SmpInfo, apiCount) == hvr::smp_info::kApiCount);
static_assert(offsetof(SmpInfo, apiBytes) == hvr::smp_info::kApiBytes);
static_assert(offsetof(SmpInfo, reserved) == hvr::smp_info::kReserved);

// The single instances.
extern BagFileHeader gFileHeader;
extern ZutBag gZutBag;
extern BagHeader gSmpBag;
extern SmpInfo gSmpInfo;

// Puts every instance back to its starting value: the file header "BAGF",
// version 2; the ZUT bag and the SMP bag header all zero; the SmpInfo
// version 1. A mode writer starts from there.
void ResetRecords();

// Fills a counted text field: clears it, stores the length byte, then the
// text and its zero byte. Every text in use fits with both extra bytes.
template <std::size_t N>
void SetCountedText(std::uint8_t (&field)[N], std::string_view text) {
  static_assert(N >= 2);
  for (auto& b : field) b = 0;
  const std::size_t len = text.size() < N - 1 ? text.size() : N - 2;
  field[0] = static_cast<std::uint8_t>(len);
  for (std::size_t i = 0; i < len; ++i) field[1 + i] = static_cast<std::uint8_t>(text[i]);
}

// Little-endian images of the records, as they stand in the file.
void EncodeFileHeader(const BagFileHeader& r, std::uint8_t (&out)[hvr::kFileHeaderSize]);
void EncodeBagHeader(const BagHeader& r, std::uint8_t* out);  // kBagHeaderSize bytes
void EncodeZutBag(const ZutBag& r, std::uint8_t (&out)[hvr::kZutBagSize]);
void EncodeSmpInfo(const SmpInfo& r, std::uint8_t (&out)[hvr::kSmpInfoSize]);

// The record writers write at the stream's current position, with one write
// of the record's whole size, and return 0, or 1 after printing
// "Error writing to output file" when the stream took fewer bytes.
int WriteFileHeader(std::FILE* out);
int WriteZutBag(std::FILE* out);        // sets bagType 2 and name "ZUT_Bag"
int WriteSmpBagHeader(std::FILE* out);  // sets bagType 1 and name "SMP_Bag"
int WriteSmpInfo(std::FILE* out);       // sets signature "SMPD"

// The one message of a failed write of the output, record or not.
void ReportWriteError();
// True once ReportWriteError has printed since the last ResetRecords, so that
// a final flush or close that fails after a failed record write does not
// print the same line again.
bool WriteErrorReported();

}  // namespace zuthvr
