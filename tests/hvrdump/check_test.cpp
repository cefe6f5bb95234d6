// The reader and checker on files built byte by byte: every mode is valid and
// shows its fields; each rule broken once is reported at its offset.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "hvr_bytes.hpp"
#include "hvr_dump.hpp"
#include "hvr_reader.hpp"
#include "json_check.hpp"

namespace {

using hvr_bytes::Bytes;
using hvr_bytes::get_u32;
using kva::test::hex_rows;
using hvr_bytes::set_u32;

// One file's bytes as both views show them: the report and text of the text run, the raw JSON of
// the JSON run, and that JSON parsed. Tests use json for how bytes are escaped and doc for the
// values of fields.
struct Result {
  hvrdump::Report report;
  std::string text;
  std::string json;
  json_check::Value doc;
};

// Dumps the same bytes twice, once per format, and holds the two runs against each other: the
// violation counts must agree, and the JSON's valid flag must match the report of the text run.
// These are EXPECTs, so a mismatch fails the calling test without stopping it, and each test that
// calls run repeats them on its own input.
Result run(const Bytes& bytes, const char* name = "t.dat") {
  Result r;
  hvrdump::MemorySource source(bytes);
  hvrdump::StringSink text;
  r.report = hvrdump::dump(source, name, hvrdump::Format::kText, text);
  r.text = text.text();
  hvrdump::StringSink json;
  // The JSON run's report serves for the count comparison below; the one handed back in r.report
  // is from the text run.
  hvrdump::Report again = hvrdump::dump(source, name, hvrdump::Format::kJson, json);
  r.json = json.text();
  json_check::Parser parser(r.json);
  auto doc = parser.document();
  EXPECT_TRUE(doc.has_value()) << parser.error() << "\n" << r.json;
  // If the JSON does not parse, r.doc stays a default Value and the failure above carries the
  // parser's error with the raw output.
  if (doc) r.doc = *doc;
  EXPECT_EQ(again.violation_count, r.report.violation_count);
  EXPECT_EQ(r.doc["valid"].boolean, r.report.valid());
  return r;
}

// Text for failure messages, one line per kept violation with its offset in decimal. The report
// keeps a limited number, so for a file with 300 bad names this lists 100 of them while
// violation_count says 300.
std::string violations(const hvrdump::Report& report) {
  std::string out;
  for (const auto& v : report.violations) out += "  " + std::to_string(v.offset) + ": " + v.message + "\n";
  return out;
}

// The -n -p file as a hex listing, written from the record tables.
TEST(HvrBytes, BuilderMatchesHandListing) {
  // Pins the builder to bytes written by hand, since the other tests take their input from it. The
  // sizes add up as 32 for the file header, 80 for the bag header (12 + 16 name + 32 description +
  // 20 reserved2) and 16 for the ThreadingInfo, 128 in all. Numbers are little-endian: version 2
  // is 2, 0, 0, 0. A counted string is a length byte, its characters, then zeros up to the field's
  // width.
  const Bytes want = {
      'B', 'A', 'G', 'F', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      2, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0,  // bagType 2, reserved1, payloadSize 16
      7, 'Z', 'U', 'T', '_', 'B', 'a', 'g', 0, 0, 0, 0, 0, 0, 0, 0,  // name
      11, 'M', 'T', ' ', 'S', 'a', 'f', 'e', ' ', 'Q', 'E', 'V', 0, 0, 0, 0,  // description
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved2
      0, 0, 0, 0,
      3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // ThreadingInfo: flags 3
  };
  Bytes got = hvr_bytes::mt_safe(true);
  EXPECT_EQ(hex_rows(got), hex_rows(want));
  // Each name takes its characters and a zero byte, and one more zero byte closes the list: (5 +
  // 1) + (4 + 1) + 1 = 12.
  EXPECT_EQ(hvr_bytes::name_list({"Alpha", "Beta"}).size(), 12u);
}

// A file that must pass, with its expected length and a few lines of its text view. The length is
// checked on its own, so a change in the builder shows up as a wrong size and not just as shifted
// offsets in the lines.
struct ValidCase {
  const char* what;
  Bytes bytes;
  std::size_t size;
  std::vector<std::string> lines;  // each must stand in the text view
};

// One entry per combination of options. A ZUT bag takes 96 bytes (80 + 16) and an SMP bag 112 (80
// + 32), each plus its list. With -d alone the SMP bag starts at 32 and its list at 144, so Alpha
// and Beta give 144 + 12 = 156; with -p or -u a ZUT bag comes first, everything moves by 96, and
// the same list gives 252.
std::vector<ValidCase> valid_cases() {
  using namespace hvr_bytes;
  // Expected names are bare when they are plain, and quoted when they are empty, hold a blank or
  // hold a byte that needs an escape. After \x01 the letter A is expected as \x41, because a C hex
  // escape would otherwise take the A in as one more digit. The 254-character name is the longest
  // that is valid; 255 characters is among the broken cases.
  return {
      {"no option", flags_only(0), 32, {"      8 0x000008    bagCount    0\n", "t.dat: valid\n"}},
      {"-p", flags_only(2), 128,
       {"    112 0x000070    flags       0x00000002 (PREEMPTIBLE)\n",
        "     60 0x00003c    description \"ZUT QEV Info\" (length 12)\n"}},
      {"-u", flags_only(8), 128, {"    112 0x000070    flags       0x00000008 (MT_UNSAFE)\n"}},
      {"-n", mt_safe(false), 128,
       {"flags       0x00000001 (MT_SAFE)\n", "description \"MT Safe QEV\" (length 11)\n"}},
      {"-n -p", mt_safe(true), 128, {"flags       0x00000003 (MT_SAFE | PREEMPTIBLE)\n"}},
      {"-f, empty list", funnel(4, {}), 129,
       {"     40 0x000028    payloadSize 17\n", "    120 0x000078    apiBytes    1\n",
        "    128 0x000080    end         closing zero byte, after 0 names\n"}},
      {"-f Alpha Beta", funnel(4, {"Alpha", "Beta"}), 140,
       {"flags       0x00000004 (FUNNEL_LISTED)\n", "    128 0x000080  bag 1: ApiNameList\n",
        "    128 0x000080    name 1      Alpha\n", "    134 0x000086    name 2      Beta\n",
        "    139 0x00008b    end         closing zero byte, after 2 names\n"}},
      {"-f -p", funnel(6, {"Alpha"}), 135, {"flags       0x00000006 (PREEMPTIBLE | FUNNEL_LISTED)\n"}},
      {"-f -u", funnel(12, {"Alpha"}), 135, {"flags       0x0000000c (FUNNEL_LISTED | MT_UNSAFE)\n"}},
      {"-f, empty names and blanks", funnel(4, {"", "  Alpha  ", "", " #x", "\t"}), 128 + 19,
       {"    128 0x000080    name 1      \"\"\n", "    129 0x000081    name 2      \"  Alpha  \"\n",
        "    139 0x00008b    name 3      \"\"\n", "    140 0x00008c    name 4      \" #x\"\n",
        "    144 0x000090    name 5      \"\\t\"\n", "after 5 names\n"}},
      {"-f, bytes outside ASCII", funnel(4, {"\x01" "A", "caf\xc3\xa9", "q\"\\", "\x7f"}), 128 + 16,
       {"name 1      \"\\x01\\x41\"\n", "name 2      \"caf\\xc3\\xa9\"\n", "name 3      \"q\\\"\\\\\"\n",
        "name 4      \"\\x7f\"\n"}},
      {"-f, a 254-character name", funnel(4, {std::string(254, 'x')}), 128 + 256,
       {"name 1      " + std::string(254, 'x') + "\n"}},
      {"-f, bytes 0x0a and 0x0d in counts", funnel(4, {"ABCDEFGH"}), 128 + 10,
       {"    120 0x000078    apiBytes    10\n"}},
      {"-b", no_funnel_all(false), 144,
       {"     32 0x000020  bag 1: SMP bag header\n", "    112 0x000070    signature   \"SMPD\"\n",
        "    120 0x000078    mode        1 (NOFUNNEL_ALL)\n", "description \"MT Safe QEV\" (length 11)\n"}},
      {"-b -p", no_funnel_all(true), 240,
       {"      8 0x000008    bagCount    2\n", "    112 0x000070    flags       0x00000002 (PREEMPTIBLE)\n",
        "    128 0x000080  bag 2: SMP bag header\n", "    216 0x0000d8    mode        1 (NOFUNNEL_ALL)\n"}},
      {"-d, empty list", no_funnel_list(0, {}), 145,
       {"     40 0x000028    payloadSize 33\n", "    120 0x000078    mode        0 (NOFUNNEL_LIST)\n",
        "    128 0x000080    apiBytes    1\n", "    144 0x000090    end         closing zero byte, after 0 names\n"}},
      {"-d Alpha Beta", no_funnel_list(0, {"Alpha", "Beta"}), 156, {"    144 0x000090    name 1      Alpha\n"}},
      {"-d -p", no_funnel_list(2, {"Alpha"}), 247, {"    112 0x000070    flags       0x00000002 (PREEMPTIBLE)\n"}},
      {"-d -u Alpha Beta", no_funnel_list(8, {"Alpha", "Beta"}), 252,
       {"    136 0x000088    payloadSize 44\n", "    220 0x0000dc    apiCount    2\n",
        "    224 0x0000e0    apiBytes    12\n", "    246 0x0000f6    name 2      Beta\n"}},
  };
}

TEST(HvrCheck, EveryModeIsValidAndShowsItsFields) {
  for (const ValidCase& c : valid_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bytes.size(), c.size);
    Result r = run(c.bytes);
    // On failure the message shows the violations and the file's bytes, which is enough to tell a
    // builder mistake from a checker mistake.
    EXPECT_TRUE(r.report.valid()) << violations(r.report) << hex_rows(c.bytes);
    EXPECT_FALSE(r.report.provisional);
    // The lines are searched for one by one, so neither their order nor extra lines matter here;
    // the test of the whole text view below covers both.
    for (const std::string& line : c.lines) EXPECT_NE(r.text.find(line), std::string::npos) << line << "\n" << r.text;
    EXPECT_NE(r.text.find("t.dat: valid\n"), std::string::npos);
    EXPECT_TRUE(r.doc["valid"].boolean);
    EXPECT_EQ(r.doc["size"].number, static_cast<double>(c.size));
    EXPECT_EQ(r.doc["violations"].items.size(), 0u);
  }
}

