// kvaconv map CASELO|CASEHI end to end: the built command on the built
// modules, run in a temporary folder, output compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_plugins.hpp"
#include "module.hpp"
#include "run_program.hpp"

namespace kva_case_test {
namespace {

using namespace std::literals;
using kva::test::hex_text;

struct RunResult {
  int status;
  std::string out, err;
};

class Kvaconv : public ::testing::Test {
protected:
  // kvaconv map [-f FORMAT] -d <build tree's plug-in folder> NAME, input on
  // standard input (or as FILE when as_file).
  RunResult map(const std::string &name, const std::string &input, const std::string &format = "",
                bool as_file = false) {
    kva::test::write_file(dir_ / "in", input);
    std::vector<std::string> args = {"map", "-d", KVA_PLUGIN_BUILD_DIR};
    if (!format.empty()) args.insert(args.end(), {"-f", format});
    args.push_back(name);
    if (as_file) args.push_back((dir_ / "in").string());
    const kva::test::Outcome r = dir_.run(KVA_KVACONV_PATH, args, "", false, as_file ? "" : (dir_ / "in").string());
    return {r.status, r.out, r.err};
  }

  kva::test::Scratch dir_{std::string("case-kvaconv-") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

std::string utf16le(std::initializer_list<unsigned> units) {
  std::string s;
  for (unsigned u : units) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

struct MapCase {
  const char *what;
  const char *plugin;
  const char *format;  // "" for the default, UTF-8
  std::string input;
  std::string want;
};

TEST_F(Kvaconv, MapsTextByTheTables) {
  const MapCase cases[] = {
      {"ASCII", "CASELO", "", "AbC xyZ\n", "abc xyz\n"},
      {"ASCII", "CASEHI", "", "AbC xyZ\n", "ABC XYZ\n"},
      {"no context, simple mappings only", "CASELO", "", "Straße İstanbul ΣΑΣ\n", "straße istanbul σασ\n"},
      {"no context, simple mappings only", "CASEHI", "", "Straße ǅ µ ς\n", "STRAßE Ǆ µ ς\n"},
      {"signs stay", "CASELO", "", "\u03A9 \u2126 \u212A \u212B K\n", "\u03C9 \u2126 \u212A \u212B k\n"},
      {"Georgian", "CASELO", "", "Ⴀ ა\n", "ა ა\n"},
      // U+10400 DESERET CAPITAL LONG I has a lower case, but as a surrogate
      // pair it passes unchanged, as does every character above U+FFFF.
      {"above U+FFFF", "CASELO", "", "A😀B𐐀C\n", "a😀b𐐀c\n"},
      {"above U+FFFF", "CASEHI", "", "a😀b𐐨c\n", "A😀B𐐨C\n"},
      {"empty input", "CASEHI", "", "", ""},
      {"a 0 unit passes", "CASELO", "", "A\0B"s, "a\0b"s},
      {"byte order mark passes", "CASELO", "", "\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "a"},
      {"UTF-16LE", "CASELO", "utf16le", utf16le({'A', 0x0130, 0x00DE, 'z'}), utf16le({'a', 0x0069, 0x00FE, 'z'})},
      {"UTF-16LE", "CASEHI", "utf16le", utf16le({'a', 0x0131, 0x00FF, 'Z'}), utf16le({'A', 0x0049, 0x0178, 'Z'})},
      {"UTF-16LE pair passes", "CASEHI", "utf16le", utf16le({0xD801, 0xDC28, 'a'}), utf16le({0xD801, 0xDC28, 'A'})},
  };
  for (const MapCase &c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + ": " + c.what);
    RunResult r = map(c.plugin, c.input, c.format);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hex_text(r.out), hex_text(c.want));
  }
}

TEST_F(Kvaconv, ReadsANamedFile) {
  RunResult r = map("CASEHI", "file input\n", "", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FILE INPUT\n");
}

struct ErrorCase {
  const char *what;
  const char *format;
  std::string input;
  const char *message;  // all of standard error
};

TEST_F(Kvaconv, RejectsInvalidInputWithItsOffset) {
  const ErrorCase cases[] = {
      {"a byte that starts nothing", "", "ab\xFF" "cd",
       "kvaconv: standard input: invalid UTF-8 at offset 2: a byte that UTF-8 never uses\n"},
      // The offset names the first byte of the invalid sequence, as iconv's does.
      {"an encoded surrogate", "", "x\xED\xA0\x80",
       "kvaconv: standard input: invalid UTF-8 at offset 1: an encoded surrogate\n"},
      {"a lead byte without its continuation", "", "ab\xC3(",
       "kvaconv: standard input: invalid UTF-8 at offset 2: a truncated sequence\n"},
      {"an overlong form", "", "\xC0\xAF", "kvaconv: standard input: invalid UTF-8 at offset 0: an overlong form\n"},
      {"a character cut at the end", "", "abc\xE2\x82",
       "kvaconv: standard input: invalid UTF-8 at offset 3: a truncated sequence at the end of the input\n"},
      {"an odd number of bytes", "utf16le", "A\0B"s,
       "kvaconv: standard input: invalid UTF-16LE at offset 2: an odd number of bytes\n"},
      // UTF-16LE is checked as strictly: a lone surrogate is no text.
      {"a lone low surrogate in UTF-16LE", "utf16le", utf16le({0xDC00, 'A', 0xD83D}),
       "kvaconv: standard input: invalid UTF-16LE at offset 0: an unpaired surrogate\n"},
      {"a lone high surrogate at the end of UTF-16LE", "utf16le", utf16le({'A', 0xD83D}),
       "kvaconv: standard input: invalid UTF-16LE at offset 2: an unpaired surrogate at the end of the input\n"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = map("CASELO", c.input, c.format);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
}

TEST_F(Kvaconv, UnknownPlugin) {
  RunResult r = map("CASEXX", "a");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CASEXX"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// A long stream crosses many calls of at most 32767 units: characters above
// U+FFFF at every position around the call boundaries, in both formats.
TEST_F(Kvaconv, LongStreamAcrossCallBoundaries) {
  std::string in8, want8;
  std::vector<unsigned> in16, want16;
  for (unsigned i = 0; i < 140000; ++i) {
    unsigned r = i % 32767;
    if (r < 3 || r > 32762 || i % 1000 == 0) {
      in8 += "😀";
      want8 += "😀";
      in16.insert(in16.end(), {0xD83D, 0xDE00});
      want16.insert(want16.end(), {0xD83D, 0xDE00});
    } else {
      char c = static_cast<char>('A' + i % 26);
      in8 += c;
      want8 += static_cast<char>(c + 32);
      in16.push_back(static_cast<unsigned char>(c));
      want16.push_back(static_cast<unsigned char>(c + 32));
    }
  }
  RunResult r = map("CASELO", in8);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), want8.size());
  EXPECT_TRUE(r.out == want8) << "UTF-8 output differs";

  std::string in16le, want16le;
  for (unsigned u : in16) in16le += utf16le({u});
  for (unsigned u : want16) want16le += utf16le({u});
  r = map("CASELO", in16le, "utf16le");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), want16le.size());
  EXPECT_TRUE(r.out == want16le) << "UTF-16LE output differs";
}

}  // namespace
}  // namespace kva_case_test
