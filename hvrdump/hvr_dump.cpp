/*
 * Renders a file as text lines or as one JSON document while the check of that file is still
 * running. A template function builds an output buffer and a listener on top of it, lets check()
 * call the listener back for each record in file order, and then passes the resulting report to
 * finish() for the closing lines. The listeners keep hardly any data: a record is formatted
 * straight into the shared buffer, which goes to the sink whenever it has grown large enough.
 * Names may be longer than the reader's window, so they are written in chunks. When a read fails,
 * the exception passes through the listener on its way back to check(), and finish() still
 * completes the output.
 */
#include "hvr_dump.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "hvr_format.hpp"
#include "hvr_text.hpp"

namespace hvrdump {

// After a failed write all later text is dropped, so the stream never gets text that follows a
// gap.
void FileSink::write(std::string_view text) {
  if (error_ != 0 || text.empty()) return;
  // EIO stands in when fwrite falls short but errno is 0, because a zero error_ means success and
  // would let later writes go on.
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = errno != 0 ? errno : EIO;
}

namespace {

using hvr::get_u32le;

// A threshold, not a cap: the piece that crosses it is sent together with everything before it.
constexpr std::size_t kFlushAt = 32768;

std::string num(std::uint64_t v) { return std::to_string(v); }

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

std::string_view as_text(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// Collects text in one string between the listener and the sink. The listeners append through
// buf() and call maybe_flush() after each piece that can repeat many times, which keeps memory
// bounded for long lists.
class Output {
 public:
  explicit Output(Sink& sink) : sink_(sink) {}
  std::string& buf() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= kFlushAt) flush();
  }
  // Clears the same string object instead of replacing it, so a reference taken from buf() before
  // a flush can still be appended to afterwards.
  void flush() {
    sink_.write(buf_);
    buf_.clear();
  }

 private:
  Sink& sink_;
  std::string buf_;
};

// Hands the bytes of a name to f: at once when the reader still holds them,
// else read back in chunks.
template <typename F>
void for_each_chunk(const Source& source, const NameInfo& info, F f) {
  if (info.length == 0) return;
  // The pointer leads into the reader's window, so it must be used before the reader scans the
  // next name.
  if (info.bytes != nullptr) {
    f(info.bytes, static_cast<std::size_t>(info.length));
    return;
  }
  std::uint64_t offset = info.offset;
  std::uint64_t length = info.length;
  std::array<std::uint8_t, 4096> chunk;
  while (length > 0) {
    // The last chunk takes what is left: a name of 10000 bytes is read as 4096, 4096 and 1808.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    // Thrown from inside a listener callback, this unwinds through the walk and ends up as the
    // report's read_error.
    if (int err = source.read(offset, chunk.data(), n); err != 0) throw ReadError{err};
    f(chunk.data(), n);
    offset += n;
    length -= n;
  }
}

// ---------------------------------------------------------------- text

// Each line: the offset in decimal and in hex, then the field and its value.
class TextListener final : public Listener {
 public:
  // Keeps references to the source and the buffer, so both must outlive the listener; the file
  // name is copied.
  TextListener(const Source& source, std::string_view file_name, Output& out)
      : source_(source), file_(file_name), out_(out) {}

  void begin() { out_.buf() += file_ + ": " + num(source_.size()) + " bytes\n"; }

  void file_header(const std::uint8_t* rec) override {
    namespace fh = hvr::file_header;
    heading(0, "file header");
    field(fh::kSignature, "signature", c_quote(as_text(rec + fh::kSignature, 4)));
    field(fh::kVersion, "version", num(get_u32le(rec + fh::kVersion)));
    field(fh::kBagCount, "bagCount", num(get_u32le(rec + fh::kBagCount)));
    field(fh::kReserved, "reserved", bytes(rec + fh::kReserved, fh::kReservedSize));
  }

