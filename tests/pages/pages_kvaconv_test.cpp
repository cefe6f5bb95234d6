// kvaconv on the code page modules end to end: the built command, finding
// the plug-ins of the build tree by itself (bin/ and lib/kva/ side by side,
// no -d), run in a scratch folder; output compared byte for byte with text
// written out here by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hex.hpp"
#include "kva_page_list.h"
#include "run_program.hpp"

namespace kva::test {
namespace {

struct Case {
  const char *what;
  std::vector<std::string> args; // the file "in" holds input
  std::string input;
  int status;
  std::string out;
  std::string err;
};

TEST(PagesKvaconv, DecodesAndEncodesEachScript) {
  const Case cases[] = {
      {"Cyrillic, 1251", {"decode", "CPCYRL", "in"}, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8\n", 0,
       "Привет, мир! Ёё\n", ""},
      {"Cyrillic back", {"encode", "CPCYRL", "in"}, "Привет, мир! Ёё\n", 0,
       "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8\n", ""},
      {"Central European, 1250", {"decode", "CPEAST", "in"}, "\xA3\xF3\x64\x9F, \x8A\x9A\n", 0, "Łódź, Šš\n", ""},
      {"Greek, 1253", {"decode", "CPGREK", "in"}, "\xC1\xE8\xDE\xED\xE1\n", 0, "Αθήνα\n", ""},
      {"Turkish, 1254", {"encode", "CPTURK", "in"}, "İğneada ış\n", 0, "\xDD\xF0neada \xFD\xFE\n", ""},
      {"Hebrew, 1255", {"decode", "CPHEBR", "in"}, "\xF9\xEC\xE5\xED \xA4\n", 0, "שלום ₪\n", ""},
      {"Arabic, 1256", {"decode", "CPARAB", "in"}, "\xE3\xD1\xCD\xC8\xC7\n", 0, "مرحبا\n", ""},
      {"Baltic, 1257", {"encode", "CPBALT", "in"}, "Ąžuolas\n", 0, "\xC0\xFEuolas\n", ""},
      {"Vietnamese, 1258", {"decode", "CPVIET", "in"}, "Vi\xEA\xCCt\n", 0, "Vi\xC3\xAA\xCC\x80t\n", ""},
      {"Thai, 874", {"decode", "CPTHAI", "in"}, "\xA1\xD2\xC3\n", 0, "การ\n", ""},
      {"an undefined byte", {"decode", "CPCYRL", "in"}, "ab\x98", 1, "ab",
       "kvaconv: in: byte 0x98 at offset 2 has no mapping in CPCYRL\n"},
      {"a character outside the page", {"encode", "CPGREK", "in"}, "ab€c Ж", 1, "ab\x80" "c ",
       "kvaconv: in: character U+0416 at offset 7 has no mapping in CPGREK\n"},
      {"the name in lower case", {"decode", "cpcyrl", "in"}, "\xC0", 0, "А", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir("pages-kvaconv");
    write_file(dir / "in", c.input);
    const Outcome r = dir.run(KVA_KVACONV_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(hex_text(r.out), hex_text(c.out));
    EXPECT_EQ(r.err, c.err);
  }
}

// kvaconv list shows every code page module, under its own name, with its
// type, interface version and description.
TEST(PagesKvaconv, ListShowsEveryPage) {
  Scratch dir("pages-list");
  const Outcome r = dir.run(KVA_KVACONV_PATH, {"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(row);
  }
  for (const kva::single::ListedPage &p : kva::single::kPages) {
    const std::vector<std::string> want = {p.module, p.module, "codepage", "3", "Brevant", "Unicode",
                                           "conversion", "API", "for", "code", "page",
                                           std::to_string(p.page->number)};
    EXPECT_NE(std::find(rows.begin(), rows.end(), want), rows.end())
        << "no row for " << p.module << " in:\n" << r.out;
  }
}

} // namespace
} // namespace kva::test
