// kvaconv - converts text through KVA plug-ins.
//
//   kvaconv decode [options] NAME [FILE...]   code page bytes to UTF-8 or UTF-16LE
//   kvaconv encode [options] NAME [FILE...]   UTF-8 or UTF-16LE to code page bytes
//   kvaconv map    [options] NAME [FILE...]   UTF-8 or UTF-16LE through a Unicode map
//   kvaconv list   [-d DIR]                   the plug-ins in the folder
//
// Streams of any size in constant memory: each FILE is read in blocks of
// kBlock bytes (ahead, by a thread, for a regular file), decoded in one pass,
// converted in calls of kva::kMaxChunk units, encoded in one pass into an
// output buffer written in blocks, each stage on a thread of its own. Output
// to a regular file goes to a temporary file beside it, renamed into place
// only on success, and removed on failure or on a signal that ends the run.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

using kva::utf::Fault;

// Input is read, and output written, in blocks of this size: large enough
// that the system calls and the hand-overs between threads cost little,
// small enough that the buffers of all the threads stay under 16 MiB
// (measured: 1 MiB blocks were faster still, but took 21 MiB).
constexpr std::size_t kBlock = 512 * 1024;

const char kUsage[] =
    "usage: kvaconv decode [-d DIR] [-f FORMAT] [-u POLICY] [-s SUB] [-o FILE] NAME [FILE...]\n"
    "       kvaconv encode [-d DIR] [-f FORMAT] [-u POLICY] [-s SUB] [-o FILE] NAME [FILE...]\n"
    "       kvaconv map [-d DIR] [-f FORMAT] [-o FILE] NAME [FILE...]\n"
    "       kvaconv list [-d DIR]\n"
    "  -d, --plugin-dir DIR    look for NAME.so in DIR (default: %s)\n"
    "  -f, --format FORMAT     the Unicode side: utf8 (default) or utf16le\n"
    "  -u, --unmappable POLICY stop (default), substitute or skip\n"
    "  -s, --sub VALUE         the substitute (implies -u substitute): a unit\n"
    "                          U+XXXX for decode, a byte 0xXX for encode\n"
    "  -o, --output FILE       write FILE instead of standard output\n"
    "The FILEs are read in order as one input; - or none is standard input.\n";

// A failure already worded as "what: why"; main prints "kvaconv: " before
// it. A usage error exits 2, every other failure 1.
struct Failure {
  std::string what;
  bool usage = false;
};

Failure usage(const std::string &what) { return {what, true}; }

std::string errno_text(const std::string &name) { return name + ": " + std::strerror(errno); }

// Text for a terminal line: control characters (C0, DEL, C1), backslashes and
// bytes that are not UTF-8 as escapes, so that no file name or module string
// can end a line or steer the terminal.
std::string escape(std::string_view s) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\\') {
      out += "\\\\";
      ++i;
    } else if (b == '\n' || b == '\t') {
      out += b == '\n' ? "\\n" : "\\t";
      ++i;
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else {
      unicode units[4];
      const auto p = kva::utf::utf8_to_utf16_reference(s.data() + i, std::min<std::size_t>(s.size() - i, 4),
                                                      units, true);
      // One whole character that is not a C1 control.
      std::size_t length = 0;
      if (b >= 0xC2) length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (b >= 0x80 && length > 0 && p.read >= length && !(units[0] >= 0x80 && units[0] < 0xA0)) {
        out.append(s.data() + i, length);
        i += length;
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        out += buf;
        ++i;
      }
    }
  }
  return out;
}

// Standard input and output as the caller left them: closed ones are held
// open on /dev/null, so that no file opened later takes their number and is
// read or written as them, and each use of them fails as it would have.
bool g_closed[2] = {false, false};

void hold_standard_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    g_closed[fd] = true;
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

void check_open(int fd) {
  if (g_closed[fd]) throw Failure{std::string(fd == STDIN_FILENO ? "standard input" : "standard output") + ": " +
                                  std::strerror(EBADF)};
}