  // Must come before the records inside the bag, because it sets the label that their headings
  // start with.
  void bag(std::uint64_t index, std::uint64_t offset, const std::uint8_t* rec) override {
    namespace bh = hvr::bag_header;
    bag_ = "bag " + num(index);
    std::uint32_t type = get_u32le(rec + bh::kBagType);
    heading(offset, bag_ + ": " + std::string(bag_type_name(type)) + " bag header");
    field(offset + bh::kBagType, "bagType", num(type) + " (" + std::string(bag_type_name(type)) + ")");
    field(offset + bh::kReserved1, "reserved1", num(get_u32le(rec + bh::kReserved1)));
    field(offset + bh::kPayloadSize, "payloadSize", num(get_u32le(rec + bh::kPayloadSize)));
    field(offset + bh::kName, "name", text(rec + bh::kName, bh::kNameSize));
    field(offset + bh::kDescription, "description", text(rec + bh::kDescription, bh::kDescriptionSize));
    field(offset + bh::kReserved2, "reserved2", bytes(rec + bh::kReserved2, bh::kReserved2Size));
  }

  void threading_info(std::uint64_t offset, const std::uint8_t* rec) override {
    namespace ti = hvr::threading_info;
    heading(offset, bag_ + ": ThreadingInfo");
    std::uint32_t flags = get_u32le(rec + ti::kFlags);
    // Ten characters and the terminator are needed for "0x" and eight digits, so 16 bytes suffice.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIx32, flags);
    field(offset + ti::kFlags, "flags", std::string(hex) + " (" + flag_names(flags) + ")");
    field(offset + ti::kApiCount, "apiCount", num(get_u32le(rec + ti::kApiCount)));
    field(offset + ti::kApiBytes, "apiBytes", num(get_u32le(rec + ti::kApiBytes)));
    field(offset + ti::kReserved, "reserved", num(get_u32le(rec + ti::kReserved)));
  }

  void smp_info(std::uint64_t offset, const std::uint8_t* rec) override {
    namespace si = hvr::smp_info;
    heading(offset, bag_ + ": SmpInfo");
    std::uint32_t mode = get_u32le(rec + si::kMode);
    field(offset + si::kSignature, "signature", c_quote(as_text(rec + si::kSignature, 4)));
    field(offset + si::kVersion, "version", num(get_u32le(rec + si::kVersion)));
    field(offset + si::kMode, "mode", num(mode) + " (" + std::string(mode_name(mode)) + ")");
    field(offset + si::kApiCount, "apiCount", num(get_u32le(rec + si::kApiCount)));
    field(offset + si::kApiBytes, "apiBytes", num(get_u32le(rec + si::kApiBytes)));
    field(offset + si::kReserved, "reserved", bytes(rec + si::kReserved, si::kReservedSize));
  }

  // Prints only a heading; the names and the end line follow through name() and list_end().
  void list_begin(std::uint64_t offset, bool provisional) override {
    heading(offset, bag_ + (provisional ? ": ApiNameList (provisional: to the end of the file)" : ": ApiNameList"));
  }

  // Writes a plain name bare and any other name quoted and escaped, so an empty name shows as ""
  // and a name with a space stays distinct from the layout around it.
  void name(const NameInfo& info) override {
    std::string& b = out_.buf();
    prefix(info.offset, 1);
    pad("name " + num(info.index));
    try {
      if (info.plain) {
        for_each_chunk(source_, info, [&](const std::uint8_t* p, std::size_t n) {
          b.append(reinterpret_cast<const char*>(p), n);
          out_.maybe_flush();
        });
      } else {
        // One escaper takes all chunks of the name in order, so a chunk border does not start a
        // new escaping run.
        CEscaper escaper;
        b += '"';
        for_each_chunk(source_, info, [&](const std::uint8_t* p, std::size_t n) {
          escaper.append(b, p, n);
          out_.maybe_flush();
        });
        b += '"';
      }
    } catch (...) {
      // A read error ends the walk here: the lines of the verdict follow.
      b += " (not read to the end)\n";
      // Rethrown so that the walk stops and the error reaches the report.
      throw;
    }
    if (!info.terminated) b += " (no zero byte)";
    b += '\n';
    out_.maybe_flush();
  }

  // A closing offset below 0 means that no closing zero byte was found, so the line is printed
  // without an offset.
  void list_end(std::int64_t closing, std::uint64_t names) override {
    std::string count = num(names) + (names == 1 ? " name" : " names");
    if (closing >= 0) {
      field(static_cast<std::uint64_t>(closing), "end", "closing zero byte, after " + count);
    } else {
      // The 20 spaces below stand for the offset columns: 7 decimal digits, a space, "0x" with 6
      // hex digits, 2 spaces and the indent of 2. They line up for offsets up to 9999999.
      std::string& b = out_.buf();
      // No offset: the list ends without the byte.
      b.append(20, ' ');
      pad("end");
      b += "no closing zero byte, after " + count + "\n";
    }
  }

