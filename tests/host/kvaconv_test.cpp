// kvaconv end to end: the built command run in a temporary directory on the
// bundled sample and on small inputs, outputs compared byte for byte with
// golden hex listings (tests/host/golden/, written by iconv(1) and od(1)
// from examples/cp1252/cafe-menu.txt) and messages compared whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

std::string golden(const std::string &name) {
  std::istringstream hex(read_file(std::string(KVA_GOLDEN_DIR) + "/" + name));
  std::string bytes, token;
  while (hex >> token) bytes += static_cast<char>(std::stoi(token, nullptr, 16));
  return bytes;
}

std::string hex(const std::string &s) {
  std::string out;
  char buf[4];
  for (char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", unsigned{static_cast<unsigned char>(c)});
    out += out.empty() ? "" : " ";
    out += buf;
  }
  return "[" + out + "]";
}

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int status;
  std::string out, err;
};

class Kvaconv : public testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kvaconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() {
    const std::string cmd = "rm -rf " + quote(dir_);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  static std::string path(const std::string &name) { return dir_ + "/" + name; }

  // Runs kvaconv with args (already quoted where needed) in the temporary
  // directory, standard input from `input`, standard output as `out` says.
  static Result run(const std::string &args, const std::string &input = "",
                    const std::string &out = "> stdout") {
    write_file(path("stdin"), input);
    write_file(path("stdout"), "");
    const std::string cmd = "cd " + quote(dir_) + " && " + quote(KVA_KVACONV) + " " + args +
                            " < stdin " + out + " 2> stderr";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(path("stdout")), read_file(path("stderr"))};
  }

  static inline std::string dir_;
};

const std::string kPlugins = std::string("-d ") + KVA_PLUGIN_BUILD_DIR;
const std::string kSample = KVA_SAMPLE;

TEST_F(Kvaconv, DecodeAndEncodeTheSample) {
  const std::string sample = read_file(kSample);
  const std::string utf8 = golden("cafe-menu.utf8.hex");
  const std::string utf16 = golden("cafe-menu.utf16le.hex");
  ASSERT_FALSE(sample.empty());

  Result r = run(kPlugins + " decode CPWEST " + quote(kSample));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == utf8) << "got " << hex(r.out).substr(0, 200);

  r = run(kPlugins + " decode -f utf16le CPWEST " + quote(kSample));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == utf16);

  r = run(kPlugins + " encode CPWEST", utf8);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == sample);

  r = run(kPlugins + " encode --format=utf16le -o back.txt CPWEST -", utf16);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(read_file(path("back.txt")) == sample);
}

TEST_F(Kvaconv, DefaultPluginFolderIsBesideTheExecutable) {
  const Result r = run("decode CPWEST", "caf\xE9");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex("caf\xC3\xA9"));
}

// The help names the default folder without "bin/..", and a missing
// plug-in names it the same way.
TEST_F(Kvaconv, DefaultPluginFolderReadsNormalised) {
  const std::string dir = KVA_PLUGIN_BUILD_DIR;
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("(default: " + dir + ")\n"), std::string::npos) << r.out;
  r = run("decode NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kvaconv: NOPE: no plug-in NOPE.so in " + dir + "\n");
}

