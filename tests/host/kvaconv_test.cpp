// kvaconv end to end: the built command run in a temporary directory on the
// bundled sample and on small inputs, outputs compared byte for byte with
// golden hex listings (tests/host/golden/, written by iconv(1) and od(1)
// from examples/cp1252/cafe-menu.txt) and messages compared whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_support.hpp"

// Runs the built command as a user would and checks its exit status, standard output and standard
// error. Most tests go through run(), which writes the standard input file, hands a shell command
// line to std::system and reads the two output files back. The tests that need a timeout, a reader
// at the other end of a FIFO or a signal build their own command or spawn the process directly.
// One temporary directory serves the whole suite and its files stay from test to test, so each
// test writes, empties or unlinks the names it depends on. In the messages checked here, status 1
// is a failed run and 2 a usage error.
extern char **environ;

namespace {

using kva_host_test::hex;
using kva_host_test::read_file;
using kva_host_test::write_file;

// Reads a listing as whitespace-separated hex bytes, so "63 61 66 E9" gives the four bytes of
// "caf\xE9". Every token becomes a byte, so a listing must have no offset column, and std::stoi
// throws on a token that is not a number. The local stream named hex hides the hex() function
// here.
std::string golden(const std::string &name) {
  std::istringstream hex(read_file(std::string(KVA_GOLDEN_DIR) + "/" + name));
  std::string bytes, token;
  while (hex >> token) bytes += static_cast<char>(std::stoi(token, nullptr, 16));
  return bytes;
}

// Wraps s as one shell word. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What one run left behind. out is what reached the file stdout in the temporary directory, so it
// is empty when the run sent its output elsewhere.
struct Result {
  int status;
  std::string out, err;
};

// GoogleTest makes a new fixture object for every test, so the directory is held in a static
// member, made once before the first test and removed after the last.
class Kvaconv : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvaconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() {
    const std::string cmd = "rm -rf " + quote(dir_);
    // A failed clean-up is only reported, since it says nothing about the results of the tests.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  static std::string path(const std::string &name) { return dir_ + "/" + name; }

  // Runs kvaconv with args (already quoted where needed) in the temporary
  // directory, standard input from `input`, standard output as `out` says.
  static Result run(const std::string &args, const std::string &input = "",
                    const std::string &out = "> stdout") {
    // Standard input is always a file, empty by default, so a command that reads it without being
    // given any input meets the end at once instead of waiting on the terminal.
    write_file(path("stdin"), input);
    // Emptied first, because `out` may send the output elsewhere and the read below would then
    // return what an earlier run had written.
    write_file(path("stdout"), "");
    // The shell applies redirections from left to right, so `out` stands after "< stdin" and can
    // override it: "> stdout <&-" closes standard input again. The cd lets tests name files
    // relative to the temporary directory and makes messages show those short names.
    const std::string cmd = "cd " + quote(dir_) + " && " + quote(KVA_KVACONV) + " " + args +
                            " < stdin " + out + " 2> stderr";
    const int rc = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. -1 means that
    // the shell did not exit normally; a command killed by a signal usually shows as 128 plus the
    // signal number, which matches none of the statuses the tests expect.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(path("stdout")), read_file(path("stderr"))};
  }

  static inline std::string dir_;
};

// Goes into command lines as it is, so the build path must be one that the shell takes as a single
// word. kSample is a plain path too, but is quoted where it is used.
const std::string kPlugins = std::string("-d ") + KVA_PLUGIN_BUILD_DIR;
const std::string kSample = KVA_SAMPLE;

TEST_F(Kvaconv, DecodeAndEncodeTheSample) {
  const std::string sample = read_file(kSample);
  const std::string utf8 = golden("cafe-menu.utf8.hex");
  const std::string utf16 = golden("cafe-menu.utf16le.hex");
  // read_file returns an empty string for a file it cannot open, so this tells a missing sample
  // from a failed conversion.
  ASSERT_FALSE(sample.empty());

  Result r = run(kPlugins + " decode CPWEST " + quote(kSample));
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as a bool, so that a failure prints the first 200 characters of the listing and not
  // both texts whole.
  EXPECT_TRUE(r.out == utf8) << "got " << hex(r.out).substr(0, 200);

  r = run(kPlugins + " decode -f utf16le CPWEST " + quote(kSample));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == utf16);

  // Encodes the golden bytes and not the output decoded above, so a mistake made alike in both
  // directions cannot cancel itself out.
  r = run(kPlugins + " encode CPWEST", utf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == sample);

  // The long option with "=", an explicit "-" for standard input and -o are covered together; with
  // -o nothing may appear on standard output.
  r = run(kPlugins + " encode --format=utf16le -o back.txt CPWEST -", utf16);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(read_file(path("back.txt")) == sample);
}

TEST_F(Kvaconv, DefaultPluginFolderIsBesideTheExecutable) {
  // Neither -d nor a path is given, so the plug-in is found only if the default folder is worked
  // out correctly. 0xE9 is U+00E9, which is C3 A9 in UTF-8.
  const Result r = run("decode CPWEST", "caf\xE9");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex("caf\xC3\xA9"));
}

