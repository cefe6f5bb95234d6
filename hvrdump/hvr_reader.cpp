/*
 * Reads bytes from memory or from a file and walks the bag format over them, telling a listener
 * what it finds and collecting violations in a report. The walk goes from the file header through
 * each bag header and info record to the optional name list, and each step hands on the offset
 * where the next begins. Fixed records are read straight into local buffers, while lists go
 * through a sliding window that also lends name bytes to the listener. A violation is recorded and
 * the walk goes on as long as the next position is still known. A read error is thrown as
 * ReadError and ends the walk, but the report gathered so far is kept.
 */
#include "hvr_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hvr_format.hpp"
#include "hvr_text.hpp"

namespace hvrdump {

// Gives all n bytes or an error, never a part, as the file variant does.
int MemorySource::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  // Compares n with what is left instead of adding it to offset, since the sum could wrap around.
  // The first test keeps the subtraction from going below zero.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return EIO;
  // An empty container's data() may be null, which memcpy must not be given even for 0 bytes.
  if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
  return 0;
}

// A negative descriptor means that no open succeeded.
FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0, an errno value or kNotRegular; error_text() turns each of them into words. The
// members change only after all checks have passed.
int FileSource::open(const char* path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below
  // can reject it, and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Only a regular file has a dependable size and can be read at arbitrary offsets, and the walk
    // relies on both.
    return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  }
  fd_ = fd;
  // The size is taken once. The walk measures everything against it, even if the file changes
  // later.
  size_ = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// Loops because pread may return fewer bytes than asked for; the caller sees either all n bytes or
// an error.
int FileSource::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  while (n > 0) {
    // pread leaves the file position alone, so reads at scattered offsets do not affect one
    // another.
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0) {
      // A signal interrupted the call before any byte arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // The file shrank after it was opened.
    if (got == 0) return EIO;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

// kNotRegular is not an errno value, so it must be caught before strerror.
std::string error_text(int error) {
  if (error == FileSource::kNotRegular) return "not a regular file";
  return std::strerror(error);
}

namespace {

using hvr::get_u32le;

// A sequential window over the source, for the scan of a list.
class Window {
 public:
  // Sized to the file when it is smaller than the largest window.
  explicit Window(const Source& source)
      : source_(source), buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 65536))) {}

  // The byte at offset, which lies inside the file.
  std::uint8_t at(std::uint64_t offset) {
    // The window starts with length 0, so the first access always fills it. A jump backwards also
    // refills, starting at the requested offset.
    if (offset < start_ || offset >= start_ + length_) fill(offset);
    return buffer_[offset - start_];
  }

  // The bytes [from, from + n) when the window holds all of them, else null.
  const std::uint8_t* held(std::uint64_t from, std::uint64_t n) const {
    // Works with differences so that no sum can overflow. With a start of 1000 and 500 bytes held,
    // 100 bytes from 1400 are held, but 101 are not.
    if (from < start_ || from - start_ > length_ || n > length_ - (from - start_)) return nullptr;
    return buffer_.data() + (from - start_);
  }

  // Offset of the first zero byte in [from, end), or end.
  std::uint64_t find_zero(std::uint64_t from, std::uint64_t end) {
    while (from < end) {
      // Called only to move the window over from; the pointer below relies on it.
      at(from);
      // The search stops at the nearer of the window's end and the caller's end, so bytes beyond
      // end are never matched.
      std::uint64_t stop = std::min(end, start_ + length_);
      const std::uint8_t* p = buffer_.data() + (from - start_);
      const void* hit = std::memchr(p, 0, static_cast<std::size_t>(stop - from));
      if (hit != nullptr) return from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - p);
      // No zero byte in this window, so the search goes on at the first byte after it.
      from = stop;
    }
    return end;
  }

 private:
  // Makes offset the first byte of the window. The offset must lie inside the file, or the
  // subtraction would wrap.
  void fill(std::uint64_t offset) {
    std::uint64_t left = source_.size() - offset;
    length_ = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
    start_ = offset;
    if (int err = source_.read(offset, buffer_.data(), length_); err != 0) {
      // The buffer may now hold a mix of old and new bytes, so nothing in it may count as held.
      length_ = 0;
      throw ReadError{err};
    }
  }

  const Source& source_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  // Number of valid bytes from start_ on; it is less than the buffer size near the end of the
  // file.
  std::size_t length_ = 0;
};

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string hex8(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v);
  return buf;
}

