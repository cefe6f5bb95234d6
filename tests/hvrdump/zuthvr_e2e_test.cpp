// zuthvr and hvrdump together: every file that zuthvr writes, in every mode,
// is valid, and hvrdump shows the fields and names that the options and the
// list file ask for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "json_check.hpp"
#include "run_program.hpp"

namespace {

using kva::test::Outcome;
using kva::test::Scratch;
using kva::test::write_file;

const std::string kHvrdump = HVRDUMP_PATH;
const std::string kZuthvr = ZUTHVR_PATH;

struct Bag {
  const char* type;
  const char* description;
  int flags_or_mode;  // ThreadingInfo flags of a ZUT bag, SmpInfo mode of an SMP bag
};

struct Case {
  const char* what;
  std::vector<std::string> options;
  std::optional<std::string> list;  // list file content; none for a one-file mode
  std::vector<Bag> bags;
  std::vector<std::string> names;
};

const std::string kLong300 = std::string(300, 'L');
const std::string kLong254 = std::string(254, 'M');

std::vector<Case> cases() {
  return {
      {"no option", {}, std::nullopt, {}, {}},
      {"-p", {"-p"}, std::nullopt, {{"ZUT", "ZUT QEV Info", 2}}, {}},
      {"-u", {"-u"}, std::nullopt, {{"ZUT", "ZUT QEV Info", 8}}, {}},
      {"-n", {"-n"}, std::nullopt, {{"ZUT", "MT Safe QEV", 1}}, {}},
      {"-n -p", {"-n", "-p"}, std::nullopt, {{"ZUT", "MT Safe QEV", 3}}, {}},
      {"-b", {"-b"}, std::nullopt, {{"SMP", "MT Safe QEV", 1}}, {}},
      {"-b -p", {"-bp"}, std::nullopt, {{"ZUT", "ZUT QEV Info", 2}, {"SMP", "MT Safe QEV", 1}}, {}},
      {"-f", {"-f"}, "Alpha\nBeta\n", {{"ZUT", "APIs to be funnelled", 4}}, {"Alpha", "Beta"}},
      {"-f -p", {"-f", "-p"}, "Alpha\n", {{"ZUT", "APIs to be funnelled", 6}}, {"Alpha"}},
      {"-f -u", {"-F", "-U"}, "Alpha\n", {{"ZUT", "APIs to be funnelled", 12}}, {"Alpha"}},
      {"-f, empty list", {"-f"}, "", {{"ZUT", "APIs to be funnelled", 4}}, {}},
      {"-f, comments and blank lines only", {"-f"}, "# one\n\n\r\n#two\n", {{"ZUT", "APIs to be funnelled", 4}}, {}},
      {"-f, empty names", {"-f"}, ",\nAlpha\n,note\n", {{"ZUT", "APIs to be funnelled", 4}}, {"", "Alpha", ""}},
      {"-f, CR LF", {"-f"}, "Alpha\r\nBeta\r\n\r\n", {{"ZUT", "APIs to be funnelled", 4}}, {"Alpha", "Beta"}},
      {"-f, blanks and bytes outside ASCII", {"-f"}, "  Alpha  \n #x\n\tB\xe9ta\n",
       {{"ZUT", "APIs to be funnelled", 4}}, {"  Alpha  ", " #x", "\tB\xe9ta"}},
      {"-f, long lines", {"-f"}, kLong300 + "\n" + kLong254 + "\n",
       {{"ZUT", "APIs to be funnelled", 4}}, {std::string(254, 'L'), std::string(46, 'L'), kLong254}},
      {"-d", {"-d"}, "Alpha\nBeta\n", {{"SMP", "APIs not to be funnelled", 0}}, {"Alpha", "Beta"}},
      {"-d -p", {"-d", "-p"}, "Alpha\n", {{"ZUT", "ZUT QEV Info", 2}, {"SMP", "APIs not to be funnelled", 0}},
       {"Alpha"}},
      {"-d -u", {"-du"}, "Alpha\nBeta\n", {{"ZUT", "ZUT QEV Info", 8}, {"SMP", "APIs not to be funnelled", 0}},
       {"Alpha", "Beta"}},
      {"-d, empty list", {"-d"}, "", {{"SMP", "APIs not to be funnelled", 0}}, {}},
      {"-d -u, CR LF and empty names", {"-d", "-u"}, ",x\r\nAlpha,1\r\n", 
       {{"ZUT", "ZUT QEV Info", 8}, {"SMP", "APIs not to be funnelled", 0}}, {"", "Alpha"}},
      // A zero byte ends a name; at the start of a line it gives the empty name.
      {"-f, zero bytes inside lines", {"-f"}, std::string("A\0B\n\0#x\nC\0\0\n", 12),
       {{"ZUT", "APIs to be funnelled", 4}}, {"A", "", "C"}},
      {"-d -p, 254 characters before CR LF and before #", {"-d", "-p"},
       kLong254 + "\r\n" + std::string(254, 'q') + "#rest\n #x\n\n#\n",
       {{"ZUT", "ZUT QEV Info", 2}, {"SMP", "APIs not to be funnelled", 0}}, {kLong254, std::string(254, 'q'), " #x"}},
      {"-f -p, comments only", {"-f", "-p"}, "#a\n#b", {{"ZUT", "APIs to be funnelled", 6}}, {}},
  };
}

TEST(ZuthvrE2e, EveryModeWritesAValidFileThatShowsItsFields) {
  Scratch dir("e2e");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.options;
    if (c.list) {
      write_file(dir / "apis.txt", *c.list);
      args.push_back("apis.txt");
    }
    args.push_back("out.dat");
    Outcome z = dir.run(kZuthvr, args);
    ASSERT_EQ(z.status, 0) << z.out << z.err;

    Outcome text = dir.run(kHvrdump, {"out.dat"});
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("out.dat: valid\n"), std::string::npos) << text.out;