void flush_stdout() {
  check_open(STDOUT_FILENO);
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

// The temporary output file, for the signal handler: set and cleared with the
// signals blocked, so that the handler sees it whole or not at all.
const char *volatile g_temporary = nullptr;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void end_by_signal(int sig) {
  if (const char *path = g_temporary) unlink(path);
  // Die of the same signal, as if there were no handler.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void catch_signals() {
  for (int sig : kSignals) {
    struct sigaction old {};
    // A signal that the caller ignores (nohup, a trap '') stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = end_by_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

class SignalsBlocked {
public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
  sigset_t old_;
};

// A thread that never takes the signals that end a run: they reach the main
// thread, which may be renaming the output. SIGPIPE too unless `pipe` is
// false (a thread that writes keeps its own).
template <class Run>
std::thread start_thread(Run run, bool pipe) {
  sigset_t set, old;
  sigemptyset(&set);
  for (int sig : kSignals)
    if (pipe || sig != SIGPIPE) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::thread t(std::move(run));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

// A condition variable that spins a little before it sleeps. A stage takes a
// block in well under a millisecond, and waking a sleeping thread costs tens
// of microseconds here (a VM); with a few thousand hand-overs a run, sleeping
// at once cost a fifth of the wall time of encode on the benchmark's French.
class Handoff {
public:
  // With the lock held.
  void notify() {
    version_.fetch_add(1, std::memory_order_release);
    cv_.notify_all();
  }
  template <class Ready>
  void wait(std::unique_lock<std::mutex> &lock, Ready ready) {
    for (int round = 0; round < 16 && !ready(); ++round) {
      const unsigned seen = version_.load(std::memory_order_relaxed);
      lock.unlock();
      for (int i = 0; i < 64 && version_.load(std::memory_order_acquire) == seen; ++i) relax();
      lock.lock();
    }
    cv_.wait(lock, ready);
  }

private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::condition_variable cv_;
  std::atomic<unsigned> version_{0};
};

// Runs `work` on blocks of T, in order, on a thread of its own: so that
// encoding the output and the system's copy of it into the page cache or a
// pipe overlap the conversion of the next block (on the benchmark's machine
// each stage takes about a third of the time when run in one thread). The
// first failure ends the work; its message is what the next hand-over or
// drain() returns.
template <class T>
class Worker {
public:
  using Work = std::function<std::string(T *, std::size_t)>; // "" or the failure
  // buffers: how many blocks may be on their way at once.
  Worker(std::size_t capacity, Work work, int buffers = 4) : work_(std::move(work)) {
    for (int i = 0; i < buffers; ++i) free_.push_back(std::make_unique<T[]>(capacity));
    // SIGPIPE, from a write of this thread, stays here.
    thread_ = start_thread([this] { run(); }, false);
  }
  ~Worker() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify();
    thread_.join();
  }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // An empty buffer, once the thread has one to give back.
  std::unique_ptr<T[]> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    auto b = std::move(free_.front());
    free_.pop_front();
    return b;
  }
  // Queues n units of b; returns the failure so far, or "".
  std::string give(std::unique_ptr<T[]> b, std::size_t n) {
    const std::lock_guard lock(mutex_);
    full_.push_back({std::move(b), n});
    changed_.notify();
    return failure_;
  }
  // Waits until every queued block is done; the failure, or "".
  std::string drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_.empty() && !busy_; });
    return failure_;
  }

private:
  struct Filled {
    std::unique_ptr<T[]> data;
    std::size_t n;
  };
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
      if (full_.empty()) return;
      Filled b = std::move(full_.front());
      full_.pop_front();
      busy_ = true;
      const bool go = failure_.empty();
      lock.unlock();
      std::string failure = go ? work_(b.data.get(), b.n) : "";
      lock.lock();
      busy_ = false;
      if (!failure.empty()) failure_ = std::move(failure);
      free_.push_back(std::move(b.data));
      changed_.notify();
    }
  }

  Work work_;
  std::mutex mutex_;
  Handoff changed_;
  std::deque<std::unique_ptr<T[]>> free_;
  std::deque<Filled> full_;
  bool busy_ = false, stop_ = false;
  std::string failure_;
  std::thread thread_;
};

// Standard output, or a file. A regular file (or none yet) is written as a
// temporary file beside it, renamed to its name by commit(), so that a failed
// or interrupted run leaves it as it was; a symbolic link to one keeps
// pointing at it, and an existing file keeps its permissions. Anything else
// that is not a folder (a device such as /dev/null, a FIFO) is written
// directly, since a rename would replace it by a plain file.
//
// Writers ask for room, write into it and say how much they wrote; the
// buffer goes out in blocks of about kBlock bytes.
class Output {
public:
  static constexpr std::size_t kMaxRequest = 4 * kva::kMaxChunk + 16;