// The help names the default folder without "bin/..", and a missing
// plug-in names it the same way.
TEST_F(Kvaconv, DefaultPluginFolderReadsNormalised) {
  // Compared as text, so the build must define this path in its normalised form, without ".."
  // parts.
  const std::string dir = KVA_PLUGIN_BUILD_DIR;
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("(default: " + dir + ")\n"), std::string::npos) << r.out;
  r = run("decode NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kvaconv: NOPE: no plug-in NOPE.so in " + dir + "\n");
}

TEST_F(Kvaconv, Policies) {
  // Offsets count input bytes from 0, in UTF-16LE too: in 61 00 00 DC the lone surrogate is unit 1
  // but offset 2. When encoding, one character gives one substitute byte even if it is a surrogate
  // pair, so a, U+20AC, U+1F600, z becomes a 03 03 z. Literals such as "\x80" "ab" are split
  // because a hex escape would swallow the a and b as further digits, and inputs holding NUL are
  // built with an explicit length because a plain literal would end at the first one.
  const struct {
    const char *name;
    std::string args, input;
    int status;
    std::string out, err;
  } cases[] = {
      {"decode, stop by default", "decode CPWEST in", "ab\x81z", 1, "ab",
       "kvaconv: in: byte 0x81 at offset 2 has no mapping in CPWEST\n"},
      {"decode, substitute", "decode -u substitute CPWEST in", "ab\x81z", 0, "ab\xEF\xBF\xBDz", ""},
      {"decode, the user's substitute", "decode -s U+003F CPWEST in", "a\x8E\x9E", 0, "a??", ""},
      {"decode, skip", "decode -u skip CPWEST in", "\x80" "ab\x90", 0, "ab", ""},
      {"encode, stop", "encode CPWEST in", "x \xE2\x82\xAC", 1, "x ",
       "kvaconv: in: character U+20AC at offset 2 has no mapping in CPWEST\n"},
      {"encode, stop on a pair", "encode CPWEST in", "\xC3\xA9\xF0\x9F\x98\x80", 1, "\xE9",
       "kvaconv: in: character U+1F600 at offset 2 has no mapping in CPWEST\n"},
      {"encode, substitute", "encode -u substitute CPWEST in", "a\xE2\x82\xAC\xF0\x9F\x98\x80z", 0,
       "a\x03\x03z", ""},
      {"encode, the user's substitute", "encode -s 0x3F CPWEST in", "\xC5\xBD", 0, "?", ""},
      {"encode, skip", "encode -u skip CPWEST in", "\xC5\xBE-\xC5\xBD", 0, "-", ""},
      {"invalid UTF-8", "encode CPWEST in", "abc\xC3\x28", 1, "abc",
       "kvaconv: in: invalid UTF-8 at offset 3: a truncated sequence\n"},
      {"an encoded surrogate", "encode CPWEST in", "a\xED\xA0\x80" "b", 1, "a",
       "kvaconv: in: invalid UTF-8 at offset 1: an encoded surrogate\n"},
      {"an overlong form", "encode CPWEST in", "ab\xC0\xAF", 1, "ab",
       "kvaconv: in: invalid UTF-8 at offset 2: an overlong form\n"},
      {"above U+10FFFF", "encode CPWEST in", "\xF4\x90\x80\x80", 1, "",
       "kvaconv: in: invalid UTF-8 at offset 0: a value above U+10FFFF\n"},
      {"a stray continuation byte", "encode CPWEST in", "x\x80", 1, "x",
       "kvaconv: in: invalid UTF-8 at offset 1: a stray continuation byte\n"},
      {"UTF-8 cut short", "encode CPWEST in", "abc\xE2\x82", 1, "abc",
       "kvaconv: in: invalid UTF-8 at offset 3: a truncated sequence at the end of the input\n"},
      {"odd UTF-16LE", "encode -f utf16le CPWEST in", std::string("a\0b", 3), 1, "a",
       "kvaconv: in: invalid UTF-16LE at offset 2: an odd number of bytes\n"},
      {"UTF-16LE lone low surrogate", "encode -f utf16le CPWEST in", std::string("a\0\x00\xDC" "b\0", 6), 1, "a",
       "kvaconv: in: invalid UTF-16LE at offset 2: an unpaired surrogate\n"},
      {"UTF-16LE lone high surrogate", "encode -f utf16le CPWEST in", std::string("\x3D\xD8" "b\0", 4), 1, "",
       "kvaconv: in: invalid UTF-16LE at offset 0: an unpaired surrogate\n"},
      {"UTF-16LE high surrogate at the end", "encode -f utf16le CPWEST in", std::string("a\0\x3D\xD8", 4), 1, "a",
       "kvaconv: in: invalid UTF-16LE at offset 2: an unpaired surrogate at the end of the input\n"},
      {"UTF-16LE offset of a unit", "encode -f utf16le CPWEST in", std::string("a\0\xAC\x20", 4), 1, "a",
       "kvaconv: in: character U+20AC at offset 2 has no mapping in CPWEST\n"},
      {"NUL bytes pass through", "decode CPWEST in", std::string("a\0b", 3), 0, std::string("a\0b", 3), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("in"), c.input);
    const Result r = run(kPlugins + " " + c.args);
    // The checks do not stop the loop, so one run shows every failing case; SCOPED_TRACE adds the
    // name of the case to each message.
    EXPECT_EQ(r.status, c.status);
    // Both sides go through hex() so that control bytes and invalid UTF-8 can be read in a failure
    // message.
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.err, c.err);
  }
}

