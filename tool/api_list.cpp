#include "api_list.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Collects the ApiNameList and writes it in large blocks: one locked write
// per name costs more than the whole rest of the copy on a list of short
// names. Counts what it holds and keeps the byte total within the limit,
// one byte always kept for the closing zero byte.
class NameSink {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 18;

  NameSink(std::FILE* out, std::uint32_t byteLimit)
      : out_(out), limit_(byteLimit), buffer_(new char[kBufferSize]) {}

  CopyStatus Add(const char* name, std::size_t size) {
    if (total_ + size + 2 > limit_) return CopyStatus::kTooLarge;
    if (used_ + size + 1 > kBufferSize && !Drain()) return CopyStatus::kWriteError;
    std::memcpy(buffer_.get() + used_, name, size);
    buffer_[used_ + size] = '\0';
    Commit(size + 1, 1);
    return CopyStatus::kOk;
  }

  // Room for the caller to write names into directly, at least `want`
  // bytes when want <= kBufferSize, never more than the limit allows; the
  // bytes count once committed. Null after a failed write.
  char* Space(std::size_t want, std::size_t& room) {
    if (kBufferSize - used_ < want && !Drain()) return nullptr;
    const std::uint64_t budget = limit_ > total_ ? limit_ - total_ - 1 : 0;
    room = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize - used_, budget));
    return buffer_.get() + used_;
  }

  void Commit(std::size_t bytes, std::uint32_t names) {
    used_ += bytes;
    total_ += bytes;
    count_ += names;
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
    return ApiListCopy{count_, static_cast<std::uint32_t>(total_), 0};
  }

 private:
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

CopyStatus Stop(const NameSink& sink, ApiListCopy& copy, CopyStatus status, int readError = 0) {
  copy = sink.Counts();
  copy.readError = readError;
  return status;
}

// The list is read in blocks of this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

struct PlainLines {
  std::size_t bytes = 0;  // taken from the input, and written
  std::uint32_t names = 0;
};

// [plainLine] A plain line holds none of ',', CR, '#' and the zero byte,
// is not empty, and ends with a line feed within kPieceMax characters. Its
// piece is the whole line and its name all of it but the line feed, so in
// the ApiNameList it stands as its bytes with the line feed made a zero
// byte. Most lines of a real list are plain. The stops are the name stops
// of [nameStop] but the line feed, and '#' anywhere, not only first, which
// keeps the test to one compare per byte value.
//
// The kernel copies a run of whole plain lines from the start of `in`
// (which must be the start of a piece) to `out`, in 64-byte strides within
// `size` bytes, and returns how much it took; the piece loop does the rest.
// It writes whole strides, so up to 63 bytes after what it took may be
// written too; they are not committed and get overwritten.
#if defined(__SSE2__)
// POPCNT is not in the x86-64 baseline, and the library call that
// std::popcount becomes without it took a third of the kernel's time.
unsigned CountBits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

std::uint64_t LowBit(std::uint64_t x) { return x & (0u - x); }

PlainLines CopyPlainLines(const char* in, std::size_t size, char* out) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i zero = _mm_setzero_si128();
  PlainLines taken;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i + 64 <= size; i += 64) {
    std::uint64_t lfs = 0;
    std::uint64_t stops = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16 * k));
      const __m128i isLf = _mm_cmpeq_epi8(v, lf);
      const __m128i isStop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, cr)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * k), _mm_andnot_si128(isLf, v));
      lfs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isLf))) << (16 * k);
      stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isStop))) << (16 * k);
    }
    // Only the line feeds before the first stop end plain lines, and only
    // those up to an empty line (two line feeds in a row).
    bool last = stops != 0;
    if (last) lfs &= LowBit(stops) - 1;
    if (const std::uint64_t empty = lfs & (lfs >> 1); empty != 0) {
      lfs &= (LowBit(empty) << 1) - 1;
      last = true;
    }
    if (lfs != 0) {
      const std::size_t first = i + static_cast<std::size_t>(std::countr_zero(lfs));
      // The stride's first line feed ends the line begun before it: that
      // line is empty when the feed stands at its start, and cut into
      // pieces when longer than a piece. Later lines in the stride are
      // shorter than the stride.
      if (first == lineStart || first - lineStart > kPieceMax - 1) break;
      taken.names += CountBits(lfs);
      lineStart = i + static_cast<std::size_t>(64 - std::countl_zero(lfs));
      taken.bytes = lineStart;
    } else if (i + 64 - lineStart >= kPieceMax) {
      break;
    }
    if (last) break;
  }
  return taken;
}
#else
PlainLines CopyPlainLines(const char*, std::size_t, char*) { return {}; }
#endif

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
  if (std::ferror(list)) return Stop(sink, copy, CopyStatus::kReadError, errno);
  return sink.Finish(copy);
}