  // A text bag has no closing mark, so there is nothing to do here.
  void bag_end() override {}

  // Prints the kept violations and then one verdict line.
  void finish(const Report& report) {
    std::string& b = out_.buf();
    for (const Violation& v : report.violations) {
      char where[64];
      std::snprintf(where, sizeof where, "offset %" PRIu64 " (0x%" PRIx64 "): ", v.offset, v.offset);
      b += file_ + ": " + where + v.message + "\n";
      out_.maybe_flush();
    }
    // The report counts every violation but keeps a limited number. With 150 counted and 100 kept,
    // this line would say 50 more.
    if (report.violation_count > report.violations.size()) {
      b += file_ + ": and " + num(report.violation_count - report.violations.size()) + " more violations\n";
    }
    std::string count = num(report.violation_count) + (report.violation_count == 1 ? " violation" : " violations");
    // The order matters: a read error leaves the file partly unchecked, so it outranks the other
    // verdicts, and a provisional file gets its own wording before the general one.
    if (report.read_error != 0) {
      b += file_ + ": not checked to the end: " + error_text(report.read_error) + "\n";
    } else if (report.provisional) {
      b += file_ + ": not valid: provisional file, " + count + "\n";
    } else if (report.valid()) {
      b += file_ + ": valid\n";
    } else {
      b += file_ + ": not valid: " + count + "\n";
    }
  }

 private:
  // Widths are minimums, so a large offset shifts its line to the right but is never cut off.
  void prefix(std::uint64_t offset, int depth) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%7" PRIu64 " 0x%06" PRIx64 "  ", offset, offset);
    out_.buf() += buf;
    out_.buf().append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  // Fills the label up to 12 columns, but always leaves one space: "version" gets 5 spaces, and a
  // label of 12 or more characters gets 1.
  void pad(std::string_view label) {
    std::string& b = out_.buf();
    b += label;
    b.append(label.size() < 12 ? 12 - label.size() : 1, ' ');
  }
  void heading(std::uint64_t offset, std::string_view title) {
    prefix(offset, 0);
    out_.buf() += title;
    out_.buf() += '\n';
  }
  // Flushes after each line, which bounds the buffer for the fixed records as well.
  void field(std::uint64_t offset, std::string_view label, const std::string& value) {
    prefix(offset, 1);
    pad(label);
    out_.buf() += value;
    out_.buf() += '\n';
    out_.maybe_flush();
  }
  // Shows the stored length next to the text, so a length byte that disagrees with the text stays
  // visible.
  static std::string text(const std::uint8_t* field, std::size_t size) {
    auto [length, t] = read_counted(field, size);
    return c_quote(t) + " (length " + num(length) + ")";
  }
  // Sums up an all-zero area in one word and lists every byte otherwise, since then the position
  // of the odd byte matters.
  static std::string bytes(const std::uint8_t* p, std::size_t n) {
    if (all_zero(p, n)) return "zero (" + num(n) + " bytes)";
    std::string out = "not zero:";
    for (std::size_t i = 0; i < n; ++i) {
      // Exactly enough for a space, two hex digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", p[i]);
      out += hex;
    }
    return out;
  }

  const Source& source_;
  std::string file_;
  Output& out_;
  // Label such as "bag 1", set by bag() and reused until the next bag.
  std::string bag_;
};

// ---------------------------------------------------------------- JSON

// One document; records are objects in file order, names are strings.
class JsonListener final : public Listener {
 public:
  JsonListener(const Source& source, std::string_view file_name, Output& out)
      : source_(source), file_(file_name), out_(out) {}

  // Opens the outer object, which finish() closes as its last act.
  void begin() {
    out_.buf() += "{\n  \"file\": " + json_quote(file_) + ",\n  \"size\": " + num(source_.size()) + ",\n";
  }

