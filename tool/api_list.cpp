#include "api_list.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zuthvr {

int ExtractApiName(char* buffer) {
  const char first = buffer[0];
  if (first == '#' || first == '\r' || first == '\n') return 0;
  for (char* p = buffer; *p != '\0'; ++p) {
    if (*p == ',' || *p == '\r' || *p == '\n') {
      *p = '\0';
      break;
    }
  }
  return 1;
}

namespace {

// [nameStop] The bytes that end a name: comma, CR, LF, and the zero byte,
// which ends the line buffer's string in the reference reader.
constexpr std::array<bool, 256> kNameStop = [] {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[0] = true;
  return t;
}();

// Collects the names and writes them in large blocks: one locked write per
// name costs more than the whole rest of the copy on a list of short names.
class NameSink {
 public:
  NameSink(std::FILE* out, std::uint32_t byteLimit)
      : out_(out), limit_(byteLimit), buffer_(new char[kBufferSize]) {}

  CopyStatus Add(const char* name, std::size_t size) {
    // One more byte stays reserved for the list's closing zero byte.
    if (total_ + size + 2 > limit_) return CopyStatus::kTooLarge;
    if (used_ + size + 1 > kBufferSize && !Drain()) return CopyStatus::kWriteError;
    std::memcpy(buffer_.get() + used_, name, size);
    buffer_[used_ + size] = '\0';
    used_ += size + 1;
    total_ += size + 1;
    ++count_;
    return CopyStatus::kOk;
  }

  CopyStatus Finish(ApiListCopy& copy) {
    copy = Counts();
    if (total_ + 1 > limit_) return CopyStatus::kTooLarge;
    if (used_ + 1 > kBufferSize && !Drain()) return CopyStatus::kWriteError;
    buffer_[used_++] = '\0';
    ++total_;
    if (!Drain()) return CopyStatus::kWriteError;
    copy = Counts();
    return CopyStatus::kOk;
  }

  ApiListCopy Counts() const {
    return ApiListCopy{count_, static_cast<std::uint32_t>(total_)};
  }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;

  bool Drain() {
    const std::size_t size = used_;
    used_ = 0;
    return size == 0 || std::fwrite(buffer_.get(), 1, size, out_) == size;
  }

  std::FILE* out_;
  std::uint64_t limit_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t total_ = 0;
};

CopyStatus Stop(const NameSink& sink, ApiListCopy& copy, CopyStatus status) {
  const int error = errno;
  copy = sink.Counts();
  if (status == CopyStatus::kReadError) copy.readError = error;
  return status;
}

}  // namespace

std::ptrdiff_t ApiNameLength(const char* piece, std::size_t size) {
  const char first = piece[0];
  if (first == '#' || first == '\r' || first == '\n') return -1;
  std::size_t n = 0;
  while (n < size && !kNameStop[static_cast<unsigned char>(piece[n])]) ++n;
  return static_cast<std::ptrdiff_t>(n);
}

CopyStatus CopyApiListReference(std::FILE* list, std::FILE* out, ApiListCopy& copy,
                                std::uint32_t byteLimit) {
  NameSink sink(out, byteLimit);
  char line[kLineBufferSize];
  // A last line without a line end is taken by the read that meets the end
  // of the file; it is used like any other line.
  while (std::fgets(line, kReadLimit, list) != nullptr) {
    if (ExtractApiName(line) == 0) continue;
    const CopyStatus status = sink.Add(line, std::strlen(line));
    if (status != CopyStatus::kOk) return Stop(sink, copy, status);
  }
  if (std::ferror(list)) return Stop(sink, copy, CopyStatus::kReadError);
  return sink.Finish(copy);
}

// Measured on a 256 MiB list of 20-character names (page cache, one core):
// the reference reader runs at about 9 times the time of cat; the block
// reader below at under 2 times. The block size hardly matters above 64 KiB.
CopyStatus CopyApiList(std::FILE* list, std::FILE* out, ApiListCopy& copy,
                       std::uint32_t byteLimit) {
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;
  NameSink sink(out, byteLimit);
  // [pieceRoom] A refill happens only when fewer than kPieceMax bytes are
  // left, so the kept bytes and a whole block always fit.
  std::unique_ptr<char[]> block(new char[kBlockSize + kPieceMax]);
  char* const data = block.get();
  std::size_t begin = 0;
  std::size_t end = 0;
  bool atEnd = false;
  for (;;) {
    std::size_t avail = end - begin;
    if (avail < kPieceMax && !atEnd) {
      std::memmove(data, data + begin, avail);
      begin = 0;
      const std::size_t got = std::fread(data + avail, 1, kBlockSize, list);
      end = avail + got;
      if (got < kBlockSize) {
        if (std::ferror(list)) return Stop(sink, copy, CopyStatus::kReadError);
        atEnd = true;
      }
      continue;
    }
    if (avail == 0) break;
    const char* piece = data + begin;
    const std::size_t room = std::min(avail, kPieceMax);
    const void* lineEnd = std::memchr(piece, '\n', room);
    const std::size_t size =
        lineEnd != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - piece) + 1
                           : room;
    begin += size;
    const std::ptrdiff_t nameSize = ApiNameLength(piece, size);
    if (nameSize < 0) continue;
    const CopyStatus status = sink.Add(piece, static_cast<std::size_t>(nameSize));
    if (status != CopyStatus::kOk) return Stop(sink, copy, status);
  }
  return sink.Finish(copy);
}

}  // namespace zuthvr