// The whole text view of one file, as a person sees it.
TEST(HvrCheck, TextViewOfAFileWithBothBags) {
  // Flags 8 put a ZUT bag before the SMP bag. The three names show the quoting rule side by side:
  // Alpha stands bare, the empty name and the one with a blank are quoted. They take 6 + 1 + 4
  // bytes and the closing zero byte makes 12, hence apiBytes 12 and a file of 252 bytes.
  Result r = run(hvr_bytes::no_funnel_list(8, {"Alpha", "", "a b"}), "out.dat");
  // Compared as one string, so a change in column widths, in the order of records or in any label
  // must be made here too.
  const char* want =
      "out.dat: 252 bytes\n"
      "      0 0x000000  file header\n"
      "      0 0x000000    signature   \"BAGF\"\n"
      "      4 0x000004    version     2\n"
      "      8 0x000008    bagCount    2\n"
      "     12 0x00000c    reserved    zero (20 bytes)\n"
      "     32 0x000020  bag 1: ZUT bag header\n"
      "     32 0x000020    bagType     2 (ZUT)\n"
      "     36 0x000024    reserved1   0\n"
      "     40 0x000028    payloadSize 16\n"
      "     44 0x00002c    name        \"ZUT_Bag\" (length 7)\n"
      "     60 0x00003c    description \"ZUT QEV Info\" (length 12)\n"
      "     92 0x00005c    reserved2   zero (20 bytes)\n"
      "    112 0x000070  bag 1: ThreadingInfo\n"
      "    112 0x000070    flags       0x00000008 (MT_UNSAFE)\n"
      "    116 0x000074    apiCount    0\n"
      "    120 0x000078    apiBytes    0\n"
      "    124 0x00007c    reserved    0\n"
      "    128 0x000080  bag 2: SMP bag header\n"
      "    128 0x000080    bagType     1 (SMP)\n"
      "    132 0x000084    reserved1   0\n"
      "    136 0x000088    payloadSize 44\n"
      "    140 0x00008c    name        \"SMP_Bag\" (length 7)\n"
      "    156 0x00009c    description \"APIs not to be funnelled\" (length 24)\n"
      "    188 0x0000bc    reserved2   zero (20 bytes)\n"
      "    208 0x0000d0  bag 2: SmpInfo\n"
      "    208 0x0000d0    signature   \"SMPD\"\n"
      "    212 0x0000d4    version     1\n"
      "    216 0x0000d8    mode        0 (NOFUNNEL_LIST)\n"
      "    220 0x0000dc    apiCount    3\n"
      "    224 0x0000e0    apiBytes    12\n"
      "    228 0x0000e4    reserved    zero (12 bytes)\n"
      "    240 0x0000f0  bag 2: ApiNameList\n"
      "    240 0x0000f0    name 1      Alpha\n"
      "    246 0x0000f6    name 2      \"\"\n"
      "    247 0x0000f7    name 3      \"a b\"\n"
      "    251 0x0000fb    end         closing zero byte, after 3 names\n"
      "out.dat: valid\n";
  EXPECT_EQ(r.text, want);
}

