// The hvrdump program as a user runs it: exit statuses, messages, options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hvr_bytes.hpp"
#include "json_check.hpp"
#include "run_program.hpp"

namespace {

using kva::test::Outcome;
using kva::test::Scratch;
using kva::test::write_file;

// HVRDUMP_PATH is a macro that must hold a string literal with the program's path; each test
// starts this binary as a separate process through Scratch::run and judges only its status and its
// two output streams.
const std::string kHvrdump = HVRDUMP_PATH;

TEST(HvrdumpCli, ExitStatusesAndMessages) {
  Scratch dir("status");
  // 32 bytes of file header, 80 of bag header and 16 of ThreadingInfo make the 128 bytes that the
  // summary case expects.
  write_file(dir / "good.dat", hvr_bytes::mt_safe(false));
  hvr_bytes::Bytes bad = hvr_bytes::mt_safe(false);
  // Byte 4 is the low byte of the little-endian version, right after the four magic bytes, so 2
  // becomes 3 and the rest of the file stays valid.
  bad[4] = 3;
  write_file(dir / "bad.dat", bad);
  write_file(dir / "empty.dat", hvr_bytes::Bytes{});
  std::filesystem::create_directory(dir / "sub");
  // Status 2 outranks 1, and a file that can't be opened doesn't stop the run: good, missing, bad
  // gives 2 and still reports bad.dat. Help wins before any FILE is opened, so -h with a missing
  // file gives 0. After "--" even "--json" is a file name.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;         // standard error, exactly
    std::string out_has;     // a line of standard output
  } cases[] = {
      {{"good.dat"}, 0, "", "good.dat: valid\n"},
      {{"bad.dat"}, 1, "", "bad.dat: offset 4 (0x4): version is 3, not 2\n"},
      {{"empty.dat"}, 1, "", "empty.dat: offset 0 (0x0): file header: the file is empty\n"},
      {{"good.dat", "good.dat"}, 0, "", "\ngood.dat: 128 bytes\n"},
      {{"good.dat", "bad.dat"}, 1, "", "bad.dat: not valid: 1 violation\n"},
      {{"bad.dat", "good.dat"}, 1, "", "good.dat: valid\n"},
      {{"missing.dat"}, 2, "hvrdump: missing.dat: No such file or directory\n", ""},
      {{"good.dat", "missing.dat", "bad.dat"}, 2, "hvrdump: missing.dat: No such file or directory\n",
       "bad.dat: not valid"},
      {{"sub"}, 2, "hvrdump: sub: Is a directory\n", ""},
      {{"/dev/null"}, 2, "hvrdump: /dev/null: not a regular file\n", ""},
      {{}, 2, "hvrdump: no FILE given\nTry 'hvrdump --help' for more information.\n", ""},
      {{"--json"}, 2, "hvrdump: no FILE given\nTry 'hvrdump --help' for more information.\n", ""},
      {{"-x", "good.dat"}, 2, "hvrdump: -x: unknown option\nTry 'hvrdump --help' for more information.\n", ""},
      {{"--jsn", "good.dat"}, 2, "hvrdump: --jsn: unknown option\nTry 'hvrdump --help' for more information.\n", ""},
      {{"--", "--json"}, 2, "hvrdump: --json: No such file or directory\n", ""},
      {{"--help"}, 0, "", "Usage: hvrdump [--json] FILE...\n"},
      {{"-h", "missing.dat"}, 0, "", "Exit status: 0 if every file is valid, 1 if any file is not valid,\n"},
      {{"--version"}, 0, "", "hvrdump " HVRDUMP_VERSION "\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Outcome r = dir.run(kHvrdump, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    // An empty out_has is found in any string, so the check above proves nothing for those rows;
    // here they must have printed nothing at all. The row that mixes a missing file with readable
    // ones names its expected text and is exempt.
    if (c.status == 2 && c.out_has.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Run as nobody under root, so that the permissions hold.
TEST(HvrdumpCli, UnreadableFile) {
  Scratch dir("unreadable");
  write_file(dir / "locked.dat", hvr_bytes::mt_safe(false));
  write_file(dir / "good.dat", hvr_bytes::mt_safe(false));
  // Taken away only after the file is written, since the mode would otherwise bar the writing as
  // well.
  std::filesystem::permissions(dir / "locked.dat", std::filesystem::perms::none);
  // The scratch folder is root's: let nobody in, and write the outputs.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // good.dat comes second so that its report shows the run went on past the file it couldn't open.
  Outcome r = dir.run(kHvrdump, {"locked.dat", "good.dat"}, "", true);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "hvrdump: locked.dat: Permission denied\n");
  EXPECT_NE(r.out.find("good.dat: valid\n"), std::string::npos) << r.out;
}

TEST(HvrdumpCli, JsonGivesOneDocumentPerFile) {
  Scratch dir("json");
  // The empty name in the middle puts two zero bytes in a row before the list's end, so names[2]
  // is reached only if the reader doesn't take the first such pair for the end.
  write_file(dir / "a.dat", hvr_bytes::funnel(4, {"Alpha", "", "b\xe9"}));
  // Three bytes can't fill the 32-byte file header, hence the null header and the violation at
  // offset 0.
  write_file(dir / "b.dat", hvr_bytes::Bytes{'B', 'A', 'G'});
  Outcome r = dir.run(kHvrdump, {"--json", "a.dat", "b.dat", "missing.dat"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hvrdump: missing.dat: No such file or directory\n");
  json_check::Parser parser(r.out);
  auto docs = parser.documents();
  ASSERT_TRUE(docs.has_value()) << parser.error() << "\n" << r.out;
  // Two documents for three arguments: the missing file gets a message on standard error and no
  // document. The count must hold before the indexing below.
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0]["file"].text, "a.dat");
  EXPECT_TRUE((*docs)[0]["valid"].boolean);
  EXPECT_EQ((*docs)[0]["bags"][0]["apiNames"]["names"][2].text, "b\xe9");
  EXPECT_EQ((*docs)[1]["file"].text, "b.dat");
  EXPECT_FALSE((*docs)[1]["valid"].boolean);
  EXPECT_EQ((*docs)[1]["header"].kind, json_check::Value::Kind::kNull);
  EXPECT_EQ((*docs)[1]["violations"][0]["offset"].number, 0);
}

TEST(HvrdumpCli, FailedWriteOfStandardOutputIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Scratch dir("full");
  write_file(dir / "good.dat", hvr_bytes::mt_safe(false));
  // The file is valid, so status 2 can come only from the output. Writes to /dev/full fail with
  // ENOSPC, which buffered output may not notice before it is flushed.
  Outcome r = dir.run(kHvrdump, {"good.dat"}, "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hvrdump: standard output: No space left on device\n");
}

}  // namespace
