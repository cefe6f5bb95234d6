// End-to-end tests: the built zuthvr run in a temporary folder, its exit
// status, standard output, standard error and output file checked. When
// hvrdump is built too, every file of a successful run must pass it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "hex.hpp"
#include "hvr_format.hpp"
#include "run_program.hpp"
#include "zuthvr_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kva::test::Bytes;
using kva::test::hex_diff;
using kva::test::Outcome;
using kva::test::RunOptions;
using kva::test::Scratch;
using kva::test::slurp;
using kva::test::slurp_bytes;
using kva::test::to_bytes;
using kva::test::write_file;
using zuthvr_test::ReadGolden;

// zuthvr run in dir, standard input from /dev/null.
Outcome RunZuthvr(const std::vector<std::string>& args, const Scratch& dir, RunOptions options = {}) {
  options.in_path = "/dev/null";
  return dir.run(ZUTHVR_PATH, args, options);
}

std::string ArgsText(const std::vector<std::string>& args) {
  std::string s = "zuthvr";
  for (const auto& a : args) s += " " + a;
  return s;
}

// The second opinion on a file that zuthvr wrote with status 0.
void ExpectValidFile(const Scratch& dir, const std::string& name) {
#ifdef HVRDUMP_PATH
  const Outcome dump = dir.run(HVRDUMP_PATH, {name}, RunOptions{.in_path = "/dev/null"});
  EXPECT_EQ(dump.status, 0) << "hvrdump " << name << " finds fault:\n" << dump.out << dump.err;
#else
  (void)dir;
  (void)name;
#endif
}

const std::string kAlphaBeta = "Alpha\nBeta\n";
const std::string kRules =
    "# comment\n\n\r\nAlpha\r\n  Alpha  \n #Alpha\n,Alpha\nBeta,note\nGamma,\n" +
    std::string(300, 'a') + "\nDelta";

struct GoldenCase {
  std::vector<std::string> args;  // "LIST" stands for the list file
  std::string list;
  const char* golden;
};

TEST(Cli, EveryModeMatchesItsGoldenFile) {
  const GoldenCase cases[] = {
      {{"out.hvr"}, "", "none.hex"},
      {{"-p", "out.hvr"}, "", "p.hex"},
      {{"-u", "out.hvr"}, "", "u.hex"},
      {{"-n", "out.hvr"}, "", "n.hex"},
      {{"-n", "-p", "out.hvr"}, "", "np.hex"},
      {{"-PN", "out.hvr"}, "", "np.hex"},
      {{"-b", "out.hvr"}, "", "b.hex"},
      {{"-b", "-p", "out.hvr"}, "", "bp.hex"},
      {{"-f", "LIST", "out.hvr"}, "", "f_empty.hex"},
      {{"-f", "LIST", "out.hvr"}, kAlphaBeta, "f.hex"},
      {{"-f", "-p", "LIST", "out.hvr"}, kAlphaBeta, "f_p.hex"},
      {{"-u", "-f", "LIST", "out.hvr"}, kAlphaBeta, "f_u.hex"},
      {{"-f", "LIST", "out.hvr"}, kRules, "f_rules.hex"},
      {{"-d", "LIST", "out.hvr"}, "", "d_empty.hex"},
      {{"-d", "LIST", "out.hvr"}, kAlphaBeta, "d.hex"},
      {{"-d", "-p", "LIST", "out.hvr"}, kAlphaBeta, "d_p.hex"},
      {{"-d", "-u", "LIST", "out.hvr"}, kAlphaBeta, "d_u.hex"},
      {{"-D", "-U", "LIST", "out.hvr"}, "Alpha\r\nBeta\r\n", "d_u.hex"},
      {{"-x", "-n", "out.hvr"}, "", "n.hex"},
  };
  for (const GoldenCase& c : cases) {
    Scratch dir("zuthvr-cli");
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "LIST") {
        a = "apis.txt";
        write_file(dir / a, c.list);
      }
    }
    SCOPED_TRACE(ArgsText(args) + " (" + c.golden + ")");
    const Outcome r = RunZuthvr(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, args[0] == "-x" ? "ZUTHVR: Unknown option -x\nUse ZUTHVR -h for help\n" : "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hex_diff(slurp_bytes(dir / "out.hvr"), ReadGolden(c.golden)), "");
    if (!c.list.empty()) {
      EXPECT_EQ(hex_diff(slurp_bytes(dir / "apis.txt"), to_bytes(c.list)), "");
    }
    ExpectValidFile(dir, "out.hvr");
  }
}

