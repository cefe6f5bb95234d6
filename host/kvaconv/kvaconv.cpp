// kvaconv - converts text through KVA plug-ins.
//
//   kvaconv decode [options] NAME [FILE]   code page bytes to UTF-8 or UTF-16LE
//   kvaconv encode [options] NAME [FILE]   UTF-8 or UTF-16LE to code page bytes
//   kvaconv map    [options] NAME [FILE]   UTF-8 or UTF-16LE through a Unicode map
//   kvaconv list   [-d DIR]                the plug-ins in the folder
//
// Streams of any size in constant memory: the input is read in blocks of
// kva::kMaxChunk bytes and the output written in blocks. Output to a regular
// file goes to a temporary file beside it, renamed into place only on success.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "kva/host.hpp"
#include "kva/utf.hpp"

#ifndef KVA_BIN_TO_PLUGINS
#define KVA_BIN_TO_PLUGINS "../lib/kva"
#endif
#ifndef KVA_PLUGIN_DIR
#define KVA_PLUGIN_DIR "/usr/local/lib/kva"
#endif

namespace {

const char kUsage[] =
    "usage: kvaconv decode [-d DIR] [-f FORMAT] [-u POLICY] [-s SUB] [-o FILE] NAME [FILE]\n"
    "       kvaconv encode [-d DIR] [-f FORMAT] [-u POLICY] [-s SUB] [-o FILE] NAME [FILE]\n"
    "       kvaconv map [-d DIR] [-f FORMAT] [-o FILE] NAME [FILE]\n"
    "       kvaconv list [-d DIR]\n"
    "  -d, --plugin-dir DIR    look for NAME.so in DIR (default: %s)\n"
    "  -f, --format FORMAT     the Unicode side: utf8 (default) or utf16le\n"
    "  -u, --unmappable POLICY stop (default), substitute or skip\n"
    "  -s, --sub VALUE         the substitute (implies -u substitute): a unit\n"
    "                          U+XXXX for decode, a byte 0xXX for encode\n"
    "  -o, --output FILE       write FILE instead of standard output\n";

// A failure already worded as "what: why"; main prints "kvaconv: " before it.
struct Failure {
  std::string what;
};

std::string errno_text(const std::string &name) { return name + ": " + std::strerror(errno); }

void flush_stdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw Failure{errno_text("standard output")};
}

std::string default_plugin_dir() {
  // Beside the executable's own folder, so that a relocated install and the
  // build tree (bin/ and lib/kva/ side by side) find their own plug-ins.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    // The link's target has no "." or ".." nor links left, so bin/.. may be
    // folded lexically.
    const std::filesystem::path exe(path);
    if (exe.has_parent_path())
      return (exe.parent_path() / KVA_BIN_TO_PLUGINS).lexically_normal().string();
  }
  return KVA_PLUGIN_DIR;
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// Standard output, or a file. A regular file (or none yet) is written as a
// temporary file beside it, renamed to its name by commit(), so that a failed
// run leaves it as it was; a symbolic link to one keeps pointing at it, and
// an existing file keeps its permissions. Anything else that is not a
// folder (a device such as /dev/null, a FIFO) is written directly, since a
// rename would replace it by a plain file.
class Output {
public:
  explicit Output(const std::string &path) : path_(path) {
    if (path_.empty()) {
      file_ = stdout;
      return;
    }
    struct stat st;
    mode_t mode = 0666;
    std::string target = path_;
    if (stat(path_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw Failure{path_ + ": " + std::strerror(EISDIR)};
      if (!S_ISREG(st.st_mode)) {
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) throw Failure{errno_text(path_)};
        return;
      }
      mode = st.st_mode & 07777;
      char *real = realpath(path_.c_str(), nullptr);
      if (!real) throw Failure{errno_text(path_)};
      target = real;
      std::free(real);
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode &= ~mask;
    }
    target_ = target;
    tmp_ = target + ".kvaconv-XXXXXX";
    const int fd = mkstemp(tmp_.data());
    if (fd < 0) throw Failure{errno_text(path_)};
    if (fchmod(fd, mode) != 0 || !(file_ = fdopen(fd, "wb"))) {
      const std::string why = errno_text(path_);
      close(fd);
      unlink(tmp_.c_str());
      throw Failure{why};
    }
  }
  ~Output() {
    if (file_ && file_ != stdout) std::fclose(file_);
    if (!tmp_.empty()) unlink(tmp_.c_str());
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  std::string buffer;
  void flush_if_full() {
    if (buffer.size() >= 65536) flush();
  }
  void flush() {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file_) != buffer.size())
      throw Failure{errno_text(name())};
    buffer.clear();
  }
  void commit() {
    flush();
    if (file_ == stdout) {
      if (std::fflush(file_) != 0) throw Failure{errno_text(name())};
      return;
    }
    FILE *f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) throw Failure{errno_text(path_)};
    if (tmp_.empty()) return;
    if (std::rename(tmp_.c_str(), target_.c_str()) != 0) throw Failure{errno_text(path_)};
    tmp_.clear();
  }

