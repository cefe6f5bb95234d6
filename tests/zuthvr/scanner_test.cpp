// The option scan, the option table and the dispatch's file counts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

using namespace zuthvr;

// argv as the process gets it: program name first, a null entry last.
struct Argv {
  explicit Argv(std::vector<std::string> a) : args(std::move(a)) {
    args.insert(args.begin(), "zuthvr");
    for (auto& s : args) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args.size()); }
  char* const* argv() { return ptrs.data(); }
  std::vector<std::string> args;
  std::vector<char*> ptrs;
};

// One step: what NextOption returned and, for options, the character read.
struct Step {
  int result;
  int optionChar;
  std::string optionArg;  // empty for none
  bool operator==(const Step&) const = default;
};

std::string Show(const std::vector<Step>& steps) {
  std::ostringstream s;
  for (const Step& st : steps) {
    s << "(" << st.result << " '" << static_cast<char>(st.optionChar) << "' " << st.optionArg << ") ";
  }
  return s.str();
}

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  const char* optionString;
  std::vector<Step> steps;  // up to and including the final -1, or a ':'
  int argIndexAtEnd;
};

TEST(NextOption, StepsThroughTheArguments) {
  const char* const z = kOptionString;
  const ScanCase cases[] = {
      {"no argument", {}, z, {{-1, 0, ""}}, 1},
      {"grouped options", {"-np", "out"}, z, {{'n', 'n', ""}, {'p', 'p', ""}, {-1, 0, ""}}, 2},
      {"upper case returned as typed", {"-N", "-P", "o"}, z,
       {{'N', 'N', ""}, {'P', 'P', ""}, {-1, 0, ""}}, 3},
      {"unknown inside a group", {"-nXp"}, z,
       {{'n', 'n', ""}, {'?', 'X', ""}, {'p', 'p', ""}, {-1, 0, ""}}, 2},
      {"unknown at the end of an argument", {"-x", "-n"}, z,
       {{'?', 'x', ""}, {'n', 'n', ""}, {-1, 0, ""}}, 3},
      {"-- is an unknown option", {"--", "-n", "o"}, z,
       {{'?', '-', ""}, {'n', 'n', ""}, {-1, 0, ""}}, 3},
      {"-? is an unknown option", {"-?", "o"}, z, {{'?', '?', ""}, {-1, 0, ""}}, 2},
      {"colon is an option character", {"-:", "o"}, z, {{':', ':', ""}}, 2},
      {"lone dash ends the scan", {"-", "-n"}, z, {{-1, 0, ""}}, 1},
      {"lone dash after options", {"-n", "-", "x"}, z, {{'n', 'n', ""}, {-1, 0, ""}}, 2},
      {"first file name ends the scan", {"out", "-n"}, z, {{-1, 0, ""}}, 1},
      {"names after the first keep their dash", {"-f", "in", "-out"}, z,
       {{'f', 'f', ""}, {-1, 0, ""}}, 2},
      // An option string with arguments, to exercise that branch of the scanner.
      {"argument in the same word", {"-afoo", "x"}, ":a:b", {{'a', 'a', "foo"}, {-1, 0, ""}}, 2},
      {"argument in the next word", {"-a", "bar", "x"}, ":a:b", {{'a', 'a', "bar"}, {-1, 0, ""}}, 3},
      {"argument missing before an option", {"-a", "-b"}, ":a:b",
       {{':', 'a', ""}, {'b', 'b', ""}, {-1, 0, ""}}, 3},
      {"argument missing at the end", {"-ba"}, ":a:b", {{'b', 'b', ""}, {':', 'a', ""}}, 2},
      {"missing argument without leading colon", {"-a"}, "a:b", {{'?', 'a', ""}}, 2},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Argv a(c.args);
    OptionScanner s;
    std::vector<Step> got;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const int r = NextOption(s, a.argc(), a.argv(), c.optionString);
      // After -1 only the index counts.
      got.push_back(r == -1 ? Step{-1, 0, ""} : Step{r, s.optionChar, s.optionArg ? s.optionArg : ""});
    }
    EXPECT_EQ(got, c.steps) << "got  " << Show(got) << "\nwant " << Show(c.steps);
    EXPECT_EQ(s.argIndex, c.argIndexAtEnd);
  }
}

struct OptionCase {
  std::vector<std::string> args;
  int status;  // -1: the run goes on to the dispatch
  const char* output;
  OptionSet options;  // checked when the run goes on
};

std::string ArgsText(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

void RunScanCases(const std::vector<OptionCase>& cases) {
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    Argv a(c.args);
    OptionScanner s;
    OptionSet options = 0;
    testing::internal::CaptureStdout();
    const int status = ScanOptions(s, a.argc(), a.argv(), options);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.output);
    if (c.status == -1) {
      EXPECT_EQ(options, c.options);
    }
  }
}

