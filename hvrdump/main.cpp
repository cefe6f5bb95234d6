// hvrdump: shows HVR data files and checks them against every rule that the
// files of zuthvr obey.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hvr_dump.hpp"
#include "hvr_reader.hpp"

namespace {

// Exit statuses in rising severity; main only ever raises its status, so one bad file is not
// hidden by good ones after it.
constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kTrouble = 2;

constexpr char kUsage[] =
    "Usage: hvrdump [--json] FILE...\n"
    "Show the records of HVR data files and check them.\n"
    "\n"
    "  --json      print one JSON document per file instead of text\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of the options: every later argument is a FILE\n"
    "\n"
    "Exit status: 0 if every file is valid, 1 if any file is not valid,\n"
    "2 for a usage error or a file that cannot be read.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "hvrdump: %s\nTry 'hvrdump --help' for more information.\n", what.c_str());
  return kTrouble;
}

// Output is buffered, so a full disk or closed pipe may show only at this flush. ferror also
// catches a write that failed earlier, when errno may no longer tell why; EIO stands in if it is
// 0. A failure replaces the given status with kTrouble.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "hvrdump: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return kTrouble;
  }
  return status;
}

}  // namespace

// Arguments are all parsed before any file is opened, so --json also applies to files named before
// it, and a usage error produces no dump.
int main(int argc, char** argv) {
  hvrdump::Format format = hvrdump::Format::kText;
  std::vector<const char*> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" and an empty argument are shorter than 2 and count as file names.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      files.push_back(argv[i]);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      format = hvrdump::Format::kJson;
    } else if (arg == "--help" || arg == "-h") {
      // Acts at once, so later arguments are not looked at, while an unknown option before this
      // one has already ended the run.
      std::fputs(kUsage, stdout);
      return finish_output(kValid);
    } else if (arg == "--version") {
      std::printf("hvrdump %s\n", HVRDUMP_VERSION);
      return finish_output(kValid);
    } else {
      return usage_error(std::string(arg) + ": unknown option");
    }
  }
  if (files.empty()) return usage_error("no FILE given");

  int status = kValid;
  hvrdump::FileSink out(stdout);
  bool first = true;
  for (const char* name : files) {
    hvrdump::FileSource source;
    if (int err = source.open(name); err != 0) {
      std::fprintf(stderr, "hvrdump: %s: %s\n", name, hvrdump::error_text(err).c_str());
      // A file that cannot be opened does not stop the run; the rest are still dumped.
      status = kTrouble;
      continue;
    }
    // The blank line goes between dumps only. first is cleared after a successful open, so files
    // that failed to open before the first dump cause no leading blank line.
    if (!first && format == hvrdump::Format::kText) out.write("\n");
    first = false;
    hvrdump::Report report = hvrdump::dump(source, name, format, out);
    if (report.read_error != 0) {
      // Pushes out the partial dump first, so that the message follows it when both streams go to
      // the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "hvrdump: %s: %s\n", name, hvrdump::error_text(report.read_error).c_str());
      status = kTrouble;
    } else if (!report.valid() && status == kValid) {
      status = kInvalid;
    }
    // Once standard output has failed, dumping further files is pointless, so the run ends here.
    if (out.error() != 0) {
      std::fprintf(stderr, "hvrdump: standard output: %s\n", std::strerror(out.error()));
      return kTrouble;
    }
  }
  return finish_output(status);
}