private:
  std::string name() const { return path_.empty() ? "standard output" : path_; }
  std::string path_, target_, tmp_;
  FILE *file_ = nullptr;
};

class Input {
public:
  explicit Input(const std::string &path) : name_(path.empty() || path == "-" ? "standard input" : path) {
    file_ = path.empty() || path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file_) throw Failure{errno_text(path)};
    // A closed standard input would be reopened as the next file opened, the
    // output's own temporary file, and read as an empty input.
    if (file_ == stdin && fcntl(STDIN_FILENO, F_GETFD) < 0) throw Failure{errno_text(name_)};
  }
  ~Input() {
    if (file_ && file_ != stdin) std::fclose(file_);
  }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  // The next block; 0 at the end.
  std::size_t read(char *buf, std::size_t n) {
    const std::size_t got = std::fread(buf, 1, n, file_);
    if (got == 0 && std::ferror(file_)) throw Failure{errno_text(name_)};
    return got;
  }
  const std::string &name() const { return name_; }

private:
  std::string name_;
  FILE *file_;
};

enum class Format { utf8, utf16le };

struct Options {
  std::string command;
  std::string dir;
  Format format = Format::utf8;
  std::optional<kva::Unmappable> action;
  std::optional<std::string> sub;
  std::string output;
  std::vector<std::string> operands;
  bool format_given = false;
};

std::optional<uint32_t> parse_hex(std::string s, uint32_t max) {
  if (s.rfind("U+", 0) == 0 || s.rfind("u+", 0) == 0 || s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
    s = s.substr(2);
  if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
  if (v > max) return std::nullopt;
  return static_cast<uint32_t>(v);
}

kva::Plugin load_named(const Options &o, const std::string &name) {
  if (name.find('/') != std::string::npos) return kva::Plugin::load(name);
  std::string path = o.dir + "/" + name + ".so";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string alt = o.dir + "/" + upper + ".so";
    if (upper == name || stat(alt.c_str(), &st) != 0)
      throw Failure{name + ": no plug-in " + name + ".so in " + o.dir};
    path = alt;
  }
  return kva::Plugin::load(path);
}

const char *type_name(uint16_t type) {
  switch (type) {
  case KVA_TYPE_CODEPAGE: return "codepage";
  case KVA_TYPE_UNICODE_MAP: return "unicode-map";
  default: return "unknown";
  }
}

int run_list(const Options &o) {
  DIR *d = opendir(o.dir.c_str());
  if (!d) throw Failure{errno_text(o.dir)};
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  int status = 0;
  for (const auto &n : names) {
    try {
      const kva::Plugin p = kva::Plugin::load(o.dir + "/" + n);
      std::printf("%-8s %-11s %u  %s\n", p.module_name().c_str(), type_name(p.type()),
                  unsigned{p.conv_version()}, p.description().c_str());
    } catch (const kva::Error &e) {
      std::fprintf(stderr, "kvaconv: %s\n", e.what());
      status = 1;
    }
  }
  flush_stdout();
  return status;
}