// "1 byte follows", "3 bytes follow".
std::string bytes_follow(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte follows" : " bytes follow");
}

// Decimal and hex together, as in "32 (0x20)", so that a message can be matched with either kind
// of hex dump.
std::string offset_text(std::uint64_t v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu (0x%llx)", static_cast<unsigned long long>(v),
                static_cast<unsigned long long>(v));
  return buf;
}

// What one bag turned out to be, for the checks of the bag combinations.
struct BagSummary {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::string_view description;  // a known description, or empty
  // Set only once a ThreadingInfo has been read, so a zero in flags is not mistaken for a value
  // from the file.
  bool has_flags = false;
  std::uint32_t flags = 0;
};

// Holds the state of one pass over one source. It is used for a single run, since run() moves the
// report out.
class Walker {
 public:
  Walker(const Source& source, Listener& listener)
      : source_(source), listener_(listener), size_(source.size()), window_(source) {}

  Report run() {
    try {
      walk();
    } catch (const ReadError& failed) {
      // The violations found before the failure stay in the report, next to the error.
      report_.read_error = failed.error;
    }
    // Some checks run late but point back to earlier bytes, such as a bagCount that proves too
    // high only after the bags were read. Sorting puts the report in file order, and the stable
    // sort keeps the order of discovery where offsets are equal.
    std::stable_sort(report_.violations.begin(), report_.violations.end(),
                     [](const Violation& a, const Violation& b) { return a.offset < b.offset; });
    return std::move(report_);
  }

 private:
  // Counts each violation but keeps only the first kMaxKeptViolations found, so a badly damaged
  // file cannot fill memory with messages.
  void violate(std::uint64_t offset, std::string message) {
    ++report_.violation_count;
    if (report_.violations.size() < kMaxKeptViolations) report_.violations.push_back({offset, std::move(message)});
  }