TEST(HvrCheck, JsonViewHoldsEveryField) {
  // The file name and two of the API names hold quotes, a backslash, a control byte or bytes above
  // 0x7f, so the escaping of both kinds of string is tested by reading them back through the
  // parser.
  Result r = run(hvr_bytes::no_funnel_list(2, {"Alpha", "", "caf\xe9\x01", "q\"\\"}), "a \"b\"\xff.dat");
  const json_check::Value& d = r.doc;
  EXPECT_EQ(d["file"].text, "a \"b\"\xff.dat");
  EXPECT_EQ(d["header"]["signature"].text, "BAGF");
  EXPECT_EQ(d["header"]["bagCount"].number, 2);
  EXPECT_TRUE(d["header"]["reservedZero"].boolean);
  // ASSERT and not EXPECT, because the lines below index into the array and mean nothing if a bag
  // is absent.
  ASSERT_EQ(d["bags"].items.size(), 2u);
  const json_check::Value& zut = d["bags"][0];
  EXPECT_EQ(zut["offset"].number, 32);
  EXPECT_EQ(zut["type"].text, "ZUT");
  EXPECT_EQ(zut["description"].text, "ZUT QEV Info");
  EXPECT_EQ(zut["threadingInfo"]["flags"].number, 2);
  ASSERT_EQ(zut["threadingInfo"]["flagNames"].items.size(), 1u);
  EXPECT_EQ(zut["threadingInfo"]["flagNames"][0].text, "PREEMPTIBLE");
  const json_check::Value& smp = d["bags"][1];
  EXPECT_EQ(smp["bagType"].number, 1);
  EXPECT_EQ(smp["name"].text, "SMP_Bag");
  EXPECT_EQ(smp["smpInfo"]["offset"].number, 208);
  EXPECT_EQ(smp["smpInfo"]["modeName"].text, "NOFUNNEL_LIST");
  EXPECT_EQ(smp["smpInfo"]["apiCount"].number, 4);
  const json_check::Value& names = smp["apiNames"]["names"];
  ASSERT_EQ(names.items.size(), 4u);
  EXPECT_EQ(names[0].text, "Alpha");
  EXPECT_EQ(names[1].text, "");
  EXPECT_EQ(names[2].text, "caf\xe9\x01");
  EXPECT_EQ(names[3].text, "q\"\\");
  // The closing zero byte comes after the four names, each with its own zero byte: 6 + 1 + 6 + 4 =
  // 17 bytes from the list's start at 240. apiBytes counts the closing byte as well and would be
  // 18.
  EXPECT_EQ(smp["apiNames"]["closingOffset"].number, 240 + 17);
  EXPECT_EQ(d["violationCount"].number, 0);
  // Bytes outside ASCII are escaped, never written raw.
  EXPECT_NE(r.json.find("\"caf\\u00e9\\u0001\""), std::string::npos) << r.json;
  // The cast matters: where char is signed, a raw 0xe9 is negative and would pass as less than
  // 0x80.
  for (char c : r.json) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// A valid file, one change to it, and the violation that must result. The offset is where the
// fault is reported, which need not be where the change was made: setting bagCount to 1 at offset
// 8 is reported at 128, where the uncounted bag begins.
struct BrokenCase {
  const char* what;
  Bytes base;
  std::function<void(Bytes&)> change;
  std::uint64_t offset;  // a violation names this offset
  const char* message;   // and says this
};

// -d -u Alpha Beta: ZUT bag at 32 (ThreadingInfo at 112), SMP bag at 128
// (SmpInfo at 208), list at 240, 252 bytes.
Bytes base_d() { return hvr_bytes::no_funnel_list(8, {"Alpha", "Beta"}); }
// -f -p Alpha Beta: list at 128, 140 bytes.
Bytes base_f() { return hvr_bytes::funnel(6, {"Alpha", "Beta"}); }
// -b -p: ZUT bag at 32, SMP bag at 128 (SmpInfo at 208), 240 bytes.
Bytes base_b() { return hvr_bytes::no_funnel_all(true); }

// Sets one byte. The lambda copies at and v, as it runs long after this call has returned, and
// at() throws on an offset outside the file instead of writing there.
std::function<void(Bytes&)> poke(std::size_t at, std::uint8_t v) {
  return [=](Bytes& b) { b.at(at) = v; };
}
// Sets a 32-bit field given the offset of its first byte, so 112 is the flags of a ZUT bag at 32
// (32 + 80).
std::function<void(Bytes&)> word(std::size_t at, std::uint32_t v) {
  return [=](Bytes& b) { set_u32(b, at, v); };
}
// Shortens the file to size bytes, to break it off inside a record or right between two.
std::function<void(Bytes&)> cut(std::size_t size) {
  return [=](Bytes& b) { b.resize(size); };
}

// One change can break several rules, and the messages are matched as substrings, so the same
// change may stand here twice: bagCount 3 in a file of two bags is over the limit and also more
// than the file holds, both reported at 8. A message often starts or stops mid-sentence to pin
// just the part that matters. When changing a base file, recompute the offsets and the counts in
// the messages, since they are written out as numbers.
std::vector<BrokenCase> broken_cases() {
  return {
      {"signature flipped", base_d(), poke(3, 'X'), 0, "signature is \"BAGX\", not \"BAGF\""},
      {"version 3", base_d(), word(4, 3), 4, "version is 3, not 2"},
      {"bagCount 3", base_d(), word(8, 3), 8, "bagCount is 3; a file holds at most 2 bags"},
      {"bagCount one too many", base_d(), word(8, 3), 8, "bagCount is 3, but the file ends after 2 bags"},
      {"bagCount one too few", base_d(), word(8, 1), 128, "124 bytes follow the last bag"},
      {"bagCount 0 with a bag", hvr_bytes::flags_only(2), word(8, 0), 32,
       "96 bytes follow the file header, which says there are no bags; the file should end at 32 (0x20)"},
      {"file header reserved", base_d(), poke(31, 1), 31, "file header reserved: byte 0x01 at 31 (0x1f)"},
      {"bagType 3", base_d(), word(32, 3), 32, "bag 1 bagType is 3"},
      {"reserved1", base_d(), poke(37, 1), 36, "bag 1 reserved1 is 256, not 0"},
      {"name flipped", base_d(), poke(45, 'z'), 44, "bag 1 name is \"zUT_Bag\", not \"ZUT_Bag\""},
      {"name length byte 8", base_d(), poke(44, 8), 44, "bag 1 name is \"ZUT_Bag\\x00\""},
      {"name length byte 15", base_d(), poke(44, 15), 44, "bag 1 name: length byte 15 leaves no room"},
      {"name without its zero byte", base_d(), poke(52, 'x'), 52, "bag 1 name: byte 0x78 after the 7-character"},
      {"name padding", base_d(), poke(59, 1), 59, "bag 1 name: padding byte 0x01 at 59"},
      {"description unknown", base_d(), poke(61, 'z'), 60, "bag 1 description \"zUT QEV Info\" is not one"},
      {"description padding", base_d(), poke(91, 7), 91, "bag 1 description: padding byte 0x07"},
      {"SMP description for a ZUT bag", base_d(),
       [](Bytes& b) {
         // The description field starts 28 bytes into a bag header, after 12 bytes of numbers and
         // the 16-byte name, so it is at 60 for the bag at 32. Building the full 32-byte field and
         // copying it over also clears the rest of the old text, so the padding stays zero and the
         // wording is what is wrong.
         Bytes d;
         hvr_bytes::counted(d, "APIs not to be funnelled", 32);
         std::copy(d.begin(), d.end(), b.begin() + 60);
       },
       60, "bag 1 description \"APIs not to be funnelled\" is not one of a ZUT bag"},
      {"ZUT bag before the SMP bag says MT Safe QEV", base_d(),
       [](Bytes& b) {
         // The text itself is a valid description, and the builder uses it in other files with a
         // ZUT bag. What breaks the rule is the SMP bag behind it, so this needs a check across
         // two bags.
         Bytes d;
         hvr_bytes::counted(d, "MT Safe QEV", 32);
         std::copy(d.begin(), d.end(), b.begin() + 60);
       },
       60, "does not go with an SMP bag after it"},
      {"reserved2", base_d(), poke(111, 1), 111, "bag 1 reserved2: byte 0x01 at 111"},
      {"flags unknown bit", base_d(), word(112, 0x18), 112, "bag 1 flags 0x18 hold unknown bits 0x10"},
      {"flags MT_SAFE in ZUT QEV Info", base_d(), word(112, 1), 112,
       "bag 1 flags 0x1 (MT_SAFE) do not go with the description \"ZUT QEV Info\", which takes 0x2 or 0x8"},
      {"flags MT_SAFE | MT_UNSAFE in -f", base_f(), word(112, 0xd), 112,
       "which takes 0x4, 0x6 or 0xc"},
      {"flags without FUNNEL_LISTED before a list", base_f(), word(112, 2), 120,
       "apiCount 2 and apiBytes 12 must be 0: no list follows this ThreadingInfo"},
      {"ThreadingInfo apiCount without a list", base_d(), word(116, 1), 116,
       "bag 1 apiCount 1 and apiBytes 0 must be 0"},
      {"ThreadingInfo reserved", base_d(), poke(127, 1), 124, "bag 1 ThreadingInfo reserved is 16777216, not 0"},
      {"ZUT payloadSize one too many", base_d(), word(40, 17), 40,
       "bag 1 payloadSize is 17, but the ThreadingInfo (16 bytes) and apiBytes 0 make 16"},
      {"-f payloadSize one too few", base_f(), word(40, 27), 40, "payloadSize is 27, but the ThreadingInfo"},
      {"SMP bag before the ZUT bag",
       [] {
         // The order is wrong while each bag is well formed on its own. The SMP bag takes 32 to
         // 144 (80 + 32), so the ZUT bag, and the violation, are at 144.
         Bytes b;
         hvr_bytes::file_header(b, 2);
         hvr_bytes::bag_header(b, 1, 32, "SMP_Bag", "MT Safe QEV");
         hvr_bytes::smp_info(b, 1, 0, 0);
         hvr_bytes::bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
         hvr_bytes::threading_info(b, 2, 0, 0);
         return b;
       }(),
       [](Bytes&) {}, 144, "bag 2 follows the SMP bag, which is always the last bag"},
      {"two ZUT bags",
       [] {
         // Two equal bags of 96 bytes, the first at 32 and the second at 128, with a bagCount that
         // matches, so what is left to report is the repetition.
         Bytes b;
         hvr_bytes::file_header(b, 2);
         for (int i = 0; i < 2; ++i) {
           hvr_bytes::bag_header(b, 2, 16, "ZUT_Bag", "ZUT QEV Info");
           hvr_bytes::threading_info(b, 2, 0, 0);
         }
         return b;
       }(),
       [](Bytes&) {}, 128, "bag 2 is a second ZUT bag"},
      {"MT_UNSAFE before an SMP bag of mode 1", base_b(), word(112, 8), 112,
       "bag 1 flags 0x8 (MT_UNSAFE) do not go with the SMP bag of mode 1"},
      {"SMP name", base_d(), poke(147, 'G'), 140, "bag 2 name is \"SMP_BaG\", not \"SMP_Bag\" for an SMP bag"},
      {"SmpInfo signature", base_d(), poke(211, 'X'), 208, "bag 2 SmpInfo signature is \"SMPX\", not \"SMPD\""},
      {"SmpInfo version 2", base_d(), word(212, 2), 212, "bag 2 SmpInfo version is 2, not 1"},
      {"SmpInfo mode 2", base_d(), word(216, 2), 216, "bag 2 SmpInfo mode is 2; the modes are 0"},
      {"SmpInfo mode 1 in -d", base_d(), word(216, 1), 216,
       "bag 2 SmpInfo mode 1 does not go with the description \"APIs not to be funnelled\""},
      {"SmpInfo mode 0 in -b", base_b(), word(216, 0), 216,
       "bag 2 SmpInfo mode 0 does not go with the description \"MT Safe QEV\""},
      {"SmpInfo mode 1 with a list", base_d(),
       [](Bytes& b) {
         // Mode and description are changed together, so they agree with each other and the
         // leftover list becomes the fault. Of the two counts that should be 0, the report is
         // placed at apiBytes (224) when that one is not 0; the ThreadingInfo case above with
         // apiCount 1 and apiBytes 0 is placed at apiCount.
         set_u32(b, 216, 1);
         Bytes d;
         hvr_bytes::counted(d, "MT Safe QEV", 32);
         std::copy(d.begin(), d.end(), b.begin() + 156);
       },
       224, "bag 2 apiCount 2 and apiBytes 12 must be 0: no list follows this SmpInfo"},
      {"SmpInfo reserved", base_d(), poke(239, 1), 239, "bag 2 SmpInfo reserved: byte 0x01 at 239"},
      {"SMP payloadSize one too few", base_d(), word(136, 43), 136,
       "bag 2 payloadSize is 43, but the SmpInfo (32 bytes) and apiBytes 12 make 44"},
      {"-d list without apiBytes", base_b(),
       [](Bytes& b) {
         // Turns the SMP bag of a -b file into one that promises a list, by description and by
         // mode 0, while its counts stay 0. Even an empty list needs its closing zero byte, so
         // apiBytes must be at least 1. The bag is at 128, which puts its description at 156 and
         // its mode at 216.
         Bytes d;
         hvr_bytes::counted(d, "APIs not to be funnelled", 32);
         std::copy(d.begin(), d.end(), b.begin() + 156);
         set_u32(b, 216, 0);
       },
       224, "bag 2 apiBytes is 0, but a list follows this SmpInfo"},
      {"apiCount one too many", base_d(), word(220, 3), 220,
       "bag 2 apiCount is 3, but the 12 bytes of the list end right after name 3, with no closing zero byte"},
      {"apiCount one too few", base_d(), word(220, 1), 246,
       "after 1 name (apiCount) the byte at 246 (0xf6) is 0x42, not the list's closing zero byte"},
      {"apiCount much too many", base_d(), word(220, 5), 220, "bag 2 apiCount is 5, but the 12 bytes of the list hold only 3 names"},
      {"apiBytes one too many", base_d(), word(224, 13), 224,
       "bag 2 apiBytes 13 make the list at 240 (0xf0) end at 253 (0xfd), past the end of the file at 252 (0xfc)"},
      {"apiBytes one too many, payloadSize too", base_d(),
       [](Bytes& b) {
         // payloadSize follows apiBytes (32 + 13 = 45) and a byte is added, so all sizes agree and
         // the fault is inside the list: it closes at 251 but is said to reach 253.
         set_u32(b, 224, 13);
         set_u32(b, 136, 45);
         b.push_back(0);
       },
       252, "1 byte follows the list's closing zero byte at 251 (0xfb) within its apiBytes 13"},
      {"apiBytes one too many, cut at the file's end", base_d(),
       [](Bytes& b) {
         // Here the sizes promise two bytes after the closing zero byte, but the file holds one.
         // The count in the message is of bytes that are there, so it still says 1 byte.
         set_u32(b, 224, 14);
         set_u32(b, 136, 46);
         b.push_back(0);
       },
       252, "1 byte follows the list's closing zero byte at 251 (0xfb) within its apiBytes 14"},
      {"apiBytes one too few, payloadSize too", base_d(),
       [](Bytes& b) {
         // With 11 bytes the list holds both names and their zero bytes (6 + 5) and stops just
         // before its closing zero byte at 251. payloadSize 43 agrees with it, so the sizes do not
         // hide the real fault.
         set_u32(b, 224, 11);
         set_u32(b, 136, 43);
       },
       220, "end right after name 2, with no closing zero byte"},
      {"name holds a comma", base_d(), poke(242, ','), 242, "name 1 holds the byte 0x2c at 242 (0xf2), a comma"},
      {"name holds a carriage return", base_d(), poke(249, '\r'), 249, "name 2 holds the byte 0x0d"},
      {"name begins with #", base_d(), poke(240, '#'), 240, "name 1 at 240 (0xf0) begins with \"#\""},
      {"name of 255 bytes", hvr_bytes::funnel(4, {std::string(255, 'n')}), [](Bytes&) {}, 128,
       "name 1 at 128 (0x80) is 255 bytes long; a name holds at most 254"},
      {"trailing byte", base_d(), [](Bytes& b) { b.push_back(0); }, 252,
       "1 byte follows the last bag; the file should end at 252 (0xfc)"},
      {"trailing bytes after a header alone", hvr_bytes::flags_only(0), [](Bytes& b) { b.resize(40, 0); }, 32,
       "8 bytes follow the file header, which says there are no bags"},
      {"empty file", base_d(), cut(0), 0, "file header: the file is empty"},
      {"cut in the file header", base_d(), cut(20), 0, "file header: the file ends at 20 (0x14)"},
      {"cut after the file header", base_d(), cut(32), 8, "bagCount is 2, but the file ends after 0 bags, at 32"},
      {"cut in a bag header", base_d(), cut(100), 32,
       "bag 1 header: the 80-byte record at 32 (0x20) is cut short by the end of the file at 100 (0x64)"},
      {"cut in a ThreadingInfo", base_d(), cut(120), 112, "bag 1 ThreadingInfo: the 16-byte record at 112"},
      {"cut after the ZUT bag", base_d(), cut(128), 8, "the file ends after 1 bag, at 128"},
      {"cut in an SmpInfo", base_d(), cut(230), 208, "bag 2 SmpInfo: the 32-byte record at 208"},
      {"cut in the list", base_d(), cut(251), 136, "payloadSize 44 makes the bag end at 252 (0xfc), past the end"},
      {"cut in a name", base_d(), cut(243), 224, "apiBytes 12 make the list at 240 (0xf0) end at 252"},
      {"huge counts", base_d(),
       [](Bytes& b) {
         // 32 + 4294967295 does not fit in 32 bits, so the sum in the message shows that it was
         // made in a wider type.
         set_u32(b, 220, 0xffffffff);
         set_u32(b, 224, 0xffffffff);
       },
       136, "bag 2 payloadSize is 44, but the SmpInfo (32 bytes) and apiBytes 4294967295 make 4294967327"},
      {"payloadSize that a 32-bit sum would wrap to", base_f(),
       [](Bytes& b) {
         // 16 + 0xfffffff0 is exactly 2 to the power 32, which a 32-bit sum would turn into 0, the
         // very payloadSize set here. The file would then pass this rule.
         set_u32(b, 120, 0xfffffff0);
         set_u32(b, 40, 0);
       },
       40, "payloadSize is 0, but the ThreadingInfo (16 bytes) and apiBytes 4294967280 make 4294967296"},
      {"huge payloadSize", base_d(), word(40, 0xffffffff), 40,
       "bag 1 payloadSize 4294967295 makes the bag end at 4294967407"},
      {"unknown bag type with a huge payloadSize", base_d(),
       [](Bytes& b) {
         // With an unknown type there is no record whose size payloadSize could be compared with,
         // so what is left to check is whether the bag stays inside the file.
         set_u32(b, 32, 9);
         set_u32(b, 40, 0xfffffff0);
       },
       40, "bag 1 payloadSize 4294967280 runs past the end of the file"},
  };
}

TEST(HvrCheck, EachBrokenRuleIsReportedAtItsOffset) {
  for (const BrokenCase& c : broken_cases()) {
    SCOPED_TRACE(c.what);
    // A copy, as the case is const and change edits the bytes in place.
    Bytes bytes = c.base;
    c.change(bytes);
    Result r = run(bytes);
    EXPECT_FALSE(r.report.valid()) << hex_rows(bytes);
    // A damaged file must not be taken for one that was left unfinished, which has a verdict of
    // its own.
    EXPECT_FALSE(r.report.provisional);
    bool found = false;
    for (const auto& v : r.report.violations) {
      // Offset and message must match in the same violation; the right text at another offset does
      // not count. Other violations beside it are allowed, since one change may have further
      // effects.
      found = found || (v.offset == c.offset && v.message.find(c.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << "want " << c.offset << ": " << c.message << "\ngot:\n" << violations(r.report);
    EXPECT_EQ(r.doc["violationCount"].number, static_cast<double>(r.report.violation_count));
    EXPECT_NE(r.text.find("t.dat: not valid: "), std::string::npos) << r.text;
    // Every violation is a line of the text view, with its offset in both bases.
    char where[64];
    // The offset is cast because the type behind uint64_t differs between platforms, while %llu
    // and %llx need unsigned long long.
    std::snprintf(where, sizeof where, "t.dat: offset %llu (0x%llx): ", static_cast<unsigned long long>(c.offset),
                  static_cast<unsigned long long>(c.offset));
    EXPECT_NE(r.text.find(where), std::string::npos) << r.text;
  }
}

// A file whose last bag was never completed. The violation is placed at that bag's payloadSize, 8
// bytes into its header: 40 when the bag is the first, at 32, and 136 when a ZUT bag comes before
// it and it starts at 128.
struct ProvisionalCase {
  const char* what;
  Bytes bytes;
  std::uint64_t offset;
  std::vector<std::string> names;
  bool closed;  // the list ends with its closing zero byte
};

TEST(HvrCheck, ProvisionalFilesAreReportedAsSuch) {
  using hvr_bytes::name_list;
  // The two stopped cases show what is kept of a broken-off list: from A, 0, B, e come the names A
  // and Be, though Be has no zero byte, and from no bytes at all come no names.
  std::vector<ProvisionalCase> cases = {
      {"-f", hvr_bytes::funnel_provisional(name_list({"Alpha", "Beta"})), 40, {"Alpha", "Beta"}, true},
      {"-f, empty list", hvr_bytes::funnel_provisional(name_list({})), 40, {}, true},
      {"-f, empty names", hvr_bytes::funnel_provisional(name_list({"", "A", ""})), 40, {"", "A", ""}, true},
      {"-f, stopped inside the list", hvr_bytes::funnel_provisional({'A', 0, 'B', 'e'}), 40, {"A", "Be"}, false},
      {"-f, stopped before the list", hvr_bytes::funnel_provisional({}), 40, {}, false},
      {"-d", hvr_bytes::no_funnel_provisional(0, name_list({"Alpha"})), 40, {"Alpha"}, true},
      {"-d -u", hvr_bytes::no_funnel_provisional(8, name_list({"Alpha", "Beta"})), 136, {"Alpha", "Beta"}, true},
      {"-d -p, empty list", hvr_bytes::no_funnel_provisional(2, name_list({})), 136, {}, true},
  };
  for (const ProvisionalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.bytes);
    EXPECT_FALSE(r.report.valid());
    EXPECT_TRUE(r.report.provisional);
    ASSERT_FALSE(r.report.violations.empty());
    bool found = false;
    for (const auto& v : r.report.violations) {
      found = found || (v.offset == c.offset && v.message.find("provisional file") != std::string::npos);
    }
    EXPECT_TRUE(found) << violations(r.report);
    // Being provisional is one violation. A list that breaks off before its closing zero byte adds
    // a second.
    EXPECT_EQ(r.report.violation_count, c.closed ? 1u : 2u) << violations(r.report);
    EXPECT_NE(r.text.find("t.dat: not valid: provisional file"), std::string::npos) << r.text;
    EXPECT_TRUE(r.doc["provisional"].boolean);
    // The provisional bag is the last one, so this picks bag 1 in a file with one bag and bag 2
    // where a ZUT bag comes first.
    const json_check::Value& list = r.doc["bags"][r.doc["bags"].items.size() - 1]["apiNames"];
    EXPECT_TRUE(list["provisional"].boolean);
    ASSERT_EQ(list["names"].items.size(), c.names.size()) << r.json;
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(list["names"][i].text, c.names[i]);
    // closingOffset is a number when the closing zero byte was found and some other kind of value
    // when the list broke off.
    EXPECT_EQ(list["closingOffset"].kind == json_check::Value::Kind::kNumber, c.closed);
  }
}

TEST(HvrCheck, BagBeforeAProvisionalBagIsStillChecked) {
  // Flags 8 put a complete ZUT bag in front of the unfinished one. Its description is then changed
  // to one that cannot stand before an SMP bag, and that must be reported beside the provisional
  // verdict.
  Bytes b = hvr_bytes::no_funnel_provisional(8, hvr_bytes::name_list({"Alpha"}));
  Bytes d;
  hvr_bytes::counted(d, "MT Safe QEV", 32);
  std::copy(d.begin(), d.end(), b.begin() + 60);
  Result r = run(b);
  EXPECT_TRUE(r.report.provisional);
  bool found = false;
  for (const auto& v : r.report.violations) {
    found = found || (v.offset == 60 && v.message.find("does not go with an SMP bag after it") != std::string::npos);
  }
  EXPECT_TRUE(found) << violations(r.report);
}

TEST(HvrCheck, ZeroedBagThatIsNotTheLastIsNotProvisional) {
  // A provisional -f bag is the only bag; the same bytes as bag 1 of 2 are just wrong.
  Bytes b = hvr_bytes::funnel_provisional(hvr_bytes::name_list({}));
  // Raises bagCount from 1 to 2, so the unfinished bag no longer counts as the last one although
  // its bytes are the same.
  set_u32(b, 8, 2);
  Result r = run(b);
  EXPECT_FALSE(r.report.provisional);
  EXPECT_FALSE(r.report.valid());
}

// A source whose reads fail from some offset on.
class FailingSource final : public hvrdump::Source {
 public:
  // Takes its own copy of the bytes. Nothing in it changes between reads, so one object can serve
  // several dumps, unlike the source below that counts its calls.
  FailingSource(Bytes bytes, std::uint64_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  std::uint64_t size() const override { return bytes_.size(); }
  int read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override {
    // A read fails as a whole if any part of it lies at or past fail_at_, even when it starts
    // before; one that ends exactly there still succeeds.
    if (offset + n > fail_at_) return EIO;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n), out);
    return 0;
  }

 private:
  Bytes bytes_;
  std::uint64_t fail_at_;
};

TEST(HvrCheck, ReadErrorStopsTheCheckAndKeepsTheJsonWhole) {
  // The values fall in different parts of the 252-byte file: 0 and 31 in the file header, 100 in
  // the first bag header (32 to 112), 130 in the second (128 to 208) and 245 in the list (240 to
  // 252).
  for (std::uint64_t fail_at : {0u, 31u, 100u, 130u, 245u}) {
    SCOPED_TRACE(fail_at);
    FailingSource source(base_d(), fail_at);
    hvrdump::StringSink json;
    hvrdump::Report report = hvrdump::dump(source, "t.dat", hvrdump::Format::kJson, json);
    EXPECT_EQ(report.read_error, EIO);
    EXPECT_FALSE(report.valid());
    // The JSON must still parse, so whatever objects and arrays were open when the read failed
    // have to be closed.
    json_check::Parser parser(json.text());
    auto doc = parser.document();
    ASSERT_TRUE(doc.has_value()) << parser.error() << "\n" << json.text();
    EXPECT_EQ((*doc)["readError"].text, "Input/output error");
    hvrdump::StringSink text;
    hvrdump::dump(source, "t.dat", hvrdump::Format::kText, text);
    EXPECT_NE(text.text().find("t.dat: not checked to the end: Input/output error\n"), std::string::npos)
        << text.text();
  }
}

// A source whose reads fail from the n-th call on: with a name longer than
// the reader's window, the failure can hit while a view reads it back.
class FlakySource final : public hvrdump::Source {
 public:
  // good_reads is how many calls succeed before the rest fail; 0 makes the very first one fail.
  FlakySource(Bytes bytes, int good_reads) : bytes_(std::move(bytes)), left_(good_reads) {}
  std::uint64_t size() const override { return bytes_.size(); }
  int read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override {
    // Counts down on each call, also after the first failure, so once reads fail they go on
    // failing. read is const in the interface, which is why the counter is mutable.
    if (left_-- <= 0) return EIO;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n), out);
    return 0;
  }

 private:
  Bytes bytes_;
  mutable int left_;
};