  void file_header(const std::uint8_t* rec) override {
    namespace fh = hvr::file_header;
    std::string& b = out_.buf();
    b += "  \"header\": {\"offset\": 0, \"signature\": " + json_quote(as_text(rec + fh::kSignature, 4)) +
         ", \"version\": " + num(get_u32le(rec + fh::kVersion)) +
         ", \"bagCount\": " + num(get_u32le(rec + fh::kBagCount)) +
         ", \"reservedZero\": " + boolean(all_zero(rec + fh::kReserved, fh::kReservedSize)) + "},\n";
    // The array opens right after the header, so each bag can simply be appended; finish() opens
    // it when no header was read.
    open_bags();
  }

  // Leaves the bag's object open on purpose: the info record and the list are appended to it as
  // further members, and bag_end() writes the brace.
  void bag(std::uint64_t index, std::uint64_t offset, const std::uint8_t* rec) override {
    namespace bh = hvr::bag_header;
    std::string& b = out_.buf();
    std::uint32_t type = get_u32le(rec + bh::kBagType);
    auto [name_length, name] = read_counted(rec + bh::kName, bh::kNameSize);
    auto [desc_length, desc] = read_counted(rec + bh::kDescription, bh::kDescriptionSize);
    // The comma goes before each bag but the first, since it is not known here whether another bag
    // follows.
    b += first_bag_ ? "\n" : ",\n";
    first_bag_ = false;
    b += "    {\"index\": " + num(index) + ", \"offset\": " + num(offset) + ", \"bagType\": " + num(type) +
         ", \"type\": " + json_quote(bag_type_name(type)) + ", \"reserved1\": " +
         num(get_u32le(rec + bh::kReserved1)) + ", \"payloadSize\": " + num(get_u32le(rec + bh::kPayloadSize)) +
         ",\n     \"name\": " + json_quote(name) + ", \"nameLength\": " + num(name_length) +
         ", \"description\": " + json_quote(desc) + ", \"descriptionLength\": " + num(desc_length) +
         ", \"reserved2Zero\": " + boolean(all_zero(rec + bh::kReserved2, bh::kReserved2Size));
    in_bag_ = true;
  }

  void threading_info(std::uint64_t offset, const std::uint8_t* rec) override {
    namespace ti = hvr::threading_info;
    std::uint32_t flags = get_u32le(rec + ti::kFlags);
    std::string names;
    // Tests the bits 0x1, 0x2, 0x4 and 0x8 one by one, so flags 0xa give the names of 0x2 and 0x8.
    // Higher bits appear only in the number.
    for (std::uint32_t bit = 1; bit <= hvr::TF_MT_UNSAFE; bit <<= 1) {
      if ((flags & bit) == 0) continue;
      names += (names.empty() ? "" : ", ") + json_quote(flag_names(bit));
    }
    out_.buf() += ",\n     \"threadingInfo\": {\"offset\": " + num(offset) + ", \"flags\": " + num(flags) +
                  ", \"flagNames\": [" + names + "], \"apiCount\": " + num(get_u32le(rec + ti::kApiCount)) +
                  ", \"apiBytes\": " + num(get_u32le(rec + ti::kApiBytes)) +
                  ", \"reserved\": " + num(get_u32le(rec + ti::kReserved)) + "}";
  }

  void smp_info(std::uint64_t offset, const std::uint8_t* rec) override {
    namespace si = hvr::smp_info;
    std::uint32_t mode = get_u32le(rec + si::kMode);
    out_.buf() += ",\n     \"smpInfo\": {\"offset\": " + num(offset) +
                  ", \"signature\": " + json_quote(as_text(rec + si::kSignature, 4)) +
                  ", \"version\": " + num(get_u32le(rec + si::kVersion)) + ", \"mode\": " + num(mode) +
                  ", \"modeName\": " + json_quote(mode_name(mode)) +
                  ", \"apiCount\": " + num(get_u32le(rec + si::kApiCount)) +
                  ", \"apiBytes\": " + num(get_u32le(rec + si::kApiBytes)) +
                  ", \"reservedZero\": " + boolean(all_zero(rec + si::kReserved, si::kReservedSize)) + "}";
  }