  explicit Output(const std::string &path) : path_(path) {
    open_target();
    writer_.emplace(kBlock + kMaxRequest, [this](char *p, std::size_t left) -> std::string {
      while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_text(name());
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      return "";
    });
    buffer_ = writer_->take();
  }
  ~Output() {
    writer_.reset();
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
    if (!tmp_.empty()) {
      const SignalsBlocked blocked;
      unlink(tmp_.c_str());
      g_temporary = nullptr;
    }
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Room for n <= kMaxRequest bytes at the end of the buffer.
  char *room(std::size_t n) {
    if (used_ + n > kBlock + kMaxRequest) flush();
    return buffer_.get() + used_;
  }
  // The writer wrote up to end, within the room it asked for.
  void wrote(const char *end) {
    used_ = static_cast<std::size_t>(end - buffer_.get());
    if (used_ >= kBlock) flush();
  }
  void append(const void *data, std::size_t n) {
    char *at = room(n);
    std::memcpy(at, data, n);
    wrote(at + n);
  }
  // Hands the buffer to the writer thread.
  void flush() {
    if (used_ == 0) return;
    const std::string failure = writer_->give(std::move(buffer_), std::exchange(used_, 0));
    buffer_ = writer_->take();
    if (!failure.empty()) throw Failure{failure};
  }
  // After a failure: what was converted before it goes out where it is seen
  // at once (standard output, a device, a FIFO); a temporary file is removed.
  void salvage() noexcept {
    if (!tmp_.empty() || !writer_) return;
    try {
      flush();
      writer_->drain();
    } catch (const Failure &) {
      // The failure that stopped the run is the one to report.
    }
  }
  void commit() {
    flush();
    if (const std::string failure = writer_->drain(); !failure.empty()) throw Failure{failure};
    writer_.reset();
    if (tmp_.empty()) return;
    if (close(std::exchange(fd_, -1)) != 0) throw Failure{errno_text(path_)};
    const SignalsBlocked blocked;
    if (std::rename(tmp_.c_str(), target_.c_str()) != 0) throw Failure{errno_text(path_)};
    tmp_.clear();
    g_temporary = nullptr;
  }

private:
  void open_target() {
    if (path_.empty()) {
      check_open(STDOUT_FILENO);
      fd_ = STDOUT_FILENO;
      return;
    }
    struct stat st;
    mode_t mode = 0666;
    std::string target = path_;
    if (stat(path_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw Failure{path_ + ": " + std::strerror(EISDIR)};
      if (!S_ISREG(st.st_mode)) {
        fd_ = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw Failure{errno_text(path_)};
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
    const SignalsBlocked blocked;
    fd_ = mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      tmp_.clear();
      throw Failure{errno_text(path_)};
    }
    if (fchmod(fd_, mode) != 0) {
      const Failure f{errno_text(path_)};
      close(fd_);
      unlink(tmp_.c_str());
      throw f;
    }
    g_temporary = tmp_.c_str();
  }


  std::string name() const { return path_.empty() ? "standard output" : path_; }
  std::string path_, target_, tmp_;
  int fd_ = -1;
  std::optional<Worker<char>> writer_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};


// A block of input: n bytes at data, with kHead bytes of room before them
// for what the block before left unconverted.
struct Block {
  static constexpr std::size_t kHead = 16;
  const char *data = nullptr;
  std::size_t n = 0;
};

// Reads a regular file ahead on a thread of its own, so that the system's
// copy out of the page cache overlaps the conversion of the block before. Only
// a regular file: a read from a pipe or a terminal may wait for ever, and a
// run that stops early must not wait for it.
class BlockReader {
public:
  static constexpr int kBuffers = 4;

  BlockReader(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    for (int i = 0; i < kBuffers; ++i) free_.push_back(std::make_unique<char[]>(Block::kHead + capacity));
    thread_ = start_thread([this] { run(); }, true);
  }
  ~BlockReader() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify();
    thread_.join();
  }
  BlockReader(const BlockReader &) = delete;
  BlockReader &operator=(const BlockReader &) = delete;

  // The next block, the one before going back to the reader; n 0 at the
  // end. error: the errno of a failed read.
  Block next(int &error) {
    std::unique_lock lock(mutex_);
    if (current_) free_.push_back(std::move(current_));
    changed_.notify();
    changed_.wait(lock, [this] { return !full_.empty(); });
    Filled f = std::move(full_.front());
    full_.pop_front();
    error = f.error;
    current_ = std::move(f.data);
    return {current_ ? current_.get() + Block::kHead : nullptr, f.n};
  }

private:
  struct Filled {
    std::unique_ptr<char[]> data;
    std::size_t n = 0;
    int error = 0;
  };
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      auto b = std::move(free_.front());
      free_.pop_front();
      lock.unlock();
      ssize_t got;
      do got = ::read(fd_, b.get() + Block::kHead, capacity_);
      while (got < 0 && errno == EINTR);
      const int error = got < 0 ? errno : 0;
      lock.lock();
      full_.push_back({std::move(b), got > 0 ? static_cast<std::size_t>(got) : 0, error});
      changed_.notify();
      if (got <= 0) return;
    }
  }