// Every line of a text view is a record line (an offset first) or one of the
// file's own lines (violations, verdict), never both run together.
void expect_whole_lines(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Returning here also keeps the loop finite: npos + 1 is 0, and the search would start over
    // from the top.
    ASSERT_NE(end, std::string::npos) << "last line without a line end";
    std::string line = text.substr(start, end - start);
    // rfind with position 0 tests for a prefix. A line that does not start with the file's name
    // must not hold it further on, which is what happens when a record line is cut off without its
    // line end and a verdict is written behind it.
    if (line.rfind("t.dat: ", 0) != 0) {
      EXPECT_EQ(line.find("t.dat: "), std::string::npos) << "a line run into the next: " << line.substr(line.size() > 80 ? line.size() - 80 : 0);
    }
    start = end + 1;
  }
}

TEST(HvrCheck, ReadErrorWhileANameIsShownKeepsTheViewsWhole) {
  // The middle name of 150000 characters is over the limit of 254, so the file is not valid even
  // when every read succeeds. The count from an undisturbed run is therefore the measure, not 0.
  Bytes bytes = hvr_bytes::funnel(4, {"Alpha", std::string(150000, 'z'), "Beta"});
  const std::uint64_t want_violations = run(bytes).report.violation_count;  // the name is too long
  bool failed_somewhere = false;
  // Allows one more good read each time, so the failure moves through the file call by call until
  // a run gets to the end. 200 is just a ceiling; the loop leaves at the first run without a read
  // error.
  for (int good = 0; good < 200; ++good) {
    SCOPED_TRACE(good);
    FlakySource source(bytes, good);
    hvrdump::StringSink json;
    hvrdump::Report report = hvrdump::dump(source, "t.dat", hvrdump::Format::kJson, json);
    json_check::Parser parser(json.text());
    auto doc = parser.document();
    ASSERT_TRUE(doc.has_value()) << parser.error();
    EXPECT_EQ((*doc)["valid"].boolean, report.valid());
    // A fresh source for the text run, because the first one has used up its good reads.
    FlakySource again(bytes, good);
    hvrdump::StringSink text;
    hvrdump::dump(again, "t.dat", hvrdump::Format::kText, text);
    expect_whole_lines(text.text());
    if (report.read_error == 0) {
      // With enough good reads the outcome must equal that of the plain source.
      EXPECT_EQ(report.violation_count, want_violations);
      break;
    }
    failed_somewhere = true;
    EXPECT_EQ((*doc)["readError"].text, "Input/output error");
    EXPECT_NE(text.text().find("\nt.dat: not checked to the end: Input/output error\n"), std::string::npos);
  }
  // Makes sure that at least one failing run was tested before the loop ended.
  EXPECT_TRUE(failed_somewhere);
}