// The temporary files beside FILE that a run left behind.
std::vector<std::string> leftovers(const std::string &dir, const std::string &file) {
  // rfind with position 0 can match only at the start, so this is a prefix test: for out.txt it
  // finds names beginning "out.txt.kvaconv-" but not out.txt itself. The order is whatever the
  // directory gives; the callers only ask whether the list is empty.
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(file + ".kvaconv-", 0) == 0) found.push_back(e.path().string());
  return found;
}

TEST_F(Kvaconv, FailedConversionLeavesNoOutputFile) {
  write_file(path("in"), "ok\x81");
  // Clears the name in case an earlier test left it; the result is ignored because a file that is
  // not there is just as good.
  unlink(path("out.txt").c_str());
  Result r = run(kPlugins + " decode -o out.txt CPWEST in");
  EXPECT_EQ(r.status, 1);
  struct stat st;
  EXPECT_NE(stat(path("out.txt").c_str(), &st), 0) << "out.txt exists";
  EXPECT_EQ(r.err, "kvaconv: in: byte 0x81 at offset 2 has no mapping in CPWEST\n");

  // A FILE that was there stays as it was, however far the run got.
  write_file(path("out.txt"), "old contents");
  // The unmappable byte now follows a million good ones, so the run fails late, with much already
  // converted, where the first run failed after two bytes.
  write_file(path("in"), std::string(1000000, 'a') + "\x81");
  r = run(kPlugins + " decode -o out.txt CPWEST in");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(path("out.txt")), "old contents");
  // The name is shared by both runs above, so this catches a temporary file left by either.
  EXPECT_EQ(leftovers(dir_, "out.txt"), std::vector<std::string>{});
}

// Under the stop policy, what was converted before the unmappable or
// invalid input is written out before the error, as iconv(1) does.
TEST_F(Kvaconv, StopWritesWhatCameBefore) {
  const std::string run_of = std::string(1000000, 'a');
  std::string units;
  // Half a million units are 1000000 bytes. As input, units puts the bad unit at byte offset
  // 1000000 and yields 500000 characters; as expected output for the million-byte run it is needed
  // twice, 2000000 bytes.
  for (int i = 0; i < 500000; ++i) units += std::string("a\0", 2);
  // Each case fails with status 1 and still delivers everything before the offset in its message.
  // This holds for standard output; a file named by -o is left untouched instead, as the test
  // above checks.
  const struct {
    const char *name;
    std::string args, input, out, err;
  } cases[] = {
      {"decode, a long run", "decode CPWEST", run_of + "\x81", run_of,
       "kvaconv: standard input: byte 0x81 at offset 1000000 has no mapping in CPWEST\n"},
      {"decode, a short input", "decode CPWEST", "ab\x81", "ab",
       "kvaconv: standard input: byte 0x81 at offset 2 has no mapping in CPWEST\n"},
      {"decode to UTF-16LE", "decode -f utf16le CPWEST", run_of + "\x81", units + units,
       "kvaconv: standard input: byte 0x81 at offset 1000000 has no mapping in CPWEST\n"},
      {"encode, a long run", "encode CPWEST", run_of + "\xE2\x82\xAC", run_of,
       "kvaconv: standard input: character U+20AC at offset 1000000 has no mapping in CPWEST\n"},
      {"encode, invalid UTF-8", "encode CPWEST", run_of + "\xFF", run_of,
       "kvaconv: standard input: invalid UTF-8 at offset 1000000: a byte that UTF-8 never uses\n"},
      {"encode, UTF-16LE", "encode -f utf16le CPWEST", units + std::string("\x00\xDC", 2),
       std::string(500000, 'a'), "kvaconv: standard input: invalid UTF-16LE at offset 1000000: an unpaired surrogate\n"},
      {"map, invalid UTF-8", "map " + quote(KVA_FAKEMAP_PATH), run_of + "\xC0\x80", std::string(1000000, 'A'),
       "kvaconv: standard input: invalid UTF-8 at offset 1000000: an overlong form\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(kPlugins + " " + c.args, c.input);
    EXPECT_EQ(r.status, 1);
    // The sizes are compared first because two numbers say more in a failure message than two
    // texts of a million bytes.
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out) << "the output differs";
    EXPECT_EQ(r.err, c.err);
  }
}