  int fd_;
  std::size_t capacity_;
  std::mutex mutex_;
  Handoff changed_;
  std::deque<std::unique_ptr<char[]>> free_;
  std::deque<Filled> full_;
  std::unique_ptr<char[]> current_;
  bool stop_ = false;
  std::thread thread_;
};

// One input FILE, or standard input for "" and "-", read in blocks of
// kBlock bytes.
class Input {
public:
  explicit Input(const std::string &path)
      : name_(path.empty() || path == "-" ? "standard input" : path) {
    if (path.empty() || path == "-") {
      check_open(STDIN_FILENO);
      fd_ = STDIN_FILENO;
    } else {
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) throw Failure{errno_text(path)};
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      reader_.emplace(fd_, kBlock);
    else
      buffer_ = std::make_unique<char[]>(Block::kHead + kBlock);
  }
  ~Input() {
    reader_.reset();
    if (fd_ != STDIN_FILENO) close(fd_);
  }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  // The next block, valid until the next call; n 0 at the end.
  Block next() {
    int error = 0;
    if (reader_) {
      const Block b = reader_->next(error);
      if (error != 0) throw Failure{name_ + ": " + std::strerror(error)};
      return b;
    }
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.get() + Block::kHead, kBlock);
      if (got >= 0) return {buffer_.get() + Block::kHead, static_cast<std::size_t>(got)};
      if (errno != EINTR) throw Failure{errno_text(name_)};
    }
  }
  const std::string &name() const { return name_; }

private:
  std::string name_;
  int fd_ = -1;
  std::optional<BlockReader> reader_;
  std::unique_ptr<char[]> buffer_;
};

enum class Format { utf8, utf16le };

struct Options {
  std::string command;
  std::string dir;
  Format format = Format::utf8;
  std::optional<kva::Unmappable> action;
  std::optional<std::string> sub;
  std::optional<unicode> sub_uni;
  std::optional<uint8_t> sub_byte;
  std::string output;
  std::vector<std::string> operands;
  bool format_given = false;
};

