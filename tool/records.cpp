/*
 * Holds the program's single set of output records and turns them into file bytes. A caller resets
 * the records, fills in fields, then calls a record writer, which sets the constant fields it
 * owns, encodes the record into a local buffer and hands that to one shared write routine. The
 * records keep their values after a write, so a caller can change the counts, seek back and write
 * the same record again.
 */
#include "records.hpp"

#include <cstring>

namespace zuthvr {

BagFileHeader gFileHeader;
ZutBag gZutBag;
BagHeader gSmpBag;
SmpInfo gSmpInfo;

namespace {

bool gWriteErrorReported = false;

// Copies exactly four bytes with no terminator, so text must hold at least four characters.
void CopySignature(std::uint8_t (&field)[4], std::string_view text) {
  std::memcpy(field, text.data(), sizeof field);
}

// T is deduced as the whole array, so sizeof gives the field's full length; a pointer argument
// would give the pointer's size instead.
template <typename T>
void PutBytes(std::uint8_t* out, std::size_t offset, const T& field) {
  std::memcpy(out + offset, field, sizeof field);
}

int WriteBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t size) {
  // With an item size of 1, fwrite returns a byte count, so a partial write is caught too. Bytes
  // still buffered can fail later, at the flush or close.
  if (std::fwrite(bytes, 1, size, out) != size) {
    ReportWriteError();
    return 1;
  }
  return 0;
}

}  // namespace

void ResetRecords() {
  gFileHeader = BagFileHeader{};
  // Set here because WriteFileHeader does not set it; the SmpInfo signature stays zero until
  // WriteSmpInfo.
  CopySignature(gFileHeader.signature, hvr::kFileSignature);
  gFileHeader.version = hvr::kFileVersion;
  gZutBag = ZutBag{};
  gSmpBag = BagHeader{};
  gSmpInfo = SmpInfo{};
  gSmpInfo.version = hvr::kSmpVersion;
  gWriteErrorReported = false;
}

namespace {
// Static instances start zero-initialised; this gives them their starting
// values before main runs.
const bool gRecordsReady = (ResetRecords(), true);
}  // namespace

void EncodeFileHeader(const BagFileHeader& r, std::uint8_t (&out)[hvr::kFileHeaderSize]) {
  using namespace hvr::file_header;
  PutBytes(out, kSignature, r.signature);
  hvr::put_u32le(out + kVersion, r.version);
  hvr::put_u32le(out + kBagCount, r.bagCount);
  PutBytes(out, kReserved, r.reserved);
}

// Takes a plain pointer so that EncodeZutBag can pass the front of its larger buffer.
void EncodeBagHeader(const BagHeader& r, std::uint8_t* out) {
  using namespace hvr::bag_header;
  hvr::put_u32le(out + kBagType, r.bagType);
  hvr::put_u32le(out + kReserved1, r.reserved1);
  hvr::put_u32le(out + kPayloadSize, r.payloadSize);
  PutBytes(out, kName, r.name);
  PutBytes(out, kDescription, r.description);
  PutBytes(out, kReserved2, r.reserved2);
}

void EncodeZutBag(const ZutBag& r, std::uint8_t (&out)[hvr::kZutBagSize]) {
  using namespace hvr::threading_info;
  EncodeBagHeader(r.header, out);
  // Offsets restart at the payload: apiCount, at 4, lands at byte 84 of the unit.
  std::uint8_t* info = out + hvr::kBagHeaderSize;
  hvr::put_u32le(info + kFlags, r.info.flags);
  hvr::put_u32le(info + kApiCount, r.info.apiCount);
  hvr::put_u32le(info + kApiBytes, r.info.apiBytes);
  hvr::put_u32le(info + kReserved, r.info.reserved);
}

void EncodeSmpInfo(const SmpInfo& r, std::uint8_t (&out)[hvr::kSmpInfoSize]) {
  using namespace hvr::smp_info;
  PutBytes(out, kSignature, r.signature);
  hvr::put_u32le(out + kVersion, r.version);
  hvr::put_u32le(out + kMode, r.mode);
  hvr::put_u32le(out + kApiCount, r.apiCount);
  hvr::put_u32le(out + kApiBytes, r.apiBytes);
  PutBytes(out, kReserved, r.reserved);
}

int WriteFileHeader(std::FILE* out) {
  std::uint8_t bytes[hvr::kFileHeaderSize];
  EncodeFileHeader(gFileHeader, bytes);
  return WriteBytes(out, bytes, sizeof bytes);
}

// Description, payloadSize and info are written as the caller left them; straight after a reset
// they are zero.
int WriteZutBag(std::FILE* out) {
  gZutBag.header.bagType = hvr::BAG_TYPE_ZUT;
  SetCountedText(gZutBag.header.name, hvr::kZutBagName);
  std::uint8_t bytes[hvr::kZutBagSize];
  EncodeZutBag(gZutBag, bytes);
  return WriteBytes(out, bytes, sizeof bytes);
}

int WriteSmpBagHeader(std::FILE* out) {
  gSmpBag.bagType = hvr::BAG_TYPE_SMP;
  SetCountedText(gSmpBag.name, hvr::kSmpBagName);
  std::uint8_t bytes[hvr::kBagHeaderSize];
  EncodeBagHeader(gSmpBag, bytes);
  return WriteBytes(out, bytes, sizeof bytes);
}

int WriteSmpInfo(std::FILE* out) {
  CopySignature(gSmpInfo.signature, hvr::kSmpSignature);
  std::uint8_t bytes[hvr::kSmpInfoSize];
  EncodeSmpInfo(gSmpInfo, bytes);
  return WriteBytes(out, bytes, sizeof bytes);
}

void ReportWriteError() {
  std::fputs("Error writing to output file\n", stdout);
  gWriteErrorReported = true;
}

bool WriteErrorReported() { return gWriteErrorReported; }

}  // namespace zuthvr