TEST(ScanOptions, MessagesAndOptions) {
  RunScanCases({
      {{"-n", "out"}, -1, "", OPT_MTSAFE},
      {{"-NP", "out"}, -1, "", OPT_MTSAFE | OPT_PREEMPT},
      {{"-H"}, -1, "", OPT_HELP},
      {{"-B", "-P"}, -1, "", OPT_NOFUNNEL_ALL | OPT_PREEMPT},
      {{"-F", "-U", "-D"}, 1, "ZUTHVR: -d cannot be used with -f\n", 0},
      {{"-x", "-n", "out"}, -1, "ZUTHVR: Unknown option -x\nUse ZUTHVR -h for help\n", OPT_MTSAFE},
      {{"-X"}, -1, "ZUTHVR: Unknown option -X\nUse ZUTHVR -h for help\n", 0},
      {{"-nXp", "out"}, -1, "ZUTHVR: Unknown option -X\nUse ZUTHVR -h for help\n", OPT_MTSAFE | OPT_PREEMPT},
      {{"-n?u", "out"}, 1,
       "ZUTHVR: Unknown option -?\nUse ZUTHVR -h for help\nZUTHVR: -u cannot be used with -n\n", 0},
      {{"-", "-n"}, -1, "", 0},
      {{"--", "-x"}, -1,
       "ZUTHVR: Unknown option --\nUse ZUTHVR -h for help\n"
       "ZUTHVR: Unknown option -x\nUse ZUTHVR -h for help\n",
       0},
      {{"-?", "--"}, -1,
       "ZUTHVR: Unknown option -?\nUse ZUTHVR -h for help\n"
       "ZUTHVR: Unknown option --\nUse ZUTHVR -h for help\n",
       0},
      {{"-:"}, 1, "ZUTHVR: Option -: requires an argument\n", 0},
      {{"-n:p"}, 1, "ZUTHVR: Option -: requires an argument\n", 0},
      {{"-h", "-n", "-u"}, 1, "ZUTHVR: -u cannot be used with -n\n", 0},
      {{"-n", "-b", "-x"}, 1, "ZUTHVR: -b cannot be used with -n\n", 0},
      {{"-u", "-f", "-n"}, 1, "ZUTHVR -n cannot be used with -u\n", 0},
      {{"-u", "-d", "-b"}, 1, "ZUTHVR -b cannot be used with -u\n", 0},
      {{"-p", "-n", "-u"}, 1, "ZUTHVR: -u cannot be used with -p\n", 0},
      {{"-p", "-b", "-u"}, 1, "ZUTHVR: -u cannot be used with -p\n", 0},
      {{"-u", "-f", "in"}, -1, "", OPT_UNSAFE | OPT_FUNNEL},
      {{"-f", "-u", "in"}, -1, "", OPT_UNSAFE | OPT_FUNNEL},
      {{"-u", "-d"}, -1, "", OPT_UNSAFE | OPT_NOFUNNEL_LIST},
      {{"-n", "-n"}, -1, "", OPT_MTSAFE},
      {{"-p", "-p"}, -1, "", OPT_PREEMPT},
      {{"-hnp"}, -1, "", OPT_HELP | OPT_MTSAFE | OPT_PREEMPT},
  });
}

// Every ordered pair of options: the refused pairs print the later option's
// message, every other pair is accepted. Typed from the list of refused
// pairs, independently of the option table in the code.
TEST(ScanOptions, EveryPairOfOptions) {
  struct Refused {
    char earlier, later;
    const char* message;
  };
  const Refused refused[] = {
      {'n', 'f', "ZUTHVR: -f cannot be used with -n\n"}, {'f', 'n', "ZUTHVR: -n cannot be used with -f\n"},
      {'n', 'b', "ZUTHVR: -b cannot be used with -n\n"}, {'b', 'n', "ZUTHVR: -n cannot be used with -b\n"},
      {'n', 'd', "ZUTHVR: -d cannot be used with -n\n"}, {'d', 'n', "ZUTHVR: -n cannot be used with -d\n"},
      {'f', 'b', "ZUTHVR: -b cannot be used with -f\n"}, {'b', 'f', "ZUTHVR: -f cannot be used with -b\n"},
      {'f', 'd', "ZUTHVR: -d cannot be used with -f\n"}, {'d', 'f', "ZUTHVR: -f cannot be used with -d\n"},
      {'b', 'd', "ZUTHVR: -d cannot be used with -b\n"}, {'d', 'b', "ZUTHVR: -b cannot be used with -d\n"},
      {'u', 'n', "ZUTHVR -n cannot be used with -u\n"},  {'n', 'u', "ZUTHVR: -u cannot be used with -n\n"},
      {'u', 'b', "ZUTHVR -b cannot be used with -u\n"},  {'b', 'u', "ZUTHVR: -u cannot be used with -b\n"},
      {'u', 'p', "ZUTHVR: -p cannot be used with -u\n"}, {'p', 'u', "ZUTHVR: -u cannot be used with -p\n"},
  };
  const char letters[] = "nfbdpuh";
  for (char first : std::string_view(letters)) {
    for (char second : std::string_view(letters)) {
      const Refused* hit = nullptr;
      for (const Refused& r : refused) {
        if (r.earlier == first && r.later == second) hit = &r;
      }
      RunScanCases({{{std::string("-") + first, std::string("-") + second}, hit ? 1 : -1,
                     hit ? hit->message : "",
                     static_cast<OptionSet>(OptionBit(first) | OptionBit(second))}});
    }
  }
}