std::string type_text(uint16_t type) {
  const std::string number = " (type " + std::to_string(type) + ")";
  switch (type) {
  case KVA_TYPE_CODEPAGE: return "a code page plug-in" + number;
  case KVA_TYPE_UNICODE_MAP: return "a Unicode map plug-in" + number;
  default: return "a plug-in of unknown type" + number;
  }
}

// decode, encode, map.
int run_convert(const Options &o) {
  const std::string name = o.operands[0];
  const kva::Plugin plugin = load_named(o, name);
  const kva::Direction direction = o.command == "decode"   ? kva::Direction::to_unicode
                                   : o.command == "encode" ? kva::Direction::to_bytes
                                                           : kva::Direction::map;
  // The converter refuses a plug-in of the wrong type too; here the message
  // can name the command.
  if (direction == kva::Direction::map && plugin.type() != KVA_TYPE_UNICODE_MAP)
    throw Failure{plugin.module_name() + ": " + type_text(plugin.type()) +
                  ": map needs a Unicode map plug-in"};
  if (direction != kva::Direction::map && plugin.type() != KVA_TYPE_CODEPAGE)
    throw Failure{plugin.module_name() + ": " + type_text(plugin.type()) +
                  ": decode and encode need a code page plug-in"};
  kva::Policy policy;
  policy.action = o.action.value_or(o.sub ? kva::Unmappable::substitute : kva::Unmappable::stop);
  if (o.sub) {
    if (direction == kva::Direction::to_unicode) {
      const auto v = parse_hex(*o.sub, 0xFFFF);
      if (!v) throw Failure{"-s " + *o.sub + ": want a unit U+0000 to U+FFFF"};
      policy.sub_uni = static_cast<unicode>(*v);
    } else {
      const auto v = parse_hex(*o.sub, 0xFF);
      if (!v) throw Failure{"-s " + *o.sub + ": want a byte 0x00 to 0xFF"};
      policy.sub_byte = static_cast<uint8_t>(*v);
    }
  }
  kva::Converter conv(plugin, direction, policy);
  Input in(o.operands.size() > 1 ? o.operands[1] : "");
  Output out(o.output);
  kva::utf::Utf8Encoder u8out;
  kva::utf::Utf8Decoder u8in;
  kva::utf::Utf16leDecoder u16in;

  const kva::Sink sink = [&](const void *data, std::size_t n) {
    if (direction == kva::Direction::to_bytes) {
      out.buffer.append(static_cast<const char *>(data), n);
    } else {
      const auto *u = static_cast<const unicode *>(data);
      if (o.format == Format::utf8)
        u8out.encode(u, n, out.buffer);
      else
        kva::utf::append_utf16le(u, n, out.buffer);
    }
    out.flush_if_full();
  };

  std::vector<char> block(kva::kMaxChunk);
  std::vector<unicode> units;
  std::vector<uint64_t> offsets;
  uint64_t base_index = 0;   // units before this block
  uint64_t last_offset = 0;  // offset of the last unit of the block before
  try {
    for (;;) {
      const std::size_t n = in.read(block.data(), block.size());
      if (direction == kva::Direction::to_unicode) {
        if (n == 0) break;
        conv.feed(block.data(), n, sink);
        continue;
      }
      units.clear();
      offsets.clear();
      if (o.format == Format::utf8) {
        if (n == 0) u8in.finish(); else u8in.decode(block.data(), n, units, &offsets);
      } else {
        if (n == 0) u16in.finish(); else u16in.decode(block.data(), n, units);
      }
      if (n == 0) break;
      conv.feed(units.data(), units.size(), sink);
      if (!offsets.empty()) last_offset = offsets.back();
      base_index += units.size();
    }
    conv.finish(sink);
    if (direction != kva::Direction::to_bytes && o.format == Format::utf8) u8out.finish();
  } catch (const kva::UnmappableError &e) {
    if (e.byte)
      throw Failure{in.name() + ": byte 0x" + hex(e.value, 2) + " at offset " + std::to_string(e.index) +
                    " has no mapping in " + plugin.module_name()};
    uint64_t offset = e.index * 2;
    if (o.format == Format::utf8)
      offset = e.index >= base_index ? offsets.at(e.index - base_index) : last_offset;
    throw Failure{in.name() + ": character U+" + hex(e.value, 4) + " at offset " +
                  std::to_string(offset) + " has no mapping in " + plugin.module_name()};
  } catch (const kva::utf::DecodeError &e) {
    throw Failure{in.name() + ": " + e.what()};
  }
  out.commit();
  return 0;
}