std::optional<uint32_t> parse_hex(std::string s) {
  if (s.rfind("U+", 0) == 0 || s.rfind("u+", 0) == 0 || s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
    s = s.substr(2);
  if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

kva::Plugin load_named(const Options &o, const std::string &name) {
  if (name.find('/') != std::string::npos) return kva::Plugin::load(name);
  struct stat st;
  if (stat(o.dir.c_str(), &st) != 0) throw Failure{errno_text(o.dir)};
  if (!S_ISDIR(st.st_mode)) throw Failure{o.dir + ": " + std::strerror(ENOTDIR)};
  std::string path = o.dir + "/" + name + ".so";
  if (stat(path.c_str(), &st) != 0) {
    // Only a name that is not there at all is looked for in upper case; a
    // looped link or a folder that cannot be searched is its own error.
    if (errno != ENOENT) throw Failure{errno_text(path)};
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string alt = o.dir + "/" + upper + ".so";
    if (upper == name || stat(alt.c_str(), &st) != 0) {
      if (upper != name && errno != ENOENT) throw Failure{errno_text(alt)};
      throw Failure{name + ": no plug-in " + name + ".so in " + o.dir};
    }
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
  errno = 0;
  while (const dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n);
  }
  const int read_error = errno;
  closedir(d);
  if (read_error != 0) throw Failure{o.dir + ": " + std::strerror(read_error)};
  std::sort(names.begin(), names.end());

  std::vector<std::vector<std::string>> rows = {{"NAME", "MODULE", "TYPE", "VERSION", "DESCRIPTION"}};
  int status = 0;
  for (const auto &n : names) {
    try {
      const kva::Plugin p = kva::Plugin::load(o.dir + "/" + n);
      rows.push_back({escape(n.substr(0, n.size() - 3)), escape(p.module_name()), type_name(p.type()),
                      std::to_string(p.conv_version()), escape(p.description())});
    } catch (const kva::Error &e) {
      std::fprintf(stderr, "kvaconv: %s\n", escape(e.what()).c_str());
      status = 1;
    }
  }
  std::vector<std::size_t> width(rows[0].size() - 1, 0);
  for (const auto &r : rows)
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], r[c].size());
  for (const auto &r : rows) {
    std::string line;
    for (std::size_t c = 0; c < width.size(); ++c) line += r[c] + std::string(width[c] - r[c].size() + 2, ' ');
    line += r.back();
    std::printf("%s\n", line.c_str());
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

// The Unicode side of the output: units as UTF-8 or UTF-16LE, checked,
// encoded on a thread of their own. The units come in blocks of kUnits;
// Output is touched by that thread alone until drain().
class UnitWriter {
public:
  static constexpr std::size_t kUnits = 4 * kva::kMaxChunk;

  UnitWriter(Output &out, Format format, std::string module)
      : out_(out), format_(format), module_(std::move(module)),
        worker_(kUnits, [this](unicode *u, std::size_t n) { return encode(u, n); }),
        block_(worker_.take()) {}

  void write(const unicode *u, std::size_t n) {
    while (n > 0) {
      const std::size_t take = std::min(n, kUnits - used_);
      std::memcpy(block_.get() + used_, u, take * sizeof *u);
      used_ += take;
      u += take;
      n -= take;
      if (used_ == kUnits) hand_over();
    }
  }
  // Every unit encoded and handed to the output; the encoder's failure, if
  // any, thrown.
  void drain() {
    hand_over();
    if (const std::string failure = worker_.drain(); !failure.empty()) throw Failure{failure};
  }
  // After drain(): the end of the output.
  void finish() {
    try {
      format_ == Format::utf8 ? utf8_.finish() : utf16_.finish();
    } catch (const kva::Error &e) {
      throw Failure{module_ + ": its output is not Unicode text: " + e.what()};
    }
  }
  // After a failure: what was handed over is encoded; nothing more is thrown.
  void settle() noexcept {
    try {
      hand_over();
      worker_.drain();
    } catch (const Failure &) {
      // The failure that stopped the run is the one to report.
    }
  }

private:
  void hand_over() {
    if (used_ == 0) return;
    const std::string failure = worker_.give(std::move(block_), std::exchange(used_, 0));
    block_ = worker_.take();
    if (!failure.empty()) throw Failure{failure};
  }
  std::string encode(const unicode *u, std::size_t n) {
    try {
      for (std::size_t at = 0; at < n; at += kva::kMaxChunk) {
        const std::size_t k = std::min(n - at, kva::kMaxChunk);
        char *room = out_.room(format_ == Format::utf8 ? 3 * k + 1 : 2 * k + 2);
        out_.wrote(format_ == Format::utf8 ? utf8_.encode(u + at, k, room) : utf16_.encode(u + at, k, room));
      }
    } catch (const kva::Error &e) {
      return module_ + ": its output is not Unicode text: " + e.what();
    } catch (const Failure &f) {
      return f.what;
    }
    return "";
  }

  Output &out_;
  Format format_;
  std::string module_;
  kva::utf::Utf8Encoder utf8_;
  kva::utf::Utf16leEncoder utf16_;
  Worker<unicode> worker_;
  std::unique_ptr<unicode[]> block_;
  std::size_t used_ = 0;
};

// A block of UTF-8 input, decoded by the main thread for the converting one.
// A block of UTF-8 input on its way from the main thread, which decodes the
// first part of it, to the converting thread, which decodes the rest and
// converts both. The parts meet at the start of a character, and the block
// ends on one (a character cut by the end of a read waits for the next
// block), so each part decodes on its own as the whole would. The main
// thread, which has less else to do, takes two thirds (measured against a
// half and three fifths on the benchmark's French: 0.35 s against 0.41 and
// 0.38, median of six).
struct Decoded {
  const std::string *file = nullptr; // its name in messages
  bool file_starts = false, file_ends = false, last = false;
  bool second = false; // the first part is valid: decode the rest
  uint64_t offset = 0; // of byte[0] in the file
  std::size_t split = 0, bytes = 0, units = 0; // units: of the first part
  unicode unit[kBlock + 8];
  char byte[kBlock + 8];
};

// Where the character that ends data[0, n) starts if it is cut short, else n.
std::size_t whole_characters(const char *data, std::size_t n) {
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    const auto b = static_cast<unsigned char>(data[n - k]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
    return length > k ? n - k : n;
  }
  return n;
}

// The first byte at or after `from` that is no continuation byte, within
// the three that a character may have.
std::size_t character_start(const char *data, std::size_t from, std::size_t n) {
  for (int k = 0; k < 3 && from < n && (static_cast<unsigned char>(data[from]) & 0xC0) == 0x80; ++k) ++from;
  return from;
}

// decode, encode, map: every FILE in order through one converter into one
// output. Offsets in messages are those within the FILE named. UTF-8 input
// is decoded by the main thread and converted by a thread of its own, so
// that decoding overlaps the conversion (on the benchmark's French text
// decoding takes three times as long as converting); other input is
// converted by the main thread as it is read.
class Conversion {
public:
  Conversion(const Options &o, const kva::Plugin &plugin, kva::Direction direction, kva::Policy policy)
      : o_(o), module_(plugin.module_name()), direction_(direction),
        conv_(plugin, direction, policy), out_(o.output), units_(new unicode[kBlock + 8]) {
    if (direction_ != kva::Direction::to_bytes) units_out_.emplace(out_, o.format, module_);
    sink_ = [this](const void *data, std::size_t n) {
      if (units_out_)
        units_out_->write(static_cast<const unicode *>(data), n);
      else
        out_.append(data, n);
    };
    if (direction_ != kva::Direction::to_unicode && o.format == Format::utf8)
      stage_.emplace(1, [this](Decoded *d, std::size_t) { return convert(*d); }, 3);
  }

  void run() {
    std::vector<std::string> files =
        o_.operands.size() > 1 ? std::vector<std::string>(o_.operands.begin() + 1, o_.operands.end())
                               : std::vector<std::string>{""};
    for (auto &f : files) names_.push_back(f.empty() || f == "-" ? "standard input" : f);
    try {
      for (std::size_t i = 0; i < files.size(); ++i) {
        Input in(files[i]);
        if (stage_) {
          read_utf8(in, names_[i]);
          continue;
        }
        file_start_ = conv_.units_in();
        if (direction_ == kva::Direction::to_unicode)
          read_bytes(in);
        else
          read_utf16le(in);
      }
      if (stage_) settle_stage(true);
      if (units_out_) {
        units_out_->drain();
        units_out_->finish();
      }
    } catch (...) {
      if (stage_) settle_stage(false);
      if (units_out_) units_out_->settle();
      out_.salvage();
      throw;
    }
    out_.commit();
  }

private:
  void feed(const void *units, std::size_t n, const Input &in) {
    try {
      conv_.feed(units, n, sink_);
    } catch (const kva::UnmappableError &e) {
      throw unmappable(e, in.name());
    }
  }
  void end_file(const Input &in) {
    try {
      conv_.finish(sink_);
    } catch (const kva::UnmappableError &e) {
      throw unmappable(e, in.name());
    }
  }

  void read_bytes(Input &in) {
    for (Block b; (b = in.next()).n > 0;) feed(b.data, b.n, in);
    end_file(in);
  }

  // UTF-8 in blocks that each start on a character: the few bytes of one cut
  // by the end of a block go into the room before the next. Each block goes
  // to the converting thread; invalid input is reported once what came
  // before it is converted.
  void read_utf8(Input &in, const std::string &name) {
    char carry[4];
    std::size_t carried = 0;
    uint64_t offset = 0; // of the block's first byte (a carried one) in the file
    for (bool first = true;; first = false) {
      const Block b = in.next();
      const bool last = b.n == 0;
      char *const data = const_cast<char *>(b.data) - carried;
      std::memcpy(data, carry, carried);
      const std::size_t n = carried + b.n;
      const std::size_t cut = last ? n : whole_characters(data, n);
      const std::size_t split = character_start(data, cut / 3 * 2, cut);
      auto item = stage_->take();
      Decoded &d = item[0];
      std::memcpy(d.byte, data, cut);
      auto p = kva::utf::utf8_to_utf16(d.byte, split, d.unit, last);
      // Cut short by the rest's first byte, which continues nothing.
      if (p.fault == Fault::none && p.read < split) p.fault = Fault::truncated;
      d.file = &name;
      d.file_starts = first;
      d.last = last;
      d.second = p.fault == Fault::none;
      d.file_ends = last && d.second;
      d.offset = offset;
      d.split = split;
      d.bytes = cut;
      d.units = p.written;
      if (const std::string failure = stage_->give(std::move(item), 1); !failure.empty()) throw Failure{failure};
      if (p.fault != Fault::none) {
        settle_stage(true);
        throw Failure{name + ": " + kva::utf::invalid_text("UTF-8", offset + p.read, p.fault, last)};
      }
      if (last) break;
      carried = n - cut;
      std::memcpy(carry, data + cut, carried);
      offset += cut;
    }
  }

  // On the converting thread: the rest decoded, both parts converted.
  std::string convert(Decoded &d) {
    try {
      if (d.file_starts) file_start_ = conv_.units_in();
      block_ = {d.byte, d.offset, conv_.units_in(), d.bytes};
      try {
        conv_.feed(d.unit, d.units, sink_);
        if (!d.second) return "";
        const std::size_t length = d.bytes - d.split;
        auto q = kva::utf::utf8_to_utf16(d.byte + d.split, length, d.unit + d.units, d.last);
        if (q.fault == Fault::none && q.read < length) q.fault = Fault::truncated;
        conv_.feed(d.unit + d.units, q.written, sink_);
        if (q.fault != Fault::none)
          return *d.file + ": " + kva::utf::invalid_text("UTF-8", d.offset + d.split + q.read, q.fault, d.last);
        if (d.file_ends) conv_.finish(sink_);
      } catch (const kva::UnmappableError &e) {
        return unmappable(e, *d.file).what;
      }
    } catch (const Failure &f) {
      return f.what;
    } catch (const kva::Error &e) {
      return e.what();
    }
    return "";
  }

  // Waits for the converting thread; its failure thrown when `report`.
  void settle_stage(bool report) {
    const std::string failure = stage_->drain();
    if (report && !failure.empty()) throw Failure{failure};
  }

  // UTF-16LE copied into the unit buffer, which keeps the units aligned; an
  // odd byte or a high surrogate cut from its partner by the end of a block
  // waits at its start.
  void read_utf16le(Input &in) {
    char *const raw = reinterpret_cast<char *>(units_.get());
    std::size_t carry = 0;
    uint64_t offset = 0;
    for (;;) {
      const Block b = in.next();
      std::memcpy(raw + carry, b.data, b.n);
      const std::size_t n = carry + b.n, whole = n / 2;
      const bool last = b.n == 0;
      if constexpr (std::endian::native != std::endian::little)
        for (std::size_t i = 0; i < whole; ++i) units_[i] = static_cast<unicode>(units_[i] << 8 | units_[i] >> 8);
      const auto p = kva::utf::check_utf16(units_.get(), whole, last);
      feed(units_.get(), p.read, in);
      if (p.fault != Fault::none)
        throw Failure{in.name() + ": " +
                      kva::utf::invalid_text("UTF-16LE", offset + 2 * p.read, p.fault,
                                             last && p.read + 1 == whole && units_[p.read] >= 0xD800 &&
                                                 units_[p.read] <= 0xDBFF)};
      if (last) {
        if (n % 2 != 0)
          throw Failure{in.name() + ": " + kva::utf::invalid_text("UTF-16LE", offset + n - 1, Fault::odd_length)};
        break;
      }
      carry = n - 2 * p.read;
      if constexpr (std::endian::native != std::endian::little)
        for (std::size_t i = p.read; i < whole; ++i) units_[i] = static_cast<unicode>(units_[i] << 8 | units_[i] >> 8);
      std::memmove(raw, raw + 2 * p.read, carry);
      offset += 2 * p.read;
    }
    end_file(in);
  }

  // The byte offset within the file of the unit with stream index `index`.
  // Blocks end on whole characters and whole surrogate pairs, so the
  // converter holds back no unit between them: an unmappable unit is one of
  // the block being fed.
  uint64_t offset_of(uint64_t index) const {
    const uint64_t in_file = index - file_start_;
    if (direction_ == kva::Direction::to_unicode) return in_file;
    if (o_.format == Format::utf16le) return 2 * in_file;
    uint64_t units = index - block_.first_unit;
    std::size_t i = 0;
    while (i < block_.bytes) {
      const auto b = static_cast<unsigned char>(block_.data[i]);
      const uint64_t u = b >= 0xF0 ? 2 : 1;
      if (units < u) break;
      units -= u;
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return block_.offset + i;
  }

  Failure unmappable(const kva::UnmappableError &e, const std::string &name) const {
    const uint64_t at = offset_of(e.index);
    if (e.byte)
      return {name + ": byte 0x" + hex(e.value, 2) + " at offset " + std::to_string(at) +
              " has no mapping in " + module_};
    return {name + ": character U+" + hex(e.value, 4) + " at offset " + std::to_string(at) +
            " has no mapping in " + module_};
  }

  const Options &o_;
  std::string module_;
  kva::Direction direction_;
  kva::Converter conv_;
  Output out_;
  std::optional<UnitWriter> units_out_; // decode and map

  kva::Sink sink_;
  std::unique_ptr<unicode[]> units_;
  uint64_t file_start_ = 0; // stream index of the file's first unit
  struct {
    const char *data = nullptr;
    uint64_t offset = 0, first_unit = 0;
    std::size_t bytes = 0;
  } block_; // the UTF-8 block being converted
  std::vector<std::string> names_;   // of the FILEs, for messages
  std::optional<Worker<Decoded>> stage_; // UTF-8 input: the converting thread, gone first
};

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
  policy.sub_uni = o.sub_uni;
  policy.sub_byte = o.sub_byte;
  Conversion(o, plugin, direction, policy).run();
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
      else throw usage("-f " + arg + ": want utf8 or utf16le");
      o.format_given = true;
      break;
    case 'u':
      if (arg == "stop") o.action = kva::Unmappable::stop;
      else if (arg == "substitute") o.action = kva::Unmappable::substitute;
      else if (arg == "skip") o.action = kva::Unmappable::skip;
      else throw usage("-u " + arg + ": want stop, substitute or skip");
      break;
    case 's': o.sub = arg; break;
    case 'o': o.output = arg; break;
    case 'h': help = true; break;
    default: {
      const std::string opt = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
      throw usage(opt + (optopt && std::strchr("dfuso", optopt) ? ": needs a value" : ": unknown option"));
    }
    }
  }
  for (int i = optind; i < argc; ++i) o.operands.push_back(argv[i]);
  if (help) {
    o.command = "help";
    o.operands.clear();
  } else if (o.operands.empty()) {
    throw usage("no command; try kvaconv --help");
  } else {
    o.command = o.operands.front();
    o.operands.erase(o.operands.begin());
  }
  return o;
}