// [pieceRoom] A refill happens only when fewer than kPieceMax bytes are
// left, so the kept bytes and a whole block always fit.
ApiListReader::ApiListReader(std::FILE* list)
    : list_(list), block_(new char[kBlockSize + kPieceMax]) {}

int ApiListReader::ReadFirstBlock() {
  if (!started_) {
    started_ = true;
    filled_ = ReadBlock(0);
  }
  return readError_;
}

// Reads one block behind the `kept` bytes at the start of the buffer and
// returns how many bytes it read; a failed read keeps its errno.
std::size_t ApiListReader::ReadBlock(std::size_t kept) {
  // Fits by [pieceRoom].
  const std::size_t got = std::fread(block_.get() + kept, 1, kBlockSize, list_);
  if (got < kBlockSize) {
    // The error is what tells a failed read from the end of the list, so it
    // is never left 0.
    if (std::ferror(list_)) readError_ = errno != 0 ? errno : EIO;
    atEnd_ = true;
  }
  return got;
}

// Measured on a 256 MiB list of 14 million names of about 18 characters,
// in the page cache, against `cat LIST > OUT` (which copies inside the
// kernel here), a new OUT each time: the reference reader takes about 10
// times as long as cat; the piece loop alone, over 256 KiB blocks and with
// the buffered output, about 8 times; with the plain-line kernel about 2
// times, over half of it the system's read and write. The block size
// hardly matters above 64 KiB.
CopyStatus ApiListReader::CopyTo(std::FILE* out, ApiListCopy& copy, std::uint32_t byteLimit) {
  NameSink sink(out, byteLimit);
  if (ReadFirstBlock() != 0) return Stop(sink, copy, CopyStatus::kReadError, readError_);
  char* const data = block_.get();
  std::size_t begin = 0;
  std::size_t end = filled_;
  for (;;) {
    const std::size_t avail = end - begin;
    if (avail < kPieceMax && !atEnd_) {
      std::memmove(data, data + begin, avail);
      begin = 0;
      end = avail + ReadBlock(avail);
      if (readError_ != 0) return Stop(sink, copy, CopyStatus::kReadError, readError_);
      continue;
    }
    if (avail == 0) break;
    const char* piece = data + begin;
    if (avail >= 64) {
      std::size_t room = 0;
      char* dst = sink.Space(std::min(avail, NameSink::kBufferSize), room);
      if (dst == nullptr) return Stop(sink, copy, CopyStatus::kWriteError);
      const PlainLines lines = CopyPlainLines(piece, std::min(avail, room), dst);
      if (lines.bytes != 0) {
        sink.Commit(lines.bytes, lines.names);
        begin += lines.bytes;
        continue;
      }
    }
    const std::size_t limit = std::min(avail, kPieceMax);
    const void* lineEnd = std::memchr(piece, '\n', limit);
    const std::size_t size =
        lineEnd != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - piece) + 1
                           : limit;
    begin += size;
    const std::ptrdiff_t nameSize = ApiNameLength(piece, size);
    if (nameSize < 0) continue;
    const CopyStatus status = sink.Add(piece, static_cast<std::size_t>(nameSize));
    if (status != CopyStatus::kOk) return Stop(sink, copy, status);
  }
  return sink.Finish(copy);
}

CopyStatus CopyApiList(std::FILE* list, std::FILE* out, ApiListCopy& copy,
                       std::uint32_t byteLimit) {
  ApiListReader reader(list);
  return reader.CopyTo(out, copy, byteLimit);
}

}  // namespace zuthvr