// Characters and invalid sequences at every byte around the places where
// kvaconv cuts its input (blocks of 512 KiB, each decoded in two parts that
// meet two thirds into it): a valid character comes through whole, an
// invalid one is reported at the offset of its first byte, with everything
// before it written.
TEST_F(Kvaconv, CharactersAcrossBlockBoundaries) {
  const std::string fake = quote(KVA_FAKEMAP_PATH);
  // The map only turns ASCII letters to upper case, so a valid piece must come out byte for byte
  // as it went in. The truncated piece ends in an a, which is no continuation byte and so breaks
  // the sequence off wherever the cut falls.
  const struct {
    const char *name;
    std::string bytes;
    std::string err; // "" for a valid character
  } pieces[] = {
      {"two-byte", "\xC3\xA9", ""},
      {"three-byte", "\xE2\x80\x94", ""},
      {"four-byte", "\xF0\x9F\x98\x80", ""},
      {"a truncated sequence", "\xE2\x80" "a", "a truncated sequence"},
      {"an encoded surrogate", "\xED\xA0\x80", "an encoded surrogate"},
      {"a stray continuation byte", "\x80", "a stray continuation byte"},
  };
  // These repeat the command's own cutting points and must change with them, or the test no longer
  // probes the boundaries. block is 524288 and part is 174762 * 2 = 349524, as the division comes
  // first and drops the remainder; the four bases are therefore 349524, 524288, 873812 and
  // 1048576.
  const std::size_t K = 256 * 1024, block = 2 * K, part = block / 3 * 2;
  for (std::size_t base : {part, block, block + part, 2 * block})
    for (std::size_t at = base - 4; at <= base + 3; ++at)
      for (const auto &c : pieces) {
        // Each piece starts at eight places around a base. A four-byte character at base - 4 ends
        // exactly at the cut, at base - 3 to base - 1 it straddles it with three, two or one bytes
        // before it, and from base on it lies wholly behind it.
        SCOPED_TRACE(testing::Message() << c.name << " at " << at);
        // The filler adds up to 5 * K = 1310720 bytes wherever the piece is, so input goes on well
        // past the last position tested, 1048579.
        write_file(path("in"), std::string(at, 'a') + c.bytes + std::string(5 * K - at, 'a'));
        const Result r = run("map " + fake + " in");
        if (c.err.empty()) {
          // ASSERT and not EXPECT: there are 4 * 8 * 6 = 192 runs, and a broken boundary would
          // otherwise repeat much the same failure many times.
          ASSERT_EQ(r.status, 0) << r.err;
          ASSERT_TRUE(r.out == std::string(at, 'A') + c.bytes + std::string(5 * K - at, 'A'));
        } else {
          ASSERT_EQ(r.status, 1);
          ASSERT_EQ(r.err, "kvaconv: in: invalid UTF-8 at offset " + std::to_string(at) + ": " + c.err + "\n");
          ASSERT_TRUE(r.out == std::string(at, 'A')) << r.out.size();
        }
      }
}