// Option conflicts and values, all in one place, before anything is loaded.
void check(Options &o) {
  const bool convert = o.command == "decode" || o.command == "encode" || o.command == "map";
  if (!convert && o.command != "list") throw usage(o.command + ": unknown command; try kvaconv --help");
  if (o.command == "list") {
    if (!o.operands.empty()) throw usage("list: takes no operand");
    if (o.format_given || o.action || o.sub || !o.output.empty())
      throw usage("list: takes no option but -d");
    return;
  }
  if (o.operands.empty()) throw usage(o.command + ": no plug-in NAME");
  if (o.command == "map" && (o.action || o.sub))
    throw usage("map: -u and -s do not apply: every unit has a mapping");
  if (o.sub && o.action && *o.action != kva::Unmappable::substitute)
    throw usage("-s: a substitute needs -u substitute");
  if (!o.sub) return;
  const auto v = parse_hex(*o.sub);
  if (o.command == "decode") {
    // One unit of the output, which holds no lone surrogate in either format.
    if (!v || *v > 0xFFFF) throw usage("-s " + *o.sub + ": want a unit U+0000 to U+FFFF");
    if (*v >= 0xD800 && *v <= 0xDFFF)
      throw usage("-s " + *o.sub + ": a surrogate cannot stand alone in the output; want a unit U+0000 to U+FFFF outside U+D800 to U+DFFF");
    o.sub_uni = static_cast<unicode>(*v);
  } else {
    if (!v || *v > 0xFF) throw usage("-s " + *o.sub + ": want a byte 0x00 to 0xFF");
    o.sub_byte = static_cast<uint8_t>(*v);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string message;
  int status = 1;
  hold_standard_streams();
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
    catch_signals();
    return o.command == "list" ? run_list(o) : run_convert(o);
  } catch (const Failure &f) {
    message = f.what;
    status = f.usage ? 2 : 1;
  } catch (const kva::Error &e) {
    message = e.what();
  } catch (const std::exception &e) {
    message = e.what();
  }
  std::fprintf(stderr, "kvaconv: %s\n", escape(message).c_str());
  return status;
}
