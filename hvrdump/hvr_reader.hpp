// hvr_reader.hpp - reads an HVR data file and checks it against every rule that
// zuthvr's files obey, reporting each field to a Listener as it goes.
//
// Memory stays bounded whatever the file holds: records are read whole (at
// most 80 bytes), an ApiNameList is scanned through a fixed-size window, and no
// buffer is ever sized from a count or size field of the file. A list of any
// length is reported name by name; a Listener that prints a name reads its
// bytes back from the Source in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hvrdump {

// The bytes of one file, read by offset.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; offset + n never exceeds size(). Returns 0,
  // or an errno value when the bytes cannot be read.
  virtual int read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  int read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file, read with pread; the size is taken once, when it is opened.
class FileSource final : public Source {
 public:
  FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;
  // Returns 0, or an errno value (EISDIR for a directory). A file that is
  // neither a regular file nor a directory gives kNotRegular.
  int open(const char* path);
  std::uint64_t size() const override { return size_; }
  int read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override;

  static constexpr int kNotRegular = -1;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Thrown by a Listener whose read of the Source failed; check() stops there
// and reports the error.
struct ReadError {
  int error;
};

// The reason text for an error of FileSource::open or read.
std::string error_text(int error);

struct Violation {
  std::uint64_t offset;
  std::string message;
};

// Only the first violations are kept; the count covers all of them.
inline constexpr std::size_t kMaxKeptViolations = 100;

struct Report {
  std::uint64_t violation_count = 0;
  std::vector<Violation> violations;
  // The file is one that a run of zuthvr -f or -d left before it rewrote the
  // bag in front of the list. Such a file is never valid.
  bool provisional = false;
  // errno of a read that failed; the check stopped there.
  int read_error = 0;

  bool valid() const { return violation_count == 0 && read_error == 0; }
};

// What a name of an ApiNameList looks like, found while it was scanned.
struct NameInfo {
  std::uint64_t index;   // 1 for the first name
  std::uint64_t offset;  // of its first byte
  std::uint64_t length;  // without its zero byte
  bool terminated;       // false when the list or the file ends inside it
  bool plain;            // not empty, and only bytes 0x21..0x7e other than '"' and '\'
  // The name's bytes while the reader still holds them, valid during the
  // call to Listener::name only; null when the listener must read them back.
  const std::uint8_t* bytes = nullptr;
};

// Receives the records in file order. Each record is passed whole, as read;
// a record cut short by the end of the file is not passed (a violation says so).
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void file_header(const std::uint8_t* rec) = 0;
  virtual void bag(std::uint64_t index, std::uint64_t offset, const std::uint8_t* rec) = 0;
  virtual void threading_info(std::uint64_t offset, const std::uint8_t* rec) = 0;
  virtual void smp_info(std::uint64_t offset, const std::uint8_t* rec) = 0;
  // provisional: the list runs to the end of the file; no count describes it.
  virtual void list_begin(std::uint64_t offset, bool provisional) = 0;
  virtual void name(const NameInfo& info) = 0;
  // closing: offset of the list's closing zero byte, or -1 when none was found.
  virtual void list_end(std::int64_t closing, std::uint64_t names) = 0;
  virtual void bag_end() = 0;
};

// Walks the whole file, reporting to listener. Never reads outside the file.
// A read error of the Source, or a ReadError thrown by the listener, stops the
// walk (Report::read_error); other exceptions of the listener pass through.
Report check(const Source& source, Listener& listener);

}  // namespace hvrdump