TEST(RunMode, RefusesWrongFileCounts) {
  static constexpr char kOne[] = "ZUTHVR: Missing output file name\n";
  static constexpr char kTwo[] = "ZUTHVR: Input file name or output file name missing\n";
  struct Case {
    OptionSet options;
    int files;
    const char* message;
  };
  const Case cases[] = {
      {OPT_MTSAFE, 0, kOne},           {OPT_MTSAFE, 2, kOne},
      {OPT_MTSAFE | OPT_PREEMPT, 3, kOne},
      {OPT_FUNNEL, 0, kTwo},           {OPT_FUNNEL, 1, kTwo},
      {OPT_FUNNEL | OPT_UNSAFE, 3, kTwo},
      {OPT_NOFUNNEL_ALL, 0, kOne},     {OPT_NOFUNNEL_ALL, 2, kOne},
      {OPT_NOFUNNEL_LIST, 1, kTwo},    {OPT_NOFUNNEL_LIST, 3, kTwo},
      {0, 0, kOne},                    {0, 2, kOne},
      {OPT_PREEMPT, 0, kOne},          {OPT_UNSAFE, 2, kOne},
  };
  char a[] = "a", b[] = "b", c[] = "c";
  char* names[] = {a, b, c, nullptr};
  for (const Case& k : cases) {
    SCOPED_TRACE("options 0x" + std::to_string(k.options) + ", files " + std::to_string(k.files));
    testing::internal::CaptureStdout();
    const int status = RunMode(k.options, k.files, names);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
    EXPECT_EQ(status, 1);
  }
}

// The usage text after the first two lines (the version and attribution).
constexpr char kUsageBody[] =
    "\n"
    "USAGE: zuthvr [options] [InputFile] OutputFile\n\n"
    "-n => Generate HVR data for an MT safe QEV. (zuthvr -n OutputFile)\n"
    "-f => Generate HVR data for funnelling APIs listed in InputFile\n"
    "\t(zuthvr -f InputFile OutputFile)\n"
    "-b => Generate v4.11 SMP compatible HVR data for NOT funnelling any API\n"
    "\t(zuthvr -b OutputFile)\n"
    "-d => Generate v4.11 SMP compatible HVR data for NOT funnelling APIs listed in InputFile\n"
    "\t(zuthvr -d InputFile OuputFile)\n"
    "-u => Generate HVR data to declare an QEV to be MT unsafe\n"
    "\t(zuthvr -u OutputFile)\n"
    "-p => Generate HVR data to mark the QEV preemptible\n"
    "InputFile: If required, contains a list of APIs, one per line without\n"
    "\t\tleading or trailing white spaces or trailing commas.\n"
    "OutputFile: File to which the generated HVR data will be written.\n";

TEST(RunMode, HelpWinsOverEveryModeAndIgnoresFileNames) {
  char a[] = "a", b[] = "b", c[] = "c";
  char* names[] = {a, b, c, nullptr};
  const OptionSet helps[] = {OPT_HELP, OPT_HELP | OPT_MTSAFE, OPT_HELP | OPT_FUNNEL | OPT_UNSAFE,
                             OPT_HELP | OPT_NOFUNNEL_LIST | OPT_PREEMPT};
  for (OptionSet options : helps) {
    for (int files = 0; files <= 3; ++files) {
      SCOPED_TRACE("options 0x" + std::to_string(options) + ", files " + std::to_string(files));
      testing::internal::CaptureStdout();
      EXPECT_EQ(RunMode(options, files, names), 0);
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_EQ(out.rfind("ZUTHVR Ver 1.21. ", 0), 0u) << out;
      const auto first = out.find('\n');
      const auto second = out.find('\n', first + 1);
      ASSERT_NE(second, std::string::npos);
      EXPECT_GT(second, first + 1) << "the second attribution line is empty";
      EXPECT_GT(first, std::string_view("ZUTHVR Ver 1.21. ").size());
      EXPECT_EQ(out.substr(second + 1), kUsageBody);
    }
  }
}

}  // namespace