Options scan(int argc, char **argv) {
  // Options may stand before or after the command: the first operand is it.
  Options o;
  static const option longs[] = {{"plugin-dir", required_argument, nullptr, 'd'},
                                 {"format", required_argument, nullptr, 'f'},
                                 {"unmappable", required_argument, nullptr, 'u'},
                                 {"sub", required_argument, nullptr, 's'},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  bool help = false;
  int c;
  while ((c = getopt_long(argc, argv, "d:f:u:s:o:h", longs, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    switch (c) {
    case 'd': o.dir = arg; break;
    case 'f':
      if (arg == "utf8" || arg == "utf-8") o.format = Format::utf8;
      else if (arg == "utf16le" || arg == "utf-16le") o.format = Format::utf16le;
      else throw Failure{"-f " + arg + ": want utf8 or utf16le"};
      o.format_given = true;
      break;
    case 'u':
      if (arg == "stop") o.action = kva::Unmappable::stop;
      else if (arg == "substitute") o.action = kva::Unmappable::substitute;
      else if (arg == "skip") o.action = kva::Unmappable::skip;
      else throw Failure{"-u " + arg + ": want stop, substitute or skip"};
      break;
    case 's': o.sub = arg; break;
    case 'o': o.output = arg; break;
    case 'h': help = true; break;
    default: {
      const std::string opt = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
      throw Failure{opt + (optopt && std::strchr("dfuso", optopt) ? ": needs a value" : ": unknown option")};
    }
    }
  }
  for (int i = optind; i < argc; ++i) o.operands.push_back(argv[i]);
  if (help) {
    o.command = "help";
    o.operands.clear();
  } else if (o.operands.empty()) {
    throw Failure{"no command; try kvaconv --help"};
  } else {
    o.command = o.operands.front();
    o.operands.erase(o.operands.begin());
  }
  return o;
}

// Option conflicts, all in one place.
void check(const Options &o) {
  const bool convert = o.command == "decode" || o.command == "encode" || o.command == "map";
  if (!convert && o.command != "list") throw Failure{o.command + ": unknown command; try kvaconv --help"};
  if (o.command == "list") {
    if (!o.operands.empty()) throw Failure{"list: takes no operand"};
    if (o.format_given || o.action || o.sub || !o.output.empty())
      throw Failure{"list: takes no option but -d"};
    return;
  }
  if (o.operands.empty()) throw Failure{o.command + ": no plug-in NAME"};
  if (o.operands.size() > 2) throw Failure{o.command + ": " + o.operands[2] + ": one input FILE at most"};
  if (o.command == "map" && (o.action || o.sub))
    throw Failure{"map: -u and -s do not apply: every unit has a mapping"};
  if (o.sub && o.action && *o.action != kva::Unmappable::substitute)
    throw Failure{"-s: a substitute needs -u substitute"};
}

} // namespace

int main(int argc, char **argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("kvaconv %s\n", KVA_VERSION);
      flush_stdout();
      return 0;
    }
    Options o = scan(argc, argv);
    if (o.command == "help") {
      std::printf(kUsage, default_plugin_dir().c_str());
      flush_stdout();
      return 0;
    }
    check(o);
    if (o.dir.empty()) o.dir = default_plugin_dir();
    return o.command == "list" ? run_list(o) : run_convert(o);
  } catch (const Failure &f) {
    std::fprintf(stderr, "kvaconv: %s\n", f.what.c_str());
  } catch (const kva::Error &e) {
    std::fprintf(stderr, "kvaconv: %s\n", e.what());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kvaconv: %s\n", e.what());
  }
  return 1;
}