// A list far longer than any buffer of the reader is shown name by name.
TEST(HvrCheck, LongListIsShownInFull) {
  std::vector<std::string> names;
  // Names are counted from 1 in the text view and from 0 in the JSON array, so api29999 is name
  // 30000 there and index 29999 here.
  for (int i = 0; i < 30000; ++i) names.push_back("api" + std::to_string(i));
  Result r = run(hvr_bytes::funnel(4, names));
  EXPECT_TRUE(r.report.valid()) << violations(r.report);
  EXPECT_NE(r.text.find("    name 30000  api29999\n"), std::string::npos);
  EXPECT_NE(r.text.find("closing zero byte, after 30000 names\n"), std::string::npos);
  EXPECT_EQ(r.doc["bags"][0]["apiNames"]["names"].items.size(), 30000u);
  EXPECT_EQ(r.doc["bags"][0]["apiNames"]["names"][29999].text, "api29999");
}

// A name longer than the reader's window (64 KiB) without a zero byte.
TEST(HvrCheck, NameLongerThanTheWindowIsShownWhole) {
  Bytes b = hvr_bytes::funnel(4, {std::string(200000, 'z')});
  // apiBytes and payloadSize still count the two bytes taken away, so the list is also said to
  // reach past the end of the file.
  b.pop_back();
  b.pop_back();  // no zero byte after the name, no closing zero byte
  Result r = run(b);
  EXPECT_FALSE(r.report.valid());
  EXPECT_NE(r.text.find("name 1      " + std::string(200000, 'z') + " (no zero byte)\n"), std::string::npos);
  EXPECT_EQ(r.doc["bags"][0]["apiNames"]["names"][0].text.size(), 200000u);
}