    Outcome json = dir.run(kHvrdump, {"--json", "out.dat"});
    EXPECT_EQ(json.status, 0);
    json_check::Parser parser(json.out);
    auto doc = parser.document();
    ASSERT_TRUE(doc.has_value()) << parser.error() << "\n" << json.out;
    const json_check::Value& d = *doc;
    EXPECT_TRUE(d["valid"].boolean);
    ASSERT_EQ(d["bags"].items.size(), c.bags.size()) << json.out;
    EXPECT_EQ(d["header"]["bagCount"].number, static_cast<double>(c.bags.size()));
    const json_check::Value* list = nullptr;
    for (std::size_t i = 0; i < c.bags.size(); ++i) {
      const json_check::Value& bag = d["bags"][i];
      EXPECT_EQ(bag["type"].text, c.bags[i].type);
      EXPECT_EQ(bag["description"].text, c.bags[i].description);
      bool zut = std::string(c.bags[i].type) == "ZUT";
      const json_check::Value& payload = zut ? bag["threadingInfo"] : bag["smpInfo"];
      EXPECT_EQ(payload[zut ? "flags" : "mode"].number, c.bags[i].flags_or_mode);
      if (bag.get("apiNames") != nullptr) list = &bag["apiNames"];
    }
    if (!c.list) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr) << json.out;
    ASSERT_EQ((*list)["names"].items.size(), c.names.size()) << json.out;
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ((*list)["names"][i].text, c.names[i]);
    // The text view shows the same names, quoted where they are not plain.
    for (const std::string& n : c.names) {
      if (n == "Alpha") {
        EXPECT_NE(text.out.find("      Alpha\n"), std::string::npos) << text.out;
      }
      if (n.empty()) {
        EXPECT_NE(text.out.find("      \"\"\n"), std::string::npos) << text.out;
      }
    }
  }
}

}  // namespace

