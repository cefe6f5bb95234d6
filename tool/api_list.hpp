// api_list.hpp - the API list file and its copy into the output as an
// ApiNameList.
//
// The list is text, read in pieces: a piece ends after a line feed, after 254
// characters, or at the end of the file, exactly as a line read into a
// 256-byte buffer with a 255-byte limit ends. Each piece is a line of its own
// for the line rule (ExtractApiName): a piece that begins with '#', CR or LF
// is skipped; any other gives the name made of its characters up to the
// first comma, CR, LF or zero byte. The ApiNameList is every name followed by
// one zero byte, then one more zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace zuthvr {

// Line buffer of the reference reader; a read takes at most kPieceMax
// characters, so its last byte is never filled.
inline constexpr std::size_t kLineBufferSize = 256;
inline constexpr int kReadLimit = 255;
inline constexpr std::size_t kPieceMax = 254;

// Cuts the name in place: returns 0 for a line to be skipped, else 1 with
// the name ended by the buffer's first zero byte.
int ExtractApiName(char* buffer);

// The same rule on a piece held as bytes: returns -1 for a piece to be
// skipped, else the length of its name.
std::ptrdiff_t ApiNameLength(const char* piece, std::size_t size);

struct ApiListCopy {
  std::uint32_t nameCount = 0;
  // Size of the ApiNameList written, its closing zero byte included.
  std::uint32_t byteTotal = 0;
  // The errno of a failed read of the list, 0 otherwise.
  int readError = 0;
};

enum class CopyStatus {
  kOk,
  kReadError,   // the list could not be read; errno tells why
  kWriteError,  // the output took fewer bytes than given
  kTooLarge,    // the byte total would pass the limit
};

// The largest ApiNameList a bag can hold: apiBytes and the bag's payloadSize
// (apiBytes plus the payload record) are both 32-bit fields.
constexpr std::uint32_t MaxApiBytes(std::size_t payloadRecordSize) {
  return static_cast<std::uint32_t>(UINT32_MAX - payloadRecordSize);
}

// The block reader of CopyApiList, in two steps: ReadFirstBlock reads the
// list's first block, so that a list that cannot be read at all is known
// before anything is written; CopyTo then copies the usable lines, from the
// first block on, behind the output stream's current position as an
// ApiNameList and counts them. CopyTo stops at the first read error, write
// error, or name that would bring the byte total past byteLimit; the counts
// are then those of the names taken so far. Both leave the streams open, and
// the output is moved only by writing. One reader serves one copy.
class ApiListReader {
 public:
  explicit ApiListReader(std::FILE* list);

  // 0, or the errno of the failed read. Reads only once, however often it is
  // called; CopyTo calls it when the caller has not.
  int ReadFirstBlock();

  CopyStatus CopyTo(std::FILE* out, ApiListCopy& copy, std::uint32_t byteLimit = MaxApiBytes(32));

 private:
  std::size_t ReadBlock(std::size_t kept);

  std::FILE* list_;
  std::unique_ptr<char[]> block_;
  std::size_t filled_ = 0;  // bytes of the first block
  bool started_ = false;
  bool atEnd_ = false;
  int readError_ = 0;
};

// The whole copy by one ApiListReader.
CopyStatus CopyApiList(std::FILE* list, std::FILE* out, ApiListCopy& copy,
                       std::uint32_t byteLimit = MaxApiBytes(32));

// The same copy, one piece at a time with the standard line read into the
// 256-byte buffer: the rule step by step, kept as the oracle of the fast one.
CopyStatus CopyApiListReference(std::FILE* list, std::FILE* out, ApiListCopy& copy,
                                std::uint32_t byteLimit = MaxApiBytes(32));

}  // namespace zuthvr