TEST(HvrCheck, ViolationsBeyondTheKeptOnesAreCounted) {
  // Each name holds one comma and breaks no other rule, which gives exactly one violation per
  // name.
  std::vector<std::string> names(300, "a,b");
  Result r = run(hvr_bytes::funnel(4, names));
  EXPECT_EQ(r.report.violation_count, 300u);
  // The figures below rest on this limit being 100: 300 - 100 = 200 are summed up in one line, and
  // the JSON array holds 100 entries beside the full count. Changing the constant means changing
  // them too.
  EXPECT_EQ(r.report.violations.size(), hvrdump::kMaxKeptViolations);
  EXPECT_NE(r.text.find("t.dat: and 200 more violations\n"), std::string::npos);
  EXPECT_NE(r.text.find("t.dat: not valid: 300 violations\n"), std::string::npos);
  EXPECT_EQ(r.doc["violationCount"].number, 300);
  EXPECT_EQ(r.doc["violations"].items.size(), 100u);
}

}  // namespace

namespace {

// A list is read only inside its bag: with payloadSize too small for it, the
// bytes behind the bag are not shown as names (a fuzz input made many small
// bags share one long list, and the output grew with the square of the file).
TEST(HvrCheck, ListIsReadOnlyInsideItsBag) {
  Bytes b = base_d();
  // The bag now ends at 128 + 80 + 32 = 240, right where the list begins, so the list's 12 bytes
  // are reported as following the last bag.
  set_u32(b, 136, 32);  // no room for the list in the SMP bag
  Result r = run(b);
  EXPECT_FALSE(r.report.valid());
  EXPECT_EQ(r.text.find("name 1"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("t.dat: offset 136 (0x88): bag 2 payloadSize is 32, but the SmpInfo (32 bytes) and "
                        "apiBytes 12 make 44\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("t.dat: offset 240 (0xf0): 12 bytes follow the last bag"), std::string::npos) << r.text;

  // Many bags, each announcing the same long list behind it.
  Bytes many;
  // 40 bags of 112 bytes and a list of 4000 bytes make a file of 32 + 4480 + 4000 = 8512 bytes.
  // Each bag announces 1000 names, but its payloadSize of 32 leaves no room for them.
  hvr_bytes::file_header(many, 40);
  for (int i = 0; i < 40; ++i) {
    hvr_bytes::bag_header(many, 1, 32, "SMP_Bag", "APIs not to be funnelled");
    hvr_bytes::smp_info(many, 0, 1000, 4000);
  }
  for (int i = 0; i < 1000; ++i) many.insert(many.end(), {'a', 'b', 'c', 0});
  Result m = run(many);
  // The bound is 64 * 8512 = 544768 characters. Showing the list once per bag would take 40000
  // lines of about 36 characters, some 1.4 million, and fail.
  EXPECT_LE(m.text.size(), 64 * many.size()) << m.text.size();
}

}  // namespace