namespace {

// Whether zuthvr keeps a last line without a line end is its own choice;
// either way the file is valid.
TEST(ZuthvrE2e, LastLineWithoutLineEndGivesAValidFile) {
  Scratch dir("e2e-last");
  write_file(dir / "apis.txt", std::string("Alpha\nBeta"));
  for (const char* mode : {"-f", "-d"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(dir.run(kZuthvr, {mode, "apis.txt", "out.dat"}).status, 0);
    Outcome json = dir.run(kHvrdump, {"--json", "out.dat"});
    EXPECT_EQ(json.status, 0) << json.out;
    json_check::Parser parser(json.out);
    auto doc = parser.document();
    ASSERT_TRUE(doc.has_value()) << parser.error();
    const json_check::Value& bags = (*doc)["bags"];
    const json_check::Value& names = bags[bags.items.size() - 1]["apiNames"]["names"];
    ASSERT_GE(names.items.size(), 1u);
    EXPECT_EQ(names[0].text, "Alpha");
  }
}

// A list far larger than any buffer of either program.
TEST(ZuthvrE2e, LargeListIsValidAndShownInFull) {
  Scratch dir("e2e-large");
  std::string list;
  for (int i = 0; i < 100000; ++i) list += "Api" + std::to_string(i) + (i % 3 == 0 ? ",note\r\n" : "\n");
  write_file(dir / "apis.txt", list);
  ASSERT_EQ(dir.run(kZuthvr, {"-f", "-u", "apis.txt", "out.dat"}).status, 0);
  Outcome text = dir.run(kHvrdump, {"out.dat"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("    name 100000 Api99999\n"), std::string::npos);
  EXPECT_NE(text.out.find("closing zero byte, after 100000 names\nout.dat: valid\n"), std::string::npos);
}

}  // namespace

namespace {

// A run of -f or -d whose output is a FIFO cannot seek back to rewrite the
// bag: what went into the FIFO is exactly the provisional file that a run
// stopped before its rewrite leaves. hvrdump reports it as such.
TEST(ZuthvrE2e, ProvisionalFileFromARunThatCouldNotRewrite) {
  Scratch dir("e2e-provisional");
  write_file(dir / "apis.txt", std::string("Alpha\n,empty\nBeta\n"));
  struct {
    std::vector<std::string> options;
    std::uint64_t offset;  // of the provisional bag's payloadSize
  } cases[] = {{{"-f"}, 40}, {{"-f", "-u"}, 40}, {{"-d"}, 40}, {{"-d", "-p"}, 136}, {{"-d", "-u"}, 136}};
  for (const auto& c : cases) {
    std::string what;
    for (const auto& o : c.options) what += o + " ";
    SCOPED_TRACE(what);
    std::filesystem::remove(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string caught;
    std::thread reader([&] {
      int fd = ::open((dir / "fifo").c_str(), O_RDONLY);
      if (fd < 0) return;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) caught.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    });
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"apis.txt", "fifo"});
    Outcome z = dir.run(kZuthvr, args);
    // Frees the reader should zuthvr have ended without opening the FIFO.
    if (int w = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
    reader.join();
    EXPECT_EQ(z.status, 1) << z.out;
    write_file(dir / "prov.dat", caught);

    Outcome text = dir.run(kHvrdump, {"prov.dat"});
    EXPECT_EQ(text.status, 1) << text.out;
    char where[96];
    std::snprintf(where, sizeof where, "prov.dat: offset %llu (0x%llx): bag ", static_cast<unsigned long long>(c.offset),
                  static_cast<unsigned long long>(c.offset));
    EXPECT_NE(text.out.find(where), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("prov.dat: not valid: provisional file, 1 violation\n"), std::string::npos) << text.out;

    Outcome json = dir.run(kHvrdump, {"--json", "prov.dat"});
    EXPECT_EQ(json.status, 1);
    json_check::Parser parser(json.out);
    auto doc = parser.document();
    ASSERT_TRUE(doc.has_value()) << parser.error() << "\n" << json.out;
    EXPECT_TRUE((*doc)["provisional"].boolean);
    const json_check::Value& bags = (*doc)["bags"];
    const json_check::Value& names = bags[bags.items.size() - 1]["apiNames"]["names"];
    ASSERT_EQ(names.items.size(), 3u) << json.out;
    EXPECT_EQ(names[0].text, "Alpha");
    EXPECT_EQ(names[1].text, "");
    EXPECT_EQ(names[2].text, "Beta");
  }
}

}  // namespace
