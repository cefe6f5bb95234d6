// Every unit of both loaded plug-ins against ICU: the simple case mapping
// (u_tolower, u_toupper) kept only where the unit and its result were both
// assigned in Unicode 1.1 (u_charAge), then the exception lists, written here
// on their own from the plug-ins' documentation. Then the named examples, the
// counts and ranges that the tables must show, and the round-trip facts.
#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "case_plugins.hpp"

namespace kva_case_test {
namespace {

// Compares the unit-to-unit tables observed from the loaded plug-ins with three separate sources
// of expectation: a rule computed from ICU, literal examples, and whole-table facts. Most checks
// index the map that loaded_map returns, so they see one unit at a time; two others send a string
// through map_once and so cover units mapped side by side. The rule filters ICU's result by the
// age of both ends, and the exception switches run before that filter. The examples and facts do
// not go through the rule, so a mistake in it cannot hide there.
bool age_1_1(UChar32 c) {
  UVersionInfo v;
  u_charAge(c, v);
  return v[0] == 1 && v[1] == 1 && v[2] == 0 && v[3] == 0;
}

// Falls back to the unit itself when either end is too new, so a later ICU that adds case partners
// does not change the expectation. For example 0x0180 has its capital at 0x0243, added after 1.1,
// and stays 0x0180. Narrowing mapped loses nothing, because characters of age 1.1 all lie below
// 0x10000.
unicode by_rule(UChar32 c, UChar32 mapped) {
  return age_1_1(c) && age_1_1(mapped) ? static_cast<unicode>(mapped) : static_cast<unicode>(c);
}

unicode oracle_lower(unicode c) {
  // Needs its own branch because ICU lowers these capitals to 0x2D00 and up, which are newer than
  // 1.1, so by_rule would leave them unchanged. Adding 0x30 takes 0x10A0 to 0x10D0 and 0x10C5 to
  // 0x10F5.
  if (c >= 0x10A0 && c <= 0x10C5) return static_cast<unicode>(c + 0x30);  // Georgian AN..HOE
  switch (c) {
    // ICU pairs 0x018E with 0x01DD instead, and both are old enough to pass by_rule, so this case
    // must come first.
    case 0x018E: return 0x0258;  // REVERSED E to small REVERSED E
    // From here to 0x212B, ICU has a lower case that by_rule would accept, such as 0x03C9 for
    // 0x2126 or 0x006B for 0x212A. Dropping a label would therefore expect a change.
    case 0x019F:                 // O WITH MIDDLE TILDE
    case 0x01A6:                 // YR
    case 0x2126:                 // OHM SIGN
    case 0x212A:                 // KELVIN SIGN
    case 0x212B:                 // ANGSTROM SIGN
      return c;
    default: return by_rule(c, u_tolower(c));
  }
}

unicode oracle_upper(unicode c) {
  switch (c) {
    // The reverse of the 0x018E case in oracle_lower; ICU gives 0x0258 no upper case, so by_rule
    // would keep it.
    case 0x0258: return 0x018E;  // small REVERSED E to capital
    case 0x00B5:                 // MICRO SIGN
    // ICU would raise this to 0x018E, the capital that 0x0258 already takes here.
    case 0x01DD:                 // TURNED E
    case 0x0275:                 // BARRED O
    case 0x0280:                 // SMALL CAPITAL R
    case 0x0345:                 // YPOGEGRAMMENI
    case 0x03C2:                 // FINAL SIGMA
    case 0x1FBE:                 // PROSGEGRAMMENI
      return c;
    default: return by_rule(c, u_toupper(c));
  }
}

// Reports each mismatch without ending the test and gives up after 20, so a wholly wrong table
// does not flood the log.
void expect_all_units(const CasePlugin &p, unicode (*oracle)(unicode)) {
  const UnitMap &m = loaded_map(p);
  int faults = 0;
  // Starts at 1 because 0 is the terminator in a mapped string. The counter is wider than a unit,
  // since a 16-bit one would wrap before reaching 0x10000.
  for (unsigned c = 1; c < 0x10000 && faults < 20; ++c) {
    unicode want = oracle(static_cast<unicode>(c));
    if (m[c] != want) {
      ++faults;
      ADD_FAILURE() << p.name << ": " << hex_unit(c) << ": got " << hex_unit(m[c]) << ", want "
                    << hex_unit(want);
    }
  }
}

TEST(CaseOracle, CaseloEveryUnitAgainstIcu) { expect_all_units(caselo(), oracle_lower); }
TEST(CaseOracle, CasehiEveryUnitAgainstIcu) { expect_all_units(casehi(), oracle_upper); }

// The whole range in one call: 65535 units with inmax -1 and size 65535 run
// out together, so the status is the input limit.
TEST(CaseOracle, WholeRangeInOneCall) {
  std::vector<unicode> in;
  for (unsigned c = 1; c < 0x10000; ++c) in.push_back(static_cast<unicode>(c));
  in.push_back(0);
  for (const CasePlugin *p : {&caselo(), &casehi()}) {
    SCOPED_TRACE(p->name);
    MapResult r = map_once(*p, in, -1, 0xFFFF);
    EXPECT_EQ(r.status, KVA_STATUS_INPUT_LIMIT);
    ASSERT_EQ(r.used, 0xFFFF);
    // Fatal, so a short result stops the test before the loop below indexes the output up to
    // 65534.
    ASSERT_EQ(r.emitted, 0xFFFF);
    const UnitMap &m = loaded_map(*p);
    // The text starts at unit 1, so unit c sits at index c - 1.
    for (unsigned c = 1; c < 0x10000; ++c)
      ASSERT_EQ(r.out[c - 1], m[c]) << hex_unit(c) << " mapped alone and in a string";
  }
}

// One row serves both plug-ins; a result equal to the input states that the plug-in must leave
// that unit alone.
struct Example {
  const char *what;
  unicode in;
  unicode lower;  // CASELO's result
  unicode upper;  // CASEHI's result
};

const Example kExamples[] = {
    {"A and a", 0x0041, 0x0061, 0x0041},
    {"a", 0x0061, 0x0061, 0x0041},
    {"CAPITAL I WITH DOT ABOVE: simple lower case only", 0x0130, 0x0069, 0x0130},
    {"DOTLESS i", 0x0131, 0x0131, 0x0049},
    {"GREEK CAPITAL OMEGA", 0x03A9, 0x03C9, 0x03A9},
    {"OHM SIGN stays", 0x2126, 0x2126, 0x2126},
    {"KELVIN SIGN stays", 0x212A, 0x212A, 0x212A},
    {"ANGSTROM SIGN stays", 0x212B, 0x212B, 0x212B},
    {"GEORGIAN CAPITAL AN", 0x10A0, 0x10D0, 0x10A0},
    {"GEORGIAN CAPITAL HOE", 0x10C5, 0x10F5, 0x10C5},
    {"GEORGIAN LETTER AN", 0x10D0, 0x10D0, 0x10D0},
    {"CAPITAL REVERSED E", 0x018E, 0x0258, 0x018E},
    {"SMALL REVERSED E", 0x0258, 0x0258, 0x018E},
    {"SMALL TURNED E", 0x01DD, 0x01DD, 0x01DD},
    {"O WITH MIDDLE TILDE", 0x019F, 0x019F, 0x019F},
    {"BARRED O", 0x0275, 0x0275, 0x0275},
    {"YR", 0x01A6, 0x01A6, 0x01A6},
    {"SMALL CAPITAL R", 0x0280, 0x0280, 0x0280},
    {"FULLWIDTH A", 0xFF21, 0xFF41, 0xFF21},
    {"CIRCLED A", 0x24B6, 0x24D0, 0x24B6},
    {"ROMAN NUMERAL ONE", 0x2160, 0x2170, 0x2160},
    {"ALPHA WITH PSILI AND PROSGEGRAMMENI", 0x1F88, 0x1F80, 0x1F88},
    {"alpha with psili and ypogegrammeni", 0x1F80, 0x1F80, 0x1F88},
    {"alpha with ypogegrammeni", 0x1FB3, 0x1FB3, 0x1FBC},
    {"eta with ypogegrammeni", 0x1FC3, 0x1FC3, 0x1FCC},
    {"omega with ypogegrammeni", 0x1FF3, 0x1FF3, 0x1FFC},
    {"titlecase DZ with caron", 0x01C5, 0x01C6, 0x01C4},
    {"titlecase LJ", 0x01C8, 0x01C9, 0x01C7},
    {"titlecase NJ", 0x01CB, 0x01CC, 0x01CA},
    {"titlecase DZ", 0x01F2, 0x01F3, 0x01F1},
    {"MICRO SIGN stays", 0x00B5, 0x00B5, 0x00B5},
    {"FINAL SIGMA stays", 0x03C2, 0x03C2, 0x03C2},
    {"SIGMA", 0x03A3, 0x03C3, 0x03A3},
    {"YPOGEGRAMMENI stays", 0x0345, 0x0345, 0x0345},
    {"PROSGEGRAMMENI stays", 0x1FBE, 0x1FBE, 0x1FBE},
    {"y with diaeresis", 0x00FF, 0x00FF, 0x0178},
    {"Y WITH DIAERESIS", 0x0178, 0x00FF, 0x0178},
    {"sharp s: no one-unit upper case", 0x00DF, 0x00DF, 0x00DF},
    {"n preceded by apostrophe", 0x0149, 0x0149, 0x0149},
    {"ligature ff", 0xFB00, 0xFB00, 0xFB00},
    {"long s with dot: target after 1.1", 0x1E9B, 0x1E9B, 0x1E9B},
    {"long s", 0x017F, 0x017F, 0x0053},
    {"b with stroke: target after 1.1", 0x0180, 0x0180, 0x0180},
    {"GREEK LUNATE SIGMA: target after 1.1", 0x03F2, 0x03F2, 0x03F2},
    {"beta symbol", 0x03D0, 0x03D0, 0x0392},
    {"high surrogate", 0xD800, 0xD800, 0xD800},
    {"low surrogate", 0xDFFF, 0xDFFF, 0xDFFF},
    {"private use", 0xE000, 0xE000, 0xE000},
    {"private use, last", 0xF8FF, 0xF8FF, 0xF8FF},
    {"noncharacter FFFE", 0xFFFE, 0xFFFE, 0xFFFE},
    {"noncharacter FFFF", 0xFFFF, 0xFFFF, 0xFFFF},
};

TEST(CaseOracle, NamedExamples) {
  const UnitMap &lo = loaded_map(caselo());
  const UnitMap &hi = loaded_map(casehi());
  for (const Example &e : kExamples) {
    SCOPED_TRACE(std::string(e.what) + " " + hex_unit(e.in));
    EXPECT_EQ(lo[e.in], e.lower) << "CASELO got " << hex_unit(lo[e.in]) << ", want " << hex_unit(e.lower);
    EXPECT_EQ(hi[e.in], e.upper) << "CASEHI got " << hex_unit(hi[e.in]) << ", want " << hex_unit(e.upper);
  }
}

// A surrogate pair passes unit by unit, in a string with letters around it.
TEST(CaseOracle, SurrogatePairPassesUnchanged) {
  // The closing 0 ends the text long before inmax 100, so six units are expected. The first pair
  // is U+10400, which does have a lower case, U+10428, yet its halves must come out as they went
  // in.
  const std::vector<unicode> in = {0x0041, 0xD801, 0xDC00, 0x0062, 0xDBFF, 0xDFFF, 0};
  MapResult lo = map_once(caselo(), in, 100, 100);
  MapResult hi = map_once(casehi(), in, 100, 100);
  EXPECT_EQ(hex_units(lo.out), hex_units({0x0061, 0xD801, 0xDC00, 0x0062, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(hex_units(hi.out), hex_units({0x0041, 0xD801, 0xDC00, 0x0042, 0xDBFF, 0xDFFF}));
}

int count_changed(const UnitMap &m) {
  int n = 0;
  for (unsigned c = 0; c < 0x10000; ++c) n += m[c] != c;
  return n;
}

// A unit that gains or loses a mapping shifts a total, while a wrong target does not. The totals
// agree with RoundTrips: 704 less its 43 exceptions and 673 less its 12 both leave 661 units, the
// pairs that undo each other.
TEST(CaseFacts, UnitsChanged) {
  EXPECT_EQ(count_changed(loaded_map(caselo())), 704);
  EXPECT_EQ(count_changed(loaded_map(casehi())), 673);
}

TEST(CaseFacts, NothingChangedInOrMappedIntoSurrogatesAndPrivateUse) {
  for (const CasePlugin *p : {&caselo(), &casehi()}) {
    const UnitMap &m = loaded_map(*p);
    for (unsigned c = 0; c < 0x10000; ++c) {
      // Surrogates end at 0xDFFF and private use begins at 0xE000, so one range test covers both.
      if (c >= 0xD800 && c <= 0xF8FF) {
        ASSERT_EQ(m[c], c) << p->name << " changes " << hex_unit(c);
      } else if (m[c] != c) {
        ASSERT_FALSE(m[c] >= 0xD800 && m[c] <= 0xF8FF)
            << p->name << " maps " << hex_unit(c) << " into it: " << hex_unit(m[c]);
      }
    }
  }
}

// Both ends are included: 0x10A0 to 0x10C5 gives 38 units.
std::set<unsigned> range(unsigned first, unsigned last) {
  std::set<unsigned> s;
  for (unsigned c = first; c <= last; ++c) s.insert(c);
  return s;
}

// Each plug-in undoes the other on what it changes, but for the listed units;
// where it does not, the way back is given.
TEST(CaseFacts, RoundTrips) {
  const UnitMap &lo = loaded_map(caselo());
  const UnitMap &hi = loaded_map(casehi());

  std::set<unsigned> lo_not_undone = range(0x10A0, 0x10C5);
  // Besides Georgian, these share their lower case with another capital, which is the one CASEHI
  // returns: 0x01C5 lowers to 0x01C6, which raises to 0x01C4.
  for (unsigned c : {0x0130u, 0x01C5u, 0x01C8u, 0x01CBu, 0x01F2u}) lo_not_undone.insert(c);
  // Each of these shares its upper case with the unit CASELO returns: 0x0131 and 0x0069 both raise
  // to 0x0049, which lowers to 0x0069.
  std::set<unsigned> hi_not_undone = {0x0131, 0x017F, 0x01C5, 0x01C8, 0x01CB, 0x01F2,
                                      0x03D0, 0x03D1, 0x03D5, 0x03D6, 0x03F0, 0x03F1};
  for (unsigned c = 0; c < 0x10000; ++c) {
    if (lo[c] != c) {
      bool undone = hi[lo[c]] == c;
      // Checked in both directions: an unlisted unit that fails to return is an error, and so is a
      // listed one that does return. Changing a mapping may therefore mean editing the list.
      EXPECT_EQ(undone, !lo_not_undone.count(c))
          << "CASELO " << hex_unit(c) << " -> " << hex_unit(lo[c]) << " -> CASEHI " << hex_unit(hi[lo[c]]);
    }
    if (hi[c] != c) {
      bool undone = lo[hi[c]] == c;
      EXPECT_EQ(undone, !hi_not_undone.count(c))
          << "CASEHI " << hex_unit(c) << " -> " << hex_unit(hi[c]) << " -> CASELO " << hex_unit(lo[hi[c]]);
    }
  }

  // The unit, its result from the first plug-in, and what the other plug-in makes of that result;
  // back differs from c in every row.
  struct Back {
    unsigned c, there, back;
  };
  // The Georgian row ends where it went, at 0x10D0, because CASEHI leaves that letter unchanged.
  const Back lo_back[] = {{0x0130, 0x0069, 0x0049}, {0x01C5, 0x01C6, 0x01C4}, {0x01C8, 0x01C9, 0x01C7},
                          {0x01CB, 0x01CC, 0x01CA}, {0x01F2, 0x01F3, 0x01F1}, {0x10A0, 0x10D0, 0x10D0}};
  for (const Back &b : lo_back) {
    EXPECT_EQ(lo[b.c], b.there) << hex_unit(b.c);
    EXPECT_EQ(hi[lo[b.c]], b.back) << hex_unit(b.c);
  }
  const Back hi_back[] = {{0x0131, 0x0049, 0x0069}, {0x017F, 0x0053, 0x0073}, {0x01C5, 0x01C4, 0x01C6},
                          {0x03D0, 0x0392, 0x03B2}, {0x03D1, 0x0398, 0x03B8}, {0x03D5, 0x03A6, 0x03C6},
                          {0x03D6, 0x03A0, 0x03C0}, {0x03F0, 0x039A, 0x03BA}, {0x03F1, 0x03A1, 0x03C1}};
  for (const Back &b : hi_back) {
    EXPECT_EQ(hi[b.c], b.there) << hex_unit(b.c);
    EXPECT_EQ(lo[hi[b.c]], b.back) << hex_unit(b.c);
  }

  std::set<unsigned> both;
  for (unsigned c = 0; c < 0x10000; ++c)
    if (lo[c] != c && hi[c] != c) both.insert(c);
  // Only titlecase digraphs sit between two forms, as 0x01C5 does between 0x01C6 and 0x01C4.
  // Comparing whole sets also catches one that goes missing.
  EXPECT_EQ(both, (std::set<unsigned>{0x01C5, 0x01C8, 0x01CB, 0x01F2}));
}

}  // namespace
}  // namespace kva_case_test