TEST(Cli, RefusedRunsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"-n", "-u", "out.hvr"}, "ZUTHVR: -u cannot be used with -n\n"},
      {{"-u", "-b", "out.hvr"}, "ZUTHVR -b cannot be used with -u\n"},
      {{"-p", "-u", "out.hvr"}, "ZUTHVR: -u cannot be used with -p\n"},
      {{"-f", "-d", "apis.txt", "out.hvr"}, "ZUTHVR: -d cannot be used with -f\n"},
      {{"-:", "out.hvr"}, "ZUTHVR: Option -: requires an argument\n"},
      {{"-n"}, "ZUTHVR: Missing output file name\n"},
      {{"-n", "a", "out.hvr"}, "ZUTHVR: Missing output file name\n"},
      {{"out.hvr", "-n"}, "ZUTHVR: Missing output file name\n"},
      {{"-f", "out.hvr"}, "ZUTHVR: Input file name or output file name missing\n"},
      {{"-d", "a", "b", "out.hvr"}, "ZUTHVR: Input file name or output file name missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    Scratch dir("zuthvr-cli");
    write_file(dir / "apis.txt", kAlphaBeta);
    const Outcome r = RunZuthvr(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir / "out.hvr"));
  }
}

TEST(Cli, UsageText) {
  Scratch dir("zuthvr-cli");
  const Outcome none = RunZuthvr({}, dir);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out.rfind("ZUTHVR Ver 1.21. ", 0), 0u) << none.out;
  EXPECT_NE(none.out.find("\nUSAGE: zuthvr [options] [InputFile] OutputFile\n\n"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"-H"}, {"-h", "-n"}, {"-h", "out.hvr"}, {"-n", "-h", "a", "b", "c"}}) {
    SCOPED_TRACE(ArgsText(args));
    const Outcome r = RunZuthvr(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, none.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Standard output that cannot be written: the messages are lost, so the run
// cannot end with status 0; the reason goes to standard error.
TEST(Cli, FailedStandardOutputFails) {
  struct Case {
    std::vector<std::string> args;
    const char* golden;  // the file written all the same, or null
  };
  const Case cases[] = {
      {{"-h"}, nullptr},
      {{"-x", "-n", "out.hvr"}, "n.hex"},
      {{}, nullptr},
      {{"-n", "-u", "out.hvr"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    Scratch dir("zuthvr-cli");
    const Outcome r = RunZuthvr(c.args, dir, {.out_path = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ZUTHVR: standard output: No space left on device\n");
    if (c.golden != nullptr) {
      EXPECT_EQ(hex_diff(slurp_bytes(dir / "out.hvr"), ReadGolden(c.golden)), "");
    }
  }
  // A run that prints nothing does not fail for it.
  Scratch dir("zuthvr-cli");
  const Outcome quiet = RunZuthvr({"-n", "out.hvr"}, dir, {.out_path = "/dev/full"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(Cli, LoneDashIsAFileName) {
  Scratch dir("zuthvr-cli");
  const Outcome r = RunZuthvr({"-n", "-"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex_diff(slurp_bytes(dir / "-"), ReadGolden("n.hex")), "");
  ExpectValidFile(dir, "./-");
}

TEST(Cli, ExistingOutputIsEmptiedAndRewritten) {
  const GoldenCase cases[] = {
      {{"-n", "out.hvr"}, "", "n.hex"},
      {{"-f", "apis.txt", "out.hvr"}, kAlphaBeta, "f.hex"},
      {{"-d", "apis.txt", "out.hvr"}, kAlphaBeta, "d.hex"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    Scratch dir("zuthvr-cli");
    write_file(dir / "apis.txt", c.list);
    write_file(dir / "out.hvr", std::string(1000, '\xff'));
    const Outcome r = RunZuthvr(c.args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex_diff(slurp_bytes(dir / "out.hvr"), ReadGolden(c.golden)), "");
    ExpectValidFile(dir, "out.hvr");
  }
}

TEST(Cli, FilesThatCannotBeOpened) {
  struct Case {
    std::vector<std::string> args;
    const char* errPrefix;  // the perror line names this file
  };
  const Case cases[] = {
      {{"-f", "missing.txt", "out.hvr"}, "missing.txt: No such file or directory\n"},
      {{"-d", "-p", "missing.txt", "out.hvr"}, "missing.txt: No such file or directory\n"},
      {{"-n", "folder"}, "folder: Is a directory\n"},
      {{"folder"}, "folder: Is a directory\n"},
      {{"-b", "folder"}, "folder: Is a directory\n"},
      {{"-f", "apis.txt", "folder"}, "folder: Is a directory\n"},
      {{"-d", "apis.txt", "folder"}, "folder: Is a directory\n"},
      {{"-n", "nofolder/out.hvr"}, "nofolder/out.hvr: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    Scratch dir("zuthvr-cli");
    fs::create_directory(dir / "folder");
    write_file(dir / "apis.txt", kAlphaBeta);
    write_file(dir / "out.hvr", "keep me");
    const Outcome r = RunZuthvr(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.errPrefix);
    // A missing list leaves an existing output as it was.
    EXPECT_EQ(slurp(dir / "out.hvr"), "keep me");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
}

// A write-protected output is refused by the open, like a folder, and keeps
// its content; the same run on a writable file succeeds, so it is the
// protection that refuses it.
TEST(Cli, WriteProtectedOutputIsRefused) {
  const std::vector<std::string> cases[] = {
      {"out.hvr"},
      {"-n", "out.hvr"},
      {"-b", "-p", "out.hvr"},
      {"-f", "apis.txt", "out.hvr"},
      {"-d", "-u", "apis.txt", "out.hvr"},
  };
  for (const auto& args : cases) {
    for (const bool writable : {false, true}) {
      SCOPED_TRACE(ArgsText(args) + (writable ? ", writable" : ", write-protected"));
      Scratch dir("zuthvr-cli");
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
      write_file(dir / "apis.txt", kAlphaBeta);
      write_file(dir / "out.hvr", "keep me");
      fs::permissions(dir / "out.hvr", writable ? fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                    fs::perms::others_exec)
                                                : fs::perms::owner_read | fs::perms::group_read |
                                                      fs::perms::others_read);
      const Outcome r = RunZuthvr(args, dir, {.unprivileged = true});
      if (writable) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "out.hvr: Permission denied\n");
        EXPECT_EQ(slurp(dir / "out.hvr"), "keep me");
      }
    }
  }
}

TEST(Cli, FullDeviceFailsEveryMode) {
  const std::vector<std::string> cases[] = {
      {"/dev/full"},
      {"-p", "/dev/full"},
      {"-n", "/dev/full"},
      {"-b", "-p", "/dev/full"},
      {"-f", "apis.txt", "/dev/full"},
      {"-f", "big.txt", "/dev/full"},
      {"-d", "-u", "apis.txt", "/dev/full"},
      {"-d", "big.txt", "/dev/full"},
  };
  Scratch dir("zuthvr-cli");
  write_file(dir / "apis.txt", kAlphaBeta);
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "Api" + std::to_string(i) + "\n";
  write_file(dir / "big.txt", big);
  for (const auto& args : cases) {
    SCOPED_TRACE(ArgsText(args));
    const Outcome r = RunZuthvr(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error writing to output file\n");
    EXPECT_EQ(r.err, "");
  }
}

// Output that cannot seek: the bag is never appended behind the list.
TEST(Cli, FifoOutputOfTheListModesFails) {
  for (const char* mode : {"-f", "-d"}) {
    SCOPED_TRACE(mode);
    Scratch dir("zuthvr-cli");
    write_file(dir / "apis.txt", kAlphaBeta);
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Holding the read end open lets zuthvr open the write end at once; the
    // few hundred bytes it writes fit the pipe's buffer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Outcome r = RunZuthvr({mode, "apis.txt", "pipe"}, dir);
    Bytes got(4096);
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ZUTHVR: Cannot seek back in output file pipe: Illegal seek\n");
    EXPECT_EQ(r.err, "");
    // The provisional bag and the list, and nothing appended after them.
    EXPECT_EQ(got.size(), std::string(mode) == "-f" ? 140u : 156u);
  }
}

// The other outputs that cannot seek: a pipe (named through /dev/fd) and a
// terminal.
TEST(Cli, PipeAndTerminalOutputOfTheListModesFail) {
  for (const char* mode : {"-f", "-d"}) {
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (terminal ? ", terminal" : ", pipe"));
      Scratch dir("zuthvr-cli");
      write_file(dir / "apis.txt", kAlphaBeta);
      int keep = -1;   // the end that zuthvr does not write; read after the run
      int write = -1;  // inherited by zuthvr, closed here after the run
      std::string name;
      if (terminal) {
        keep = posix_openpt(O_RDWR | O_NOCTTY);
        if (keep < 0 || grantpt(keep) != 0 || unlockpt(keep) != 0 || ptsname(keep) == nullptr) {
          if (keep >= 0) close(keep);
          GTEST_SKIP() << "no pseudo-terminal";
        }
        name = ptsname(keep);
      } else {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        keep = ends[0];
        write = ends[1];
        name = "/dev/fd/" + std::to_string(write);
      }
      const Outcome r = RunZuthvr({mode, "apis.txt", name}, dir);
      if (write >= 0) close(write);
      close(keep);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "ZUTHVR: Cannot seek back in output file " + name + ": Illegal seek\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Cli, FifoOutputOfTheOtherModesWorks) {
  Scratch dir("zuthvr-cli");
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Outcome r = RunZuthvr({"-n", "pipe"}, dir);
  Bytes got(4096);
  const ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex_diff(got, ReadGolden("n.hex")), "");
}

TEST(Cli, SameFileTwiceIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const fs::path& dir);
  };
  const Case cases[] = {
      {"same name", {"-f", "apis.txt", "apis.txt"}, nullptr},
      {"other path", {"-d", "apis.txt", "./sub/../apis.txt"},
       [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {"hard link", {"-f", "-p", "apis.txt", "hard.txt"},
       [](const fs::path& d) { fs::create_hard_link(d / "apis.txt", d / "hard.txt"); }},
      {"symbolic link", {"-d", "-u", "link.txt", "apis.txt"},
       [](const fs::path& d) { fs::create_symlink("apis.txt", d / "link.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir("zuthvr-cli");
    write_file(dir / "apis.txt", kAlphaBeta);
    if (c.prepare) c.prepare(dir.path());
    const Outcome r = RunZuthvr(c.args, dir);
    EXPECT_EQ(r.status, 1);
    const std::string& in = c.args[c.args.size() - 2];
    const std::string& out = c.args.back();
    EXPECT_EQ(r.out, "ZUTHVR: Input file " + in + " and output file " + out + " are the same file\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "apis.txt"), kAlphaBeta);
  }
}

// Whether a read at offset 0 of /proc/self/mem fails with EIO here, as it
// does wherever address 0 is not mapped.
bool ProcMemReadFails() {
  const int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0) return false;
  char byte;
  const bool eio = read(fd, &byte, 1) < 0 && errno == EIO;
  close(fd);
  return eio;
}

// A list that opens but cannot be read at all ends the run before the output
// is opened: an existing output keeps every byte, a missing one stays missing.
TEST(Cli, UnreadableListFails) {
  struct Case {
    const char* list;
    const char* reason;
  };
  const Case lists[] = {
      {"folder", "Is a directory"},
      {"/proc/self/mem", "Input/output error"},
  };
  const Bytes kept = ReadGolden("n.hex");
  for (const Case& c : lists) {
    if (std::string(c.list) == "/proc/self/mem" && !ProcMemReadFails()) {
      ADD_FAILURE() << "a read of /proc/self/mem does not fail with EIO here";
      continue;
    }
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"-f"}, {"-d"}, {"-d", "-u"}}) {
      for (const bool outputExists : {true, false}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {c.list, "out.hvr"});
        SCOPED_TRACE(ArgsText(args) + (outputExists ? ", output exists" : ", no output"));
        Scratch dir("zuthvr-cli");
        fs::create_directory(dir / "folder");
        if (outputExists) write_file(dir / "out.hvr", kept);
        const Outcome r = RunZuthvr(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ZUTHVR: Cannot read input file "s + c.list + ": " + c.reason + "\n");
        EXPECT_EQ(r.err, "");
        if (outputExists) {
          EXPECT_EQ(hex_diff(slurp_bytes(dir / "out.hvr"), kept), "");
        } else {
          EXPECT_FALSE(fs::exists(dir / "out.hvr"));
        }
      }
    }
  }
}

// A list read from a pipe (named through /dev/fd) is copied like a file.
TEST(Cli, ListFromAPipe) {
  for (const char* mode : {"-f", "-d"}) {
    SCOPED_TRACE(mode);
    Scratch dir("zuthvr-cli");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], kAlphaBeta.data(), kAlphaBeta.size()), static_cast<ssize_t>(kAlphaBeta.size()));
    close(ends[1]);
    const Outcome r = RunZuthvr({mode, "/dev/fd/" + std::to_string(ends[0]), "out.hvr"}, dir);
    close(ends[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hex_diff(slurp_bytes(dir / "out.hvr"), ReadGolden(std::string(mode) == "-f" ? "f.hex" : "d.hex")), "");
  }
}

// A list much larger than the reader's block, compared with the names
// built here: the counts, the size and every byte.
TEST(Cli, LargeList) {
  Scratch dir("zuthvr-cli");
  std::string list;
  std::string names;
  std::uint32_t count = 0;
  for (int i = 0; list.size() < 3'000'000; ++i) {
    const std::string name = "QevApiFunction" + std::to_string(i * 7919);
    list += name + (i % 3 == 0 ? "\r\n" : ",note\n");
    if (i % 100 == 0) list += "# section " + std::to_string(i) + "\n";
    names += name + '\0';
    ++count;
  }
  names += '\0';
  write_file(dir / "apis.txt", list);
  const Outcome r = RunZuthvr({"-d", "apis.txt", "out.hvr"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Bytes file = slurp_bytes(dir / "out.hvr");
  ASSERT_EQ(file.size(), 144 + names.size());
  EXPECT_EQ(hvr::get_u32le(&file[32 + 8]), 32 + names.size());  // payloadSize
  EXPECT_EQ(hvr::get_u32le(&file[112 + 12]), count);            // apiCount
  EXPECT_EQ(hvr::get_u32le(&file[112 + 16]), names.size());     // apiBytes
  EXPECT_EQ(hex_diff(Bytes(file.begin() + 144, file.end()), to_bytes(names)), "");
  ExpectValidFile(dir, "out.hvr");
}

}  // namespace