  // Opens an object and its names array; both stay open until list_end().
  void list_begin(std::uint64_t offset, bool provisional) override {
    out_.buf() += ",\n     \"apiNames\": {\"offset\": " + num(offset) +
                  ", \"provisional\": " + boolean(provisional) + ", \"names\": [";
    in_list_ = true;
    first_name_ = true;
  }

  void name(const NameInfo& info) override {
    std::string& b = out_.buf();
    b += first_name_ ? "\n       \"" : ",\n       \"";
    first_name_ = false;
    try {
      for_each_chunk(source_, info, [&](const std::uint8_t* p, std::size_t n) {
        // Appends to the buffer and flushes per chunk, so a huge name is never held whole.
        append_json_escaped(b, p, n);
        out_.maybe_flush();
      });
    } catch (...) {
      // Closes the string before the error travels on, so finish() can close the list and the bag
      // around it and the document stays well formed.
      b += '"';
      throw;
    }
    b += '"';
    out_.maybe_flush();
  }

  // Closes the array and then the object; closingOffset is null when the closing zero byte was not
  // found.
  void list_end(std::int64_t closing, std::uint64_t names) override {
    out_.buf() += (first_name_ ? "]" : "\n     ]") + std::string(", \"count\": ") + num(names) +
                  ", \"closingOffset\": " + (closing >= 0 ? num(static_cast<std::uint64_t>(closing)) : "null") +
                  "}";
    in_list_ = false;
  }

  // The walker also calls this for a bag whose header was cut short and never shown, so the brace
  // depends on in_bag_. That also makes a second call harmless.
  void bag_end() override {
    if (in_bag_) out_.buf() += "}";
    in_bag_ = false;
  }

  // Closes whatever the walk left open, from the inside out: list, bag, bags array. Then come the
  // violations and the verdict members.
  void finish(const Report& report) {
    std::string& b = out_.buf();
    // A read error can stop the walk inside any of these.
    if (in_list_) list_end(-1, 0);
    bag_end();
    // Without a file header neither the header member nor the bags array exists yet. Writing both
    // here gives a script the same members for every file.
    if (!bags_open_) {
      b += "  \"header\": null,\n";
      open_bags();
    }
    b += first_bag_ ? "],\n" : "\n  ],\n";
    b += "  \"violations\": [";
    bool first = true;
    for (const Violation& v : report.violations) {
      b += first ? "\n" : ",\n";
      first = false;
      b += "    {\"offset\": " + num(v.offset) + ", \"message\": " + json_quote(v.message) + "}";
      out_.maybe_flush();
    }
    // With no violations the array closes on the same line, which gives "[]".
    b += first ? "],\n" : "\n  ],\n";
    b += "  \"violationCount\": " + num(report.violation_count) + ",\n";
    b += "  \"provisional\": " + boolean(report.provisional) + ",\n";
    b += "  \"readError\": " + (report.read_error != 0 ? json_quote(error_text(report.read_error)) : "null") + ",\n";
    b += "  \"valid\": " + boolean(report.valid()) + "\n}\n";
  }

 private:
  static std::string boolean(bool v) { return v ? "true" : "false"; }
  void open_bags() {
    out_.buf() += "  \"bags\": [";
    bags_open_ = true;
  }

  const Source& source_;
  std::string file_;
  Output& out_;
  // These flags record which brackets are open and whether a comma is due, so that finish() can
  // complete the document from any point where the walk stopped.
  bool bags_open_ = false;
  bool first_bag_ = true;
  bool in_bag_ = false;
  bool in_list_ = false;
  bool first_name_ = true;
};

// L needs begin() and finish() besides the Listener callbacks; both are called on the concrete
// type here, not through the base class.
template <typename L>
Report run(const Source& source, std::string_view file_name, Sink& sink) {
  Output out(sink);
  L listener(source, file_name, out);
  listener.begin();
  Report report = check(source, listener);
  listener.finish(report);
  // Sends the rest that stayed below the flush threshold; without it a small file would give no
  // output at all.
  out.flush();
  return report;
}

}  // namespace

// Returns the report so that the caller can act on the verdict as well as show it.
Report dump(const Source& source, std::string_view file_name, Format format, Sink& sink) {
  return format == Format::kJson ? run<JsonListener>(source, file_name, sink)
                                 : run<TextListener>(source, file_name, sink);
}

}  // namespace hvrdump