// Several FILEs are one input, in order; - is standard input; an error
// names the FILE and the offset within it.
TEST_F(Kvaconv, SeveralInputFiles) {
  write_file(path("a"), "caf\xE9\n");
  write_file(path("b"), "na\xEFve\n");
  write_file(path("bad"), "\xE9t\xE9\x81");
  // Standard input takes its place between the files, and a is named twice and must be read twice.
  // 0x93 and 0x94 are the curly quotes U+201C and U+201D, three bytes each in UTF-8.
  Result r = run(kPlugins + " decode CPWEST a - b a", "\x93x\x94\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "caf\xC3\xA9\n\xE2\x80\x9Cx\xE2\x80\x9D\nna\xC3\xAFve\ncaf\xC3\xA9\n");

  r = run(kPlugins + " decode CPWEST a bad b");
  EXPECT_EQ(r.status, 1);
  // All of a and the start of bad are written, and nothing of b, since the run ends at the error.
  // The offset is 3 within bad, not 8 in the joined input.
  EXPECT_EQ(r.out, "caf\xC3\xA9\n\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(r.err, "kvaconv: bad: byte 0x81 at offset 3 has no mapping in CPWEST\n");

  write_file(path("u1"), "\xC3\xA9");
  // The euro sign is at offset 1 of u2; counted from the start of u1 it would be 3.
  write_file(path("u2"), "x\xE2\x82\xAC");
  r = run(kPlugins + " encode CPWEST u1 u2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\xE9x");
  EXPECT_EQ(r.err, "kvaconv: u2: character U+20AC at offset 1 has no mapping in CPWEST\n");

  // A character is not joined across files: each ends where it ends.
  write_file(path("cut"), "\xC3");
  write_file(path("rest"), "\xA9");
  // Joined, C3 A9 would be a valid U+00E9, so an error here shows that the decoder's state does
  // not carry over from one file to the next.
  r = run(kPlugins + " encode CPWEST cut rest");
  EXPECT_EQ(r.err, "kvaconv: cut: invalid UTF-8 at offset 0: a truncated sequence at the end of the input\n");

  // The missing file is reported when its turn comes, so the text of a is already written.
  r = run(kPlugins + " decode CPWEST a missing b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "caf\xC3\xA9\n");
  EXPECT_EQ(r.err, "kvaconv: missing: No such file or directory\n");
}

// Offsets far beyond one chunk of 32767 units, in both directions.
TEST_F(Kvaconv, LongInputs) {
  std::string bytes(200000, 'e');
  // Indexes 0, 3, 6 and so on hold 0xE9, (200000 + 2) / 3 = 66667 of them. Each becomes two bytes
  // in UTF-8, so the output has 266667 bytes.
  for (std::size_t i = 0; i < bytes.size(); i += 3) bytes[i] = '\xE9';
  Result r = run(kPlugins + " decode CPWEST", bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 200000 + (200000 + 2) / 3);
  r = run(kPlugins + " encode CPWEST", r.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == bytes);

  // 50001 two-byte characters come before this place, so an offset counted in output bytes would
  // be 200002. The expected 150001 shows that it is counted in input bytes.
  bytes[150001] = '\x9D';
  r = run(kPlugins + " decode CPWEST", bytes);
  EXPECT_EQ(r.err, "kvaconv: standard input: byte 0x9D at offset 150001 has no mapping in CPWEST\n");

  std::string utf8;
  // The euro sign comes after 40000 * 3 = 120000 bytes but only 80000 units, so a message that
  // gave units instead of bytes would be caught.
  for (int i = 0; i < 40000; ++i) utf8 += "\xC3\xA9x"; // 3 bytes, 2 units each
  utf8 += "\xE2\x82\xAC";
  r = run(kPlugins + " encode CPWEST", utf8);
  EXPECT_EQ(r.err, "kvaconv: standard input: character U+20AC at offset 120000 has no mapping in CPWEST\n");
}

TEST_F(Kvaconv, MapThroughAUnicodeMapPlugin) {
  const std::string fake = quote(KVA_FAKEMAP_PATH);
  Result r = run("map " + fake, "abc \xF0\x9F\x98\x80 \xC3\xA9z\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex("ABC \xF0\x9F\x98\x80 \xC3\xA9Z\n"));
  // The bytes 3D D8 00 DE are the pair D83D DE00, U+1F600, which must pass through the map
  // unchanged and in order.
  r = run("map -f utf16le " + fake, std::string("a\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(std::string("A\0\x3D\xD8\x00\xDE", 6)));
  r = run("map " + fake, "ab\xFF");
  EXPECT_EQ(r.err, "kvaconv: standard input: invalid UTF-8 at offset 2: a byte that UTF-8 never uses\n");
  // UTF-16LE input is checked as strictly in map as in encode.
  r = run("map -f utf16le " + fake, std::string("a\0\x00\xDC", 4));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(hex(r.out), hex(std::string("A\0", 2)));
  EXPECT_EQ(r.err, "kvaconv: standard input: invalid UTF-16LE at offset 2: an unpaired surrogate\n");
  // The plug-in loads without trouble but is of the wrong type for the command, and the message
  // names both the type found and the one needed.
  r = run(kPlugins + " map CPWEST", "x");
  EXPECT_EQ(r.err, "kvaconv: CPWEST: a code page plug-in (type 1): map needs a Unicode map plug-in\n");
}

TEST_F(Kvaconv, List) {
  Result r = run(kPlugins + " list");
  EXPECT_EQ(r.status, 0) << r.err;
  // If there is no newline, find gives npos, npos + 1 wraps to 0 and the substring is empty, so
  // the comparison fails instead of throwing.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "NAME    MODULE  TYPE         VERSION  DESCRIPTION\n") << r.out;
  // The newline in front ties the match to a whole row, wherever in the list the row stands.
  EXPECT_NE(r.out.find("\nCPWEST  CPWEST  codepage     3        Brevant Unicode conversion API for code page 1252\n"),
            std::string::npos)
      << r.out;

  // The test folder: one map, and files that are refused, each named on
  // standard error; none of their code runs.
  r = run(std::string("list -d ") + quote(KVA_TEST_PLUGIN_DIR));
  // Refused files make the status 1, but the plug-ins that are good are still listed.
  EXPECT_EQ(r.status, 1);
  // The first two columns are as wide as their longest entry plus two spaces: 9 for FAKEMAP here,
  // 8 for CPWEST above.
  EXPECT_EQ(r.out, "NAME     MODULE   TYPE         VERSION  DESCRIPTION\n"
                   "FAKEMAP  FAKEMAP  unicode-map  3        Test map: ASCII to upper case\n");
  const std::string d = KVA_TEST_PLUGIN_DIR;
  // Looked for one by one, so neither their order nor further messages matter. The FOREIGN text
  // stops after "lib" so as not to depend on which library is named.
  for (const std::string &want :
       {"kvaconv: " + d + "/CTOR.so: not a KVA plug-in: it has an initialisation routine (DT_INIT_ARRAY); a plug-in has none\n",
        "kvaconv: " + d + "/FOREIGN.so: not a KVA plug-in: it loads lib",
        "kvaconv: " + d + "/NOTELF.so: cannot load: not an ELF object\n",
        "kvaconv: " + d + "/OLD.so: not a KVA plug-in: KVAGETINFO_OLD gave interface version 2, want 3\n"})
    EXPECT_NE(r.err.find(want), std::string::npos) << want << " not in\n" << r.err;
  EXPECT_EQ(r.err.find("constructor ran"), std::string::npos) << r.err;
}

// A folder as a new user might have it: a half-copied plug-in, a FIFO, a
// folder, a foreign object, a plug-in under another file name, one whose
// strings hold control characters. list never blocks or crashes, lists the
// good ones and names every other; NAME is what to pass on the command line.
TEST_F(Kvaconv, ListAFolderOfAnything) {
  const std::string d = path("mixed");
  // Removed first because create_directory returns false for a folder that already exists, which
  // would fail the assertion when the test is repeated in the same process.
  std::filesystem::remove_all(d);
  ASSERT_TRUE(std::filesystem::create_directory(d));
  const std::string cpwest = read_file(std::string(KVA_PLUGIN_BUILD_DIR) + "/CPWEST.so");
  // The first 4096 bytes keep the ELF header, so the file is recognised and then refused because a
  // segment reaches past its end.
  write_file(d + "/HALF.so", cpwest.substr(0, 4096));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // listing that simply opened every file would hang.
  ASSERT_EQ(mkfifo((d + "/X.so").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "/D.so").c_str(), 0700), 0);
  std::filesystem::copy_file(KVA_FOREIGN_PATH, d + "/FOREIGN.so");
  std::filesystem::copy_file(KVA_FAKEMAP_PATH, d + "/upper.so");
  std::string forged = read_file(KVA_FAKEMAP_PATH);
  const std::size_t at = forged.find("DESCRIPTION=Test map");
  ASSERT_NE(at, std::string::npos);
  // "DESCRIPTION=" is 12 characters and "Test" 4, so at + 16 is the start of " map". Four
  // characters replace four (newline, escape, [ and 2), which keeps every later offset in the
  // module valid.
  forged.replace(at + 16, 4, "\n\x1B[2");
  write_file(d + "/forged.so", forged);
  // The target is relative to the folder of the link, so it reaches upper.so beside it. The
  // newline in the name checks that file names are escaped like descriptions.
  ASSERT_EQ(symlink("upper.so", (d + "/new\nline.so").c_str()), 0);

  // Built by hand because run() has no time limit; timeout ends a blocked command after 20 seconds
  // and exits with 124.
  const std::string cmd = "cd " + quote(dir_) + " && timeout 20 " + quote(KVA_KVACONV) + " list -d " + quote(d) +
                          " > stdout 2> stderr";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc)) << "killed by a signal";
  EXPECT_EQ(WEXITSTATUS(rc), 1) << "124 is a timeout";
  const std::string out = read_file(path("stdout")), err = read_file(path("stderr"));
  // The rows are in order of NAME, which is the file name without .so, while MODULE comes from the
  // plug-in itself: one module appears here under three names.
  EXPECT_EQ(out, "NAME       MODULE   TYPE         VERSION  DESCRIPTION\n"
                 "forged     FAKEMAP  unicode-map  3        Test\\n\\x1B[2: ASCII to upper case\n"
                 "new\\nline  FAKEMAP  unicode-map  3        Test map: ASCII to upper case\n"
                 "upper      FAKEMAP  unicode-map  3        Test map: ASCII to upper case\n");
  for (const std::string &want :
       {"kvaconv: " + d + "/D.so: cannot load: a directory, not a regular file\n",
        "kvaconv: " + d + "/FOREIGN.so: not a KVA plug-in: it loads lib",
        "kvaconv: " + d + "/HALF.so: cannot load: truncated: segment ",
        "kvaconv: " + d + "/X.so: cannot load: a FIFO, not a regular file\n"})
    EXPECT_NE(err.find(want), std::string::npos) << want << " not in\n" << err;
  EXPECT_EQ(err.find("constructor ran"), std::string::npos) << err;

  // The same files named for a conversion.
  const struct {
    std::string name, err;
  } cases[] = {
      {"HALF", "kvaconv: " + d + "/HALF.so: cannot load: truncated: segment "},
      {"X", "kvaconv: " + d + "/X.so: cannot load: a FIFO, not a regular file\n"},
      {"upper", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result m = run("-d " + quote(d) + " map " + c.name, "abc");
    EXPECT_EQ(m.status, c.err.empty() ? 0 : 1);
    // Only the start is compared, as the details after "segment " depend on the built module. For
    // upper the prefix is empty and matches anything, so the status and the output decide that
    // case.
    EXPECT_EQ(m.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(m.out, c.err.empty() ? "ABC" : "");
  }
}

// A looped symbolic link as NAME or as -d is reported as what it is.
TEST_F(Kvaconv, LoopedLinks) {
  unlink(path("LOOP.so").c_str());
  unlink(path("loopdir").c_str());
  // Each link points at its own name, so following it fails with ELOOP.
  ASSERT_EQ(symlink("LOOP.so", path("LOOP.so").c_str()), 0);
  ASSERT_EQ(symlink("loopdir", path("loopdir").c_str()), 0);
  // LOOP is a name looked up in the -d folder, while ./LOOP.so is taken as a path and goes
  // straight to the loader, hence "cannot load" in the second message only.
  const struct {
    std::string args, err;
  } cases[] = {
      {"-d . decode LOOP", "kvaconv: ./LOOP.so: Too many levels of symbolic links\n"},
      {"decode ./LOOP.so", "kvaconv: ./LOOP.so: cannot load: Too many levels of symbolic links\n"},
      {"-d loopdir decode CPWEST", "kvaconv: loopdir: Too many levels of symbolic links\n"},
      {"-d loopdir list", "kvaconv: loopdir: Too many levels of symbolic links\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args, "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Kvaconv, Errors) {
  const std::string d = KVA_TEST_PLUGIN_DIR;
  // Each of these ends with status 1 and no output. In the last case standard input comes first
  // but is empty, so there is still nothing to write when the missing file is reached.
  const struct {
    const char *name;
    std::string args, err;
  } cases[] = {
      {"no such plug-in", "-d " + quote(d) + " decode NOPE", "kvaconv: NOPE: no plug-in NOPE.so in " + d + "\n"},
      {"an object with a constructor", "-d " + quote(d) + " map CTOR",
       "kvaconv: " + d + "/CTOR.so: not a KVA plug-in: it has an initialisation routine (DT_INIT_ARRAY); a plug-in has none\n"},
      {"a plug-in that breaks its contract", "map " + quote(KVA_BROKEN_PATH) + " abc",
       "kvaconv: " + std::string(KVA_BROKEN_PATH) +
           ": BROKEN func1 broke the conversion contract: status -530 (output full) with nothing used or emitted\n"},
      {"decode through a map", "decode " + quote(KVA_FAKEMAP_PATH),
       "kvaconv: FAKEMAP: a Unicode map plug-in (type 3): decode and encode need a code page plug-in\n"},
      {"encode through a map", "-d " + quote(d) + " encode FAKEMAP",
       "kvaconv: FAKEMAP: a Unicode map plug-in (type 3): decode and encode need a code page plug-in\n"},
      {"no such input", kPlugins + " decode CPWEST missing.txt", "kvaconv: missing.txt: No such file or directory\n"},
      {"a missing second file", kPlugins + " decode CPWEST - missing.txt", "kvaconv: missing.txt: No such file or directory\n"},
  };
  // Input for the BROKEN case: the plug-in must be given something to convert before it can break
  // its contract.
  write_file(path("abc"), "abc");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Usage errors exit 2, before any plug-in is looked for (NOPE does not
// exist); -s is checked against what the command can write.
TEST_F(Kvaconv, UsageErrors) {
  // Were the plug-in looked up first, the NOPE cases would end with status 1 and "no plug-in"
  // instead. The values of -s sit at the edges: 0x100 is the first number too large for a byte,
  // and U+D800 and U+DFFF are the two ends of the surrogate range.
  const struct {
    const char *name;
    std::string args, err;
  } cases[] = {
      {"bad policy", "decode -u maybe NOPE", "kvaconv: -u maybe: want stop, substitute or skip\n"},
      {"bad format", "decode -f latin1 NOPE", "kvaconv: -f latin1: want utf8 or utf16le\n"},
      {"a byte too large", "encode -s 0x100 NOPE", "kvaconv: -s 0x100: want a byte 0x00 to 0xFF\n"},
      {"not a number", "encode -s x NOPE", "kvaconv: -s x: want a byte 0x00 to 0xFF\n"},
      {"a surrogate", "decode -s U+D800 NOPE",
       "kvaconv: -s U+D800: a surrogate cannot stand alone in the output; want a unit U+0000 to U+FFFF outside U+D800 to U+DFFF\n"},
      {"a low surrogate to UTF-16LE", "decode -f utf16le -s U+DFFF NOPE",
       "kvaconv: -s U+DFFF: a surrogate cannot stand alone in the output; want a unit U+0000 to U+FFFF outside U+D800 to U+DFFF\n"},
      {"above one unit", "decode -s U+1F600 NOPE", "kvaconv: -s U+1F600: want a unit U+0000 to U+FFFF\n"},
      {"substitute with skip", "encode -u skip -s 0x3F NOPE", "kvaconv: -s: a substitute needs -u substitute\n"},
      {"map takes no policy", "map -u skip NOPE", "kvaconv: map: -u and -s do not apply: every unit has a mapping\n"},
      {"list takes no operand", "list CPWEST", "kvaconv: list: takes no operand\n"},
      {"list takes no -o", "list -o x", "kvaconv: list: takes no option but -d\n"},
      {"no command", "", "kvaconv: no command; try kvaconv --help\n"},
      {"no name", "decode", "kvaconv: decode: no plug-in NAME\n"},
      {"unknown command", "convert CPWEST", "kvaconv: convert: unknown command; try kvaconv --help\n"},
      {"unknown option", "decode -x CPWEST", "kvaconv: -x: unknown option\n"},
      {"unknown long option", "decode --fast CPWEST", "kvaconv: --fast: unknown option\n"},
      {"missing value", "decode CPWEST -o", "kvaconv: -o: needs a value\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// kvaconv started with standard input a pipe that the test holds open, and
// its output a regular file; the test sends it a signal once the
// temporary file is there.
TEST_F(Kvaconv, SignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    write_file(path("sig.txt"), "old contents");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the read end becomes its standard input, then
    // its copy of the write end is closed, so that the test alone decides when the input ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const std::string out = path("sig.txt"), dir = KVA_PLUGIN_BUILD_DIR;
    std::vector<std::string> args = {KVA_KVACONV, "-d", dir, "decode", "-o", out, "CPWEST"};
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn is done.
    // The list has to end in a null pointer.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child starts with these signals at their default action, whatever
    // the test runner ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal set has no effect unless this flag is given as well.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, KVA_KVACONV, &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Leaves the child as the only reader of the pipe.
    close(in[0]);
    // More than the 64 KiB a Linux pipe holds by default, so the write returns only once the child
    // has begun to read.
    const std::string block(100000, 'a');
    ASSERT_EQ(write(in[1], block.data(), block.size()), static_cast<ssize_t>(block.size()));
    bool started = false;
    // Polls for at most 1000 * 10 ms, about ten seconds. A signal sent before the temporary file
    // exists would not test its removal.
    for (int i = 0; i < 1000 && !started; ++i) {
      started = !leftovers(dir_, "sig.txt").empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT and not ASSERT, so that the child is still signalled and waited for when no file
    // appeared.
    EXPECT_TRUE(started) << "no temporary file";
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Closed only now: an earlier end of input would let the child finish normally and replace
    // sig.txt before the signal reached it.
    close(in[1]);
    // The child must die of the signal itself, not exit with a code after cleaning up, so that
    // whoever started it can see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(read_file(out), "old contents");
    EXPECT_EQ(leftovers(dir_, "sig.txt"), std::vector<std::string>{});
  }
}

// Where -o and standard output may point. A regular file is replaced whole
// on success; a link to one keeps pointing at it; anything else that is no
// folder (a device, a FIFO) is written directly, never replaced by a file.
TEST_F(Kvaconv, OutputTargets) {
  write_file(path("in"), "caf\xE9");
  const std::string want = "caf\xC3\xA9";
  struct stat st;

  // A symbolic link to a file of mode 0600.
  unlink(path("link").c_str());
  write_file(path("target"), "old contents");
  ASSERT_EQ(chmod(path("target").c_str(), 0600), 0);
  // A relative target, resolved in the temporary directory where the link is.
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  Result r = run(kPlugins + " decode -o link CPWEST in");
  EXPECT_EQ(r.status, 0) << r.err;
  // lstat looks at the link itself, whereas the stat further down follows it to the target.
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(hex(read_file(path("target"))), hex(want));
  ASSERT_EQ(stat(path("target").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The replaced file must have the
  // mode of the old one, not that of a newly created file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A FIFO, read by cat while kvaconv writes it (each under a timeout, so
  // that a FIFO replaced by a file cannot leave the other waiting).
  unlink(path("fifo").c_str());
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, so kvaconv runs in the background while cat
  // reads in front. "wait $!" then makes the status of kvaconv, not that of cat, the result of the
  // whole command.
  const std::string fifo_cmd = "cd " + quote(dir_) + " && { timeout 20 " + quote(KVA_KVACONV) + " " +
                               kPlugins + " decode -o fifo CPWEST in 2> stderr & " +
                               "timeout 20 cat fifo > from-fifo; wait $!; }";
  const int rc = std::system(fifo_cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_file(path("stderr"));
  ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(hex(read_file(path("from-fifo"))), hex(want));

  r = run(kPlugins + " decode -o /dev/null CPWEST in");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

  mkdir(path("folder").c_str(), 0700);
  // args begins with a space because it is joined straight to kPlugins. /dev/full fails every
  // write with ENOSPC, and ">&-" and "<&-" start the command with that descriptor closed; the help
  // and the list must report a failed write just as a conversion does.
  const struct {
    const char *name;
    std::string args, out, err;
  } failures[] = {
      {"-o a full device", " decode -o /dev/full CPWEST in", "> stdout",
       "kvaconv: /dev/full: No space left on device\n"},
      {"-o a folder", " decode -o folder CPWEST in", "> stdout", "kvaconv: folder: Is a directory\n"},
      {"-o in a missing folder", " decode -o missing/out CPWEST in", "> stdout",
       "kvaconv: missing/out: No such file or directory\n"},
      {"standard output full", " decode CPWEST in", "> /dev/full",
       "kvaconv: standard output: No space left on device\n"},
      {"standard output closed", " decode CPWEST in", ">&-",
       "kvaconv: standard output: Bad file descriptor\n"},
      {"standard input closed, -o a file", " decode -o out CPWEST", "> stdout <&-",
       "kvaconv: standard input: Bad file descriptor\n"},
      {"a long output, standard output full", " decode CPWEST big", "> /dev/full",
       "kvaconv: standard output: No space left on device\n"},
      {"the help, standard output full", " --help", "> /dev/full",
       "kvaconv: standard output: No space left on device\n"},
      {"the list, standard output full", " list", "> /dev/full",
       "kvaconv: standard output: No space left on device\n"},
  };
  // At 300000 bytes, against the five of the short case, this checks that the error is reported in
  // the same way however much there is to write.
  write_file(path("big"), std::string(300000, 'x'));
  for (const auto &c : failures) {
    SCOPED_TRACE(c.name);
    r = run(kPlugins + c.args, "", c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
  // The missing folder must not have been created on the way to the error.
  EXPECT_EQ(stat(path("missing").c_str(), &st), -1);
}

} // namespace