TEST_F(Kvaconv, Policies) {
  const struct {
    const char *name;
    std::string args, input;
    int status;
    std::string out, err;
  } cases[] = {
      {"decode, stop by default", "decode CPWEST in", "ab\x81z", 1, "",
       "kvaconv: in: byte 0x81 at offset 2 has no mapping in CPWEST\n"},
      {"decode, substitute", "decode -u substitute CPWEST in", "ab\x81z", 0, "ab\xEF\xBF\xBDz", ""},
      {"decode, the user's substitute", "decode -s U+003F CPWEST in", "a\x8E\x9E", 0, "a??", ""},
      {"decode, skip", "decode -u skip CPWEST in", "\x80" "ab\x90", 0, "ab", ""},
      {"encode, stop", "encode CPWEST in", "x \xE2\x82\xAC", 1, "",
       "kvaconv: in: character U+20AC at offset 2 has no mapping in CPWEST\n"},
      {"encode, stop on a pair", "encode CPWEST in", "\xC3\xA9\xF0\x9F\x98\x80", 1, "",
       "kvaconv: in: character U+1F600 at offset 2 has no mapping in CPWEST\n"},
      {"encode, substitute", "encode -u substitute CPWEST in", "a\xE2\x82\xAC\xF0\x9F\x98\x80z", 0,
       "a\x03\x03z", ""},
      {"encode, the user's substitute", "encode -s 0x3F CPWEST in", "\xC5\xBD", 0, "?", ""},
      {"encode, skip", "encode -u skip CPWEST in", "\xC5\xBE-\xC5\xBD", 0, "-", ""},
      {"invalid UTF-8", "encode CPWEST in", "abc\xC3\x28", 1, "",
       "kvaconv: in: invalid UTF-8 at offset 4\n"},
      {"UTF-8 cut short", "encode CPWEST in", "abc\xE2\x82", 1, "",
       "kvaconv: in: invalid UTF-8 at offset 3: the input ends inside a character\n"},
      {"odd UTF-16LE", "encode -f utf16le CPWEST in", std::string("a\0b", 3), 1, "",
       "kvaconv: in: invalid UTF-16LE at offset 2: an odd number of bytes\n"},
      {"UTF-16LE offset of a unit", "encode -f utf16le CPWEST in", std::string("a\0\xAC\x20", 4), 1, "",
       "kvaconv: in: character U+20AC at offset 2 has no mapping in CPWEST\n"},
      {"NUL bytes pass through", "decode CPWEST in", std::string("a\0b", 3), 0, std::string("a\0b", 3), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("in"), c.input);
    const Result r = run(kPlugins + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Kvaconv, FailedConversionLeavesNoOutputFile) {
  write_file(path("in"), "ok\x81");
  unlink(path("out.txt").c_str());
  const Result r = run(kPlugins + " decode -o out.txt CPWEST in");
  EXPECT_EQ(r.status, 1);
  struct stat st;
  EXPECT_NE(stat(path("out.txt").c_str(), &st), 0) << "out.txt exists";
  EXPECT_EQ(r.err, "kvaconv: in: byte 0x81 at offset 2 has no mapping in CPWEST\n");
}

// Offsets far beyond one chunk of 32767 units, in both directions.
TEST_F(Kvaconv, LongInputs) {
  std::string bytes(200000, 'e');
  for (std::size_t i = 0; i < bytes.size(); i += 3) bytes[i] = '\xE9';
  Result r = run(kPlugins + " decode CPWEST", bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 200000 + (200000 + 2) / 3);
  r = run(kPlugins + " encode CPWEST", r.out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == bytes);

  bytes[150001] = '\x9D';
  r = run(kPlugins + " decode CPWEST", bytes);
  EXPECT_EQ(r.err, "kvaconv: standard input: byte 0x9D at offset 150001 has no mapping in CPWEST\n");

  std::string utf8;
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
  r = run("map -f utf16le " + fake, std::string("a\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hex(r.out), hex(std::string("A\0\x3D\xD8\x00\xDE", 6)));
  r = run("map " + fake, "ab\xFF");
  EXPECT_EQ(r.err, "kvaconv: standard input: invalid UTF-8 at offset 2\n");
  r = run(kPlugins + " map CPWEST", "x");
  EXPECT_EQ(r.err, "kvaconv: CPWEST: a code page plug-in (type 1): map needs a Unicode map plug-in\n");
}

TEST_F(Kvaconv, List) {
  Result r = run(kPlugins + " list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CPWEST   codepage    3  Brevant Unicode conversion API for code page 1252\n"),
            std::string::npos)
      << r.out;

  // The test folder: one map, one foreign object, one old plug-in, one file
  // that is no object at all.
  r = run(std::string("list -d ") + quote(KVA_TEST_PLUGIN_DIR));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAKEMAP  unicode-map 3  Test map: ASCII to upper case\n");
  const std::string d = KVA_TEST_PLUGIN_DIR;
  EXPECT_NE(r.err.find("kvaconv: " + d + "/FOREIGN.so: not a KVA plug-in: no info entry"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kvaconv: " + d + "/NOTELF.so: cannot load: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kvaconv: " + d + "/OLD.so: not a KVA plug-in: KVAGETINFO_OLD gave interface version 2"),
            std::string::npos)
      << r.err;
}

TEST_F(Kvaconv, Errors) {
  const std::string d = KVA_TEST_PLUGIN_DIR;
  const struct {
    const char *name;
    std::string args, err;
  } cases[] = {
      {"no such plug-in", "-d " + quote(d) + " decode NOPE", "kvaconv: NOPE: no plug-in NOPE.so in " + d + "\n"},
      {"a foreign object", "-d " + quote(d) + " decode FOREIGN",
       "kvaconv: " + d + "/FOREIGN.so: not a KVA plug-in: no info entry (no KVAGETINFO_* export)\n"},
      {"decode through a map", "decode " + quote(KVA_FAKEMAP_PATH),
       "kvaconv: FAKEMAP: a Unicode map plug-in (type 3): decode and encode need a code page plug-in\n"},
      {"encode through a map", "-d " + quote(d) + " encode FAKEMAP",
       "kvaconv: FAKEMAP: a Unicode map plug-in (type 3): decode and encode need a code page plug-in\n"},
      {"no such input", kPlugins + " decode CPWEST missing.txt", "kvaconv: missing.txt: No such file or directory\n"},
      {"bad policy", "decode -u maybe CPWEST", "kvaconv: -u maybe: want stop, substitute or skip\n"},
      {"bad format", "decode -f latin1 CPWEST", "kvaconv: -f latin1: want utf8 or utf16le\n"},
      {"bad substitute", "encode -s 0x100 CPWEST", "kvaconv: -s 0x100: want a byte 0x00 to 0xFF\n"},
      {"substitute with skip", "encode -u skip -s 0x3F CPWEST", "kvaconv: -s: a substitute needs -u substitute\n"},
      {"map takes no policy", "map -u skip CASELO", "kvaconv: map: -u and -s do not apply: every unit has a mapping\n"},
      {"list takes no operand", "list CPWEST", "kvaconv: list: takes no operand\n"},
      {"no name", "decode", "kvaconv: decode: no plug-in NAME\n"},
      {"two files", "decode CPWEST a b", "kvaconv: decode: b: one input FILE at most\n"},
      {"unknown command", "convert CPWEST", "kvaconv: convert: unknown command; try kvaconv --help\n"},
      {"unknown option", "decode -x CPWEST", "kvaconv: -x: unknown option\n"},
      {"missing value", "decode CPWEST -o", "kvaconv: -o: needs a value\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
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
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  Result r = run(kPlugins + " decode -o link CPWEST in");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(hex(read_file(path("target"))), hex(want));
  ASSERT_EQ(stat(path("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A FIFO, read by cat while kvaconv writes it (each under a timeout, so
  // that a FIFO replaced by a file cannot leave the other waiting).
  unlink(path("fifo").c_str());
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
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
  write_file(path("big"), std::string(300000, 'x'));
  for (const auto &c : failures) {
    SCOPED_TRACE(c.name);
    r = run(kPlugins + c.args, "", c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
  EXPECT_EQ(stat(path("missing").c_str(), &st), -1);
}

} // namespace