  void read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (int err = source_.read(offset, out, n); err != 0) throw ReadError{err};
  }

  // Compares against the remaining bytes, so a large offset or size cannot wrap. A record that
  // ends exactly at the end of the file fits.
  bool fits(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  // Points at the start of the record, not at the end of the file, and names both in the message.
  void cut_short(std::uint64_t offset, std::string_view what, std::size_t n) {
    violate(offset, std::string(what) + ": the " + std::to_string(n) + "-byte record at " + offset_text(offset) +
                        " is cut short by the end of the file at " + offset_text(size_));
  }

  void check_zero(std::uint64_t offset, const std::uint8_t* p, std::size_t n, std::string_view what) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != 0) {
        violate(offset + i, std::string(what) + ": byte " + hex8(p[i]) + " at " + offset_text(offset + i) +
                                " is not zero");
        // One message per area is enough; reporting each byte would bury the other violations.
        return;
      }
    }
  }

  void check_u32_zero(std::uint64_t offset, std::uint32_t v, std::string_view what) {
    if (v != 0) violate(offset, std::string(what) + " is " + std::to_string(v) + ", not 0");
  }

  // Length byte, text, zero byte, zero padding.
  CountedText check_counted(std::uint64_t offset, const std::uint8_t* field, std::size_t size,
                            const std::string& what) {
    CountedText ct = read_counted(field, size);
    // The field also holds the length byte and the closing zero byte, so a 16-byte field takes a
    // text of at most 14. Returning here also keeps the index below inside the field.
    if (ct.length > size - 2) {
      violate(offset, what + ": length byte " + std::to_string(ct.length) +
                          " leaves no room for the text and its zero byte in the " + std::to_string(size) +
                          "-byte field");
      return ct;
    }
    // With length 5 the text fills bytes 1 to 5, the zero byte is at 6 and the padding starts at
    // 7.
    std::size_t end = 1 + ct.length;
    if (field[end] != 0) {
      violate(offset + end, what + ": byte " + hex8(field[end]) + " after the " + std::to_string(ct.length) +
                                "-character text is not its zero byte");
      return ct;
    }
    // Only the first wrong padding byte is reported, with its own offset.
    for (std::size_t i = end + 1; i < size; ++i) {
      if (field[i] != 0) {
        violate(offset + i, what + ": padding byte " + hex8(field[i]) + " at " + offset_text(offset + i) +
                                " is not zero");
        break;
      }
    }
    return ct;
  }

  // Checks the header, then each bag, then how the bags go together, and last whether the file
  // ends where the bags do.
  void walk() {
    if (size_ < hvr::kFileHeaderSize) {
      violate(0, size_ == 0 ? std::string("file header: the file is empty")
                            : "file header: the file ends at " + offset_text(size_) +
                                  ", inside the 32-byte file header");
      return;
    }
    std::uint8_t hdr[hvr::kFileHeaderSize];
    read(0, hdr, sizeof hdr);
    // The listener sees the raw record before the checks, so even a header with wrong values is
    // shown.
    listener_.file_header(hdr);
    namespace fh = hvr::file_header;
    std::string_view sig(reinterpret_cast<const char*>(hdr + fh::kSignature), 4);
    // A wrong signature or version is noted, but the walk goes on and reads the rest by the same
    // layout.
    if (sig != hvr::kFileSignature) violate(fh::kSignature, "signature is " + c_quote(sig) + ", not \"BAGF\"");
    std::uint32_t version = get_u32le(hdr + fh::kVersion);
    if (version != hvr::kFileVersion) violate(fh::kVersion, "version is " + std::to_string(version) + ", not 2");
    std::uint32_t bag_count = get_u32le(hdr + fh::kBagCount);
    if (bag_count > 2) {
      violate(fh::kBagCount, "bagCount is " + std::to_string(bag_count) + "; a file holds at most 2 bags");
    }
    check_zero(fh::kReserved, hdr + fh::kReserved, fh::kReservedSize, "file header reserved");

    std::uint64_t pos = hvr::kFileHeaderSize;
    std::vector<BagSummary> bags;
    // Trusts bagCount only as an upper limit. Every bag moves pos forward by at least its header,
    // so a huge count still ends with the file.
    for (std::uint64_t index = 1; index <= bag_count; ++index) {
      // The bags so far were whole, so the fault lies with bagCount and the violation points
      // there. At index 2 one bag was read, hence the singular.
      if (pos == size_) {
        violate(fh::kBagCount, "bagCount is " + std::to_string(bag_count) + ", but the file ends after " +
                                   std::to_string(index - 1) + (index == 2 ? " bag" : " bags") + ", at " +
                                   offset_text(pos));
        return;
      }
      BagSummary summary;
      std::uint64_t next = 0;
      bool go_on = walk_bag(index, pos, index == bag_count, summary, next);
      // Called even when the bag's header was cut short, so a listener must cope with an end that
      // had no beginning.
      listener_.bag_end();
      // The combination check looks at two bags only, so further ones are not stored.
      if (bags.size() < 2) bags.push_back(summary);
      // After any other stop the last summary may be only half filled, so the bags are not
      // compared.
      if (!go_on) {
        // A provisional bag ends the walk with the file; the bag before it counts.
        if (report_.provisional) check_combination(bags);
        return;
      }
      pos = next;
    }
    check_combination(bags);
    // Here pos is not past the end of the file, as walk_bag() returns true only for a bag that
    // ends inside it. With bagCount 0 it is still 32, right after the header.
    if (pos < size_) {
      violate(pos, bytes_follow(size_ - pos) +
                       (bag_count == 0 ? " the file header, which says there are no bags" : " the last bag") +
                       "; the file should end at " + offset_text(pos));
    }
  }

  // Returns false when the walk cannot go on past this bag.
  bool walk_bag(std::uint64_t index, std::uint64_t pos, bool last, BagSummary& summary, std::uint64_t& next) {
    namespace bh = hvr::bag_header;
    const std::string bag = "bag " + std::to_string(index);
    if (!fits(pos, hvr::kBagHeaderSize)) {
      cut_short(pos, bag + " header", hvr::kBagHeaderSize);
      return false;
    }
    // Read whole only after the fit check, so a short file gives a violation and not a read error.
    std::uint8_t rec[hvr::kBagHeaderSize];
    read(pos, rec, sizeof rec);
    listener_.bag(index, pos, rec);
    summary.offset = pos;

    std::uint32_t type = get_u32le(rec + bh::kBagType);
    summary.type = type;
    bool zut = type == hvr::BAG_TYPE_ZUT;
    bool smp = type == hvr::BAG_TYPE_SMP;
    // The walk can still step over such a bag by its payloadSize, so this alone does not stop it.
    if (!zut && !smp) {
      violate(pos + bh::kBagType,
              bag + " bagType is " + std::to_string(type) + "; the bag types are 1 (SMP) and 2 (ZUT)");
    }
    check_u32_zero(pos + bh::kReserved1, get_u32le(rec + bh::kReserved1), bag + " reserved1");
    std::uint32_t payload_size = get_u32le(rec + bh::kPayloadSize);

    CountedText name = check_counted(pos + bh::kName, rec + bh::kName, bh::kNameSize, bag + " name");
    if (zut || smp) {
      std::string_view want = zut ? hvr::kZutBagName : hvr::kSmpBagName;
      // Both text and length must agree, as a length byte that does not match the text would
      // otherwise pass unnoticed here.
      if (name.text != want || name.length != want.size()) {
        violate(pos + bh::kName, bag + " name is " + c_quote(name.text) + ", not " + c_quote(want) + " for " +
                                     (zut ? "a ZUT" : "an SMP") + " bag");
      }
    }
    CountedText desc =
        check_counted(pos + bh::kDescription, rec + bh::kDescription, bh::kDescriptionSize, bag + " description");
    // Stays empty for an unknown type or description. Later checks that depend on the description
    // then skip themselves, so one wrong text is not reported several times.
    std::string_view known_desc;
    if (zut || smp) {
      // The "MT safe" text is valid for both bag types; the other descriptions belong to one type
      // each.
      std::array<std::string_view, 3> zut_descs{hvr::kDescMtSafe, hvr::kDescFunnel, hvr::kDescZutInfo};
      std::array<std::string_view, 2> smp_descs{hvr::kDescMtSafe, hvr::kDescNoFunnel};
      auto matches = [&](std::string_view d) { return desc.text == d && desc.length == d.size(); };
      // known_desc views the constant, which outlives the record buffer.
      const std::string_view* found = zut ? std::find_if(zut_descs.begin(), zut_descs.end(), matches)
                                          : std::find_if(smp_descs.begin(), smp_descs.end(), matches);
      const std::string_view* none = zut ? zut_descs.end() : smp_descs.end();
      if (found != none) {
        known_desc = *found;
      } else {
        violate(pos + bh::kDescription, bag + " description " + c_quote(desc.text) + " is not one of " +
                                            (zut ? "a ZUT" : "an SMP") + " bag");
      }
    }
    summary.description = known_desc;
    check_zero(pos + bh::kReserved2, rec + bh::kReserved2, bh::kReserved2Size, bag + " reserved2");

    std::uint64_t payload = pos + hvr::kBagHeaderSize;
    // Computed in 64 bits from a 32-bit payloadSize. It may lie past the end of the file, which is
    // tested before anything relies on it.
    std::uint64_t bag_end = payload + payload_size;
    if (!zut && !smp) {
      // An unknown payload is skipped whole.
      if (bag_end > size_) {
        violate(pos + bh::kPayloadSize, bag + " payloadSize " + std::to_string(payload_size) +
                                            " runs past the end of the file at " + offset_text(size_));
        return false;
      }
      // Only the size is known about this payload, so its content is neither checked nor shown.
      next = bag_end;
      return true;
    }

    std::size_t rec_size = zut ? hvr::kThreadingInfoSize : hvr::kSmpInfoSize;
    std::string_view rec_name = zut ? "ThreadingInfo" : "SmpInfo";
    if (!fits(payload, rec_size)) {
      cut_short(payload, bag + " " + std::string(rec_name), rec_size);
      return false;
    }
    // Shared by both record types, so kThreadingInfoSize must not exceed kSmpInfoSize.
    std::uint8_t info[hvr::kSmpInfoSize];
    read(payload, info, rec_size);
    std::uint32_t api_count = 0;
    std::uint32_t api_bytes = 0;
    // The file offsets of apiCount and apiBytes, which differ between the records. They let the
    // list checks below serve both types.
    std::uint64_t count_field = 0;
    std::uint64_t bytes_field = 0;
    bool wants_list = false;
    bool provisional = false;
    if (zut) {
      namespace ti = hvr::threading_info;
      listener_.threading_info(payload, info);
      std::uint32_t flags = get_u32le(info + ti::kFlags);
      api_count = get_u32le(info + ti::kApiCount);
      api_bytes = get_u32le(info + ti::kApiBytes);
      count_field = payload + ti::kApiCount;
      bytes_field = payload + ti::kApiBytes;
      summary.has_flags = true;
      summary.flags = flags;
      // Only the last bag can be provisional, because its list is taken to run to the end of the
      // file. All conditions must hold together; a single nonzero byte in the record makes it an
      // ordinary bag with ordinary checks.
      provisional = last && known_desc == hvr::kDescFunnel && payload_size == 0 &&
                    std::all_of(info, info + rec_size, [](std::uint8_t b) { return b == 0; });
      if (provisional) {
        violate(pos + bh::kPayloadSize, bag +
                                            ": provisional file: payloadSize is 0 and the ThreadingInfo is zero; "
                                            "the run that wrote it stopped before it rewrote the bag with the "
                                            "list's counts");
      } else {
        check_flags(payload + ti::kFlags, flags, known_desc, bag);
        check_u32_zero(payload + ti::kReserved, get_u32le(info + ti::kReserved), bag + " ThreadingInfo reserved");
        // The flag alone decides whether a list belongs here; apiBytes is then checked against it.
        wants_list = (flags & hvr::TF_FUNNEL_LISTED) != 0;
      }
    } else {
      namespace si = hvr::smp_info;
      listener_.smp_info(payload, info);
      std::string_view sig(reinterpret_cast<const char*>(info + si::kSignature), 4);
      if (sig != hvr::kSmpSignature) {
        violate(payload + si::kSignature, bag + " SmpInfo signature is " + c_quote(sig) + ", not \"SMPD\"");
      }
      std::uint32_t version = get_u32le(info + si::kVersion);
      if (version != hvr::kSmpVersion) {
        violate(payload + si::kVersion, bag + " SmpInfo version is " + std::to_string(version) + ", not 1");
      }
      std::uint32_t mode = get_u32le(info + si::kMode);
      api_count = get_u32le(info + si::kApiCount);
      api_bytes = get_u32le(info + si::kApiBytes);
      count_field = payload + si::kApiCount;
      bytes_field = payload + si::kApiBytes;
      check_zero(payload + si::kReserved, info + si::kReserved, si::kReservedSize, bag + " SmpInfo reserved");
      // Signature and version are left out of the test, since they are checked above in either
      // case. Mode 0 is also a normal mode, so it needs the zero sizes beside it to mean
      // provisional.
      provisional = last && known_desc == hvr::kDescNoFunnel && payload_size == 0 && mode == 0 &&
                    api_count == 0 && api_bytes == 0;
      if (provisional) {
        violate(pos + bh::kPayloadSize,
                bag + ": provisional file: payloadSize is 0 and the SmpInfo's mode, apiCount and apiBytes are 0; "
                      "the run that wrote it stopped before it rewrote the bag with the list's counts");
      } else if (mode > hvr::SMP_NOFUNNEL_ALL) {
        violate(payload + si::kMode, bag + " SmpInfo mode is " + std::to_string(mode) +
                                         "; the modes are 0 (NOFUNNEL_LIST) and 1 (NOFUNNEL_ALL)");
      } else {
        // Each mode has one description: mode 1 takes the MT safe text and mode 0 the one for a
        // list.
        std::string_view want_desc = mode == hvr::SMP_NOFUNNEL_ALL ? hvr::kDescMtSafe : hvr::kDescNoFunnel;
        if (!known_desc.empty() && known_desc != want_desc) {
          violate(payload + si::kMode, bag + " SmpInfo mode " + std::to_string(mode) +
                                           " does not go with the description " + c_quote(known_desc));
        }
        // An unknown mode leaves this false, so any apiCount or apiBytes it carries is reported
        // below.
        wants_list = mode == hvr::SMP_NOFUNNEL_LIST;
      }
    }

    if (provisional) {
      report_.provisional = true;
      // The normal size checks are skipped, as the zero counts of such a bag say nothing about its
      // list.
      walk_provisional_list(payload + rec_size);
      next = size_;
      // The list has used up the rest of the file, so no bag can follow.
      return false;
    }

    // [list-rule] A list follows exactly when the payload says so, and holds at
    // least its closing zero byte; then payloadSize covers it.
    if (wants_list && api_bytes == 0) {
      violate(bytes_field, bag + " apiBytes is 0, but a list follows this " + std::string(rec_name) +
                               " and holds at least its closing zero byte");
    } else if (!wants_list && (api_bytes != 0 || api_count != 0)) {
      // Points at apiBytes when that is not 0, else at apiCount, so the offset always leads to a
      // nonzero field.
      violate(api_bytes != 0 ? bytes_field : count_field,
              bag + " apiCount " + std::to_string(api_count) + " and apiBytes " + std::to_string(api_bytes) +
                  " must be 0: no list follows this " + std::string(rec_name));
    }
    // Widened before the sum, so an apiBytes near the 32-bit limit cannot wrap around and match by
    // accident.
    std::uint64_t want_size = rec_size + static_cast<std::uint64_t>(api_bytes);
    if (payload_size != want_size) {
      violate(pos + bh::kPayloadSize, bag + " payloadSize is " + std::to_string(payload_size) + ", but the " +
                                          std::string(rec_name) + " (" + std::to_string(rec_size) +
                                          " bytes) and apiBytes " + std::to_string(api_bytes) + " make " +
                                          std::to_string(want_size));
    }
    bool past_end = bag_end > size_;
    if (past_end) {
      violate(pos + bh::kPayloadSize, bag + " payloadSize " + std::to_string(payload_size) + " makes the bag end at " +
                                          offset_text(bag_end) + ", past the end of the file at " +
                                          offset_text(size_));
    }
    // Depends on apiBytes and not on wants_list, so bytes that the record claims are shown even
    // where no list belongs.
    if (api_bytes != 0) walk_list(payload + rec_size, bag_end, api_count, api_bytes, count_field, bytes_field, bag);
    next = bag_end;
    // A bag that ends past the file leaves no place for the next one to start.
    return !past_end;
  }

  void check_flags(std::uint64_t offset, std::uint32_t flags, std::string_view desc, const std::string& bag) {
    // Returns early, because with unknown bits no combination could match and a second message
    // would add nothing.
    if ((flags & ~hvr::kKnownFlags) != 0) {
      violate(offset, bag + " flags " + hex32(flags) + " hold unknown bits " + hex32(flags & ~hvr::kKnownFlags));
      return;
    }
    // The flags that each description of a ZUT bag is written with.
    std::vector<std::uint32_t> allowed;
    if (desc == hvr::kDescMtSafe) {
      allowed = {hvr::TF_MT_SAFE, hvr::TF_MT_SAFE | hvr::TF_PREEMPTIBLE};
    } else if (desc == hvr::kDescFunnel) {
      allowed = {hvr::TF_FUNNEL_LISTED, hvr::TF_FUNNEL_LISTED | hvr::TF_PREEMPTIBLE,
                 hvr::TF_FUNNEL_LISTED | hvr::TF_MT_UNSAFE};
    } else if (desc == hvr::kDescZutInfo) {
      allowed = {hvr::TF_PREEMPTIBLE, hvr::TF_MT_UNSAFE};
    } else {
      // No known description, so there is nothing to compare the flags with; the description
      // itself was reported before.
      return;
    }
    if (std::find(allowed.begin(), allowed.end(), flags) == allowed.end()) {
      std::string list;
      for (std::size_t i = 0; i < allowed.size(); ++i) {
        // Joins with commas and a final "or": two values read "0x2 or 0x8", three read like "a, b
        // or c".
        list += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + hex32(allowed[i]);
      }
      violate(offset, bag + " flags " + hex32(flags) + " (" + flag_names(flags) +
                          ") do not go with the description " + c_quote(desc) + ", which takes " + list);
    }
  }

  // The two bags that a file can hold: the ZUT bag "ZUT QEV Info" first, then
  // the SMP bag; before an SMP bag of mode 1 the ZUT bag only says PREEMPTIBLE.
  void check_combination(const std::vector<BagSummary>& bags) {
    // A lone bag has no partner to clash with.
    if (bags.size() < 2) return;
    const BagSummary& first = bags[0];
    const BagSummary& second = bags[1];
    bool first_zut = first.type == hvr::BAG_TYPE_ZUT;
    bool first_smp = first.type == hvr::BAG_TYPE_SMP;
    if (first_smp) {
      violate(second.offset, "bag 2 follows the SMP bag, which is always the last bag");
      return;
    }
    if (second.type == hvr::BAG_TYPE_ZUT) {
      violate(second.offset, "bag 2 is a second ZUT bag; the bag after the ZUT bag is the SMP bag");
      return;
    }
    // An unknown type was already reported at its bagType, so the pair is not judged further.
    if (!first_zut || second.type != hvr::BAG_TYPE_SMP) return;
    if (!first.description.empty() && first.description != hvr::kDescZutInfo) {
      violate(first.offset + hvr::bag_header::kDescription,
              "bag 1 description " + c_quote(first.description) +
                  " does not go with an SMP bag after it; that ZUT bag says \"ZUT QEV Info\"");
    }
    // The MT safe description on the SMP bag stands for mode 1 here, since each mode has its own
    // description. Other flag values of the ZUT bag are left to check_flags().
    if (second.description == hvr::kDescMtSafe && first.has_flags && first.flags == hvr::TF_MT_UNSAFE) {
      violate(first.offset + hvr::kBagHeaderSize + hvr::threading_info::kFlags,
              "bag 1 flags 0x8 (MT_UNSAFE) do not go with the SMP bag of mode 1 after it, which takes 0x2");
    }
  }

  struct NameScan {
    NameInfo info;
    std::uint64_t end;  // offset of its zero byte, or of the end of the scan
  };

  // Finds the end of one name, classifies its bytes and reports what breaks the name rules. The
  // name is given to the listener whatever is found, so violations here never hide it.
  NameScan scan_name(std::uint64_t index, std::uint64_t from, std::uint64_t end) {
    std::uint64_t zero = window_.find_zero(from, end);
    // Terminated is true when the zero byte lies before end. Plain starts as true only for a name
    // with bytes, so an empty one gets quoted.
    NameInfo info{index, from, zero - from, zero < end, zero > from};
    std::uint64_t first_bad = 0;
    std::uint8_t bad = 0;
    // The zero search may have moved the window past the start of the name. The first at() then
    // moves it back to from, so a name that straddled two windows is held whole if it fits in one.
    for (std::uint64_t q = from; q < zero; ++q) {
      std::uint8_t b = window_.at(q);
      // Plain means printable ASCII without the space (0x20), the quote or the backslash, so it
      // can be shown as it is.
      if (b < 0x21 || b > 0x7e || b == '"' || b == '\\') info.plain = false;
      // Keeps only the first separator. Zero can serve as "none yet" because no zero byte occurs
      // before the end of the name.
      if (bad == 0 && (b == ',' || b == '\r' || b == '\n')) {
        bad = b;
        first_bad = q;
      }
    }
    // Asked for after the loop, when the window has settled. The pointer is null for a name longer
    // than the window, and the listener then reads the bytes again itself.
    info.bytes = window_.held(from, info.length);
    std::string name = "name " + std::to_string(index);
    if (info.length > 254) {
      violate(from, name + " at " + offset_text(from) + " is " + std::to_string(info.length) +
                        " bytes long; a name holds at most 254");
    }
    // This does not move the window when info.bytes is set, because the name's first byte is then
    // held; the pointer stays good for the listener.
    if (info.length > 0 && window_.at(from) == '#') {
      violate(from, name + " at " + offset_text(from) + " begins with \"#\", which marks a comment line");
    }
    if (bad != 0) {
      violate(first_bad, name + " holds the byte " + hex8(bad) + " at " + offset_text(first_bad) +
                             (bad == ',' ? ", a comma, which ends a name" : ", a line end, which ends a name"));
    }
    return {info, zero};
  }

  // [list-in-bag] The list is read only inside its own bag (bag_end, as
  // payloadSize says) and the file: bags never overlap, so no byte is shown
  // in two lists and the output stays proportional to the file.
  void walk_list(std::uint64_t start, std::uint64_t bag_end, std::uint32_t api_count, std::uint32_t api_bytes,
                 std::uint64_t count_field, std::uint64_t bytes_field, const std::string& bag) {
    // Every path below ends with exactly one list_end(), unless a read error is thrown.
    listener_.list_begin(start, false);
    std::uint64_t declared_end = start + api_bytes;
    // The nearest of three limits counts. The max is needed because a payloadSize smaller than the
    // info record puts bag_end before start; the list is then treated as empty.
    std::uint64_t end = std::max(start, std::min({declared_end, bag_end, size_}));
    if (declared_end > size_) {
      violate(bytes_field, bag + " apiBytes " + std::to_string(api_bytes) + " make the list at " +
                               offset_text(start) + " end at " + offset_text(declared_end) +
                               ", past the end of the file at " + offset_text(size_));
    }
    std::uint64_t q = start;
    std::uint64_t names = 0;
    // The count and not an empty name ends this loop, so a zero byte found too early is taken as a
    // name of length 0. With apiCount 2, the six bytes "AB", 0, "C", 0, 0 give two names and leave
    // the last zero for the check after the loop.
    while (names < api_count) {
      if (q >= end) {
        // When another limit cut the list short, the wrong payloadSize or apiBytes was reported
        // already, so a complaint about apiCount would only repeat it.
        if (end == declared_end) {
          violate(count_field, bag + " apiCount is " + std::to_string(api_count) + ", but the " +
                                   std::to_string(api_bytes) + " bytes of the list hold only " +
                                   std::to_string(names) + (names == 1 ? " name" : " names"));
        }
        listener_.list_end(-1, names);
        return;
      }
      NameScan scan = scan_name(names + 1, q, end);
      // Must come before the next scan, which may move the window that info.bytes leads into.
      listener_.name(scan.info);
      ++names;
      if (!scan.info.terminated) {
        if (end == declared_end) {
          violate(q, "name " + std::to_string(names) + " at " + offset_text(q) +
                         " has no zero byte before the end of the list at " + offset_text(end));
        }
        listener_.list_end(-1, names);
        return;
      }
      // Steps over the name's own zero byte.
      q = scan.end + 1;
    }
    // All the counted names are there, but they used up the bytes and left none for the closing
    // zero.
    if (q >= end) {
      if (end == declared_end) {
        violate(count_field, bag + " apiCount is " + std::to_string(api_count) + ", but the " +
                                 std::to_string(api_bytes) + " bytes of the list end right after name " +
                                 std::to_string(names) + ", with no closing zero byte");
      }
      listener_.list_end(-1, names);
      return;
    }
    std::uint8_t b = window_.at(q);
    // Either apiCount is too low or the list is damaged. The rest of the list is not read as
    // names, since the count gives no ground for it.
    if (b != 0) {
      violate(q, "after " + std::to_string(names) + (names == 1 ? " name" : " names") + " (apiCount) the byte at " +
                     offset_text(q) + " is " + hex8(b) + ", not the list's closing zero byte");
      listener_.list_end(-1, names);
      return;
    }
    listener_.list_end(static_cast<std::int64_t>(q), names);
    // Bytes past the end of the file were reported with apiBytes already.
    if (q + 1 < end) {
      // Here q is the closing zero, so with q at 100 and end at 104 three bytes follow, and the
      // violation points at 101.
      violate(q + 1, bytes_follow(end - q - 1) + " the list's closing zero byte at " + offset_text(q) +
                         " within its apiBytes " + std::to_string(api_bytes));
    }
  }

  // A provisional list has no counts: its names run to the end of the file,
  // whose last byte is the closing zero byte.
  void walk_provisional_list(std::uint64_t start) {
    listener_.list_begin(start, true);
    std::uint64_t q = start;
    std::uint64_t names = 0;
    while (q < size_) {
      // Only a zero in the very last byte of the file closes the list; a zero anywhere earlier
      // ends a name, which may be empty.
      if (q == size_ - 1 && window_.at(q) == 0) {
        listener_.list_end(static_cast<std::int64_t>(q), names);
        return;
      }
      NameScan scan = scan_name(names + 1, q, size_);
      listener_.name(scan.info);
      ++names;
      // An unterminated name has reached the end of the file, so there is nothing left to scan.
      if (!scan.info.terminated) break;
      q = scan.end + 1;
    }
    // Reached by an empty list area, by a name without its zero byte, or when the last name's zero
    // byte is also the last byte of the file. The sequence "AB", 0 ends here, while "AB", 0, 0 is
    // closed properly.
    violate(size_, "the list at " + offset_text(start) + " ends with the file, before its closing zero byte");
    listener_.list_end(-1, names);
  }

  const Source& source_;
  Listener& listener_;
  std::uint64_t size_;
  Window window_;
  Report report_;
};

}  // namespace

// Source and listener are used by reference and only during this call. Problems in the file and
// read errors come back in the report, while other exceptions from a listener pass through to the
// caller.
Report check(const Source& source, Listener& listener) {
  Walker walker(source, listener);
  return walker.run();
}

}  // namespace hvrdump
