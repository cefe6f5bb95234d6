#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuthvr {

namespace {

void MoveToNextArgument(OptionScanner& s) {
  ++s.argIndex;
  s.charPos = 0;
}

struct Conflict {
  OptionSet earlier;
  const char* message;
};

// One row per option that can conflict, its tests in the order they are
// made. The messages of -n and -b against -u have no colon after the name.
constexpr Conflict kConflictsD[] = {
    {OPT_MTSAFE, "ZUTHVR: -d cannot be used with -n\n"},
    {OPT_NOFUNNEL_ALL, "ZUTHVR: -d cannot be used with -b\n"},
    {OPT_FUNNEL, "ZUTHVR: -d cannot be used with -f\n"},
};
constexpr Conflict kConflictsU[] = {
    {OPT_PREEMPT, "ZUTHVR: -u cannot be used with -p\n"},
    {OPT_MTSAFE, "ZUTHVR: -u cannot be used with -n\n"},
    {OPT_NOFUNNEL_ALL, "ZUTHVR: -u cannot be used with -b\n"},
};
constexpr Conflict kConflictsP[] = {
    {OPT_UNSAFE, "ZUTHVR: -p cannot be used with -u\n"},
};
constexpr Conflict kConflictsN[] = {
    {OPT_UNSAFE, "ZUTHVR -n cannot be used with -u\n"},
    {OPT_FUNNEL, "ZUTHVR: -n cannot be used with -f\n"},
    {OPT_NOFUNNEL_ALL, "ZUTHVR: -n cannot be used with -b\n"},
    {OPT_NOFUNNEL_LIST, "ZUTHVR: -n cannot be used with -d\n"},
};
constexpr Conflict kConflictsF[] = {
    {OPT_MTSAFE, "ZUTHVR: -f cannot be used with -n\n"},
    {OPT_NOFUNNEL_ALL, "ZUTHVR: -f cannot be used with -b\n"},
    {OPT_NOFUNNEL_LIST, "ZUTHVR: -f cannot be used with -d\n"},
};
constexpr Conflict kConflictsB[] = {
    {OPT_UNSAFE, "ZUTHVR -b cannot be used with -u\n"},
    {OPT_MTSAFE, "ZUTHVR: -b cannot be used with -n\n"},
    {OPT_FUNNEL, "ZUTHVR: -b cannot be used with -f\n"},
    {OPT_NOFUNNEL_LIST, "ZUTHVR: -b cannot be used with -d\n"},
};

template <std::size_t N>
const char* FirstConflict(const Conflict (&rows)[N], OptionSet options) {
  for (const Conflict& row : rows) {
    if (options & row.earlier) return row.message;
  }
  return nullptr;
}

}  // namespace

int NextOption(OptionScanner& s, int argCount, char* const* args, const char* optionString) {
  if (s.argIndex >= argCount || args[s.argIndex] == nullptr) return -1;
  const char* arg = args[s.argIndex];
  if (s.charPos == 0) {
    if (arg[0] != '-') return -1;
    s.charPos = 1;
    if (arg[1] == '\0') return -1;
  }
  s.optionChar = static_cast<unsigned char>(arg[s.charPos]);
  s.optionArg = nullptr;
  const char* found = s.optionChar != '\0' ? std::strchr(optionString, s.optionChar) : nullptr;
  if (found == nullptr) {
    ++s.charPos;
    if (arg[s.charPos] == '\0') MoveToNextArgument(s);
    return '?';
  }
  if (found[1] == ':') {
    if (arg[s.charPos + 1] != '\0') {
      s.optionArg = arg + s.charPos + 1;
      MoveToNextArgument(s);
      return s.optionChar;
    }
    MoveToNextArgument(s);
    if (s.argIndex >= argCount || args[s.argIndex] == nullptr || args[s.argIndex][0] == '-') {
      // Without the leading ':' the caller cannot tell this from an
      // unknown option; ZUTHVR never scans with such a string.
      return optionString[0] == ':' ? ':' : '?';
    }
    s.optionArg = args[s.argIndex];
    MoveToNextArgument(s);
    return s.optionChar;
  }
  ++s.charPos;
  if (arg[s.charPos] == '\0') MoveToNextArgument(s);
  return s.optionChar;
}

const char* OptionConflict(int c, OptionSet options) {
  switch (c) {
    case 'd': return FirstConflict(kConflictsD, options);
    case 'u': return FirstConflict(kConflictsU, options);
    case 'p': return FirstConflict(kConflictsP, options);
    case 'n': return FirstConflict(kConflictsN, options);
    case 'f': return FirstConflict(kConflictsF, options);
    case 'b': return FirstConflict(kConflictsB, options);
    default: return nullptr;
  }
}

OptionSet OptionBit(int c) {
  switch (c) {
    case 'h': return OPT_HELP;
    case 'n': return OPT_MTSAFE;
    case 'f': return OPT_FUNNEL;
    case 'p': return OPT_PREEMPT;
    case 'u': return OPT_UNSAFE;
    case 'b': return OPT_NOFUNNEL_ALL;
    case 'd': return OPT_NOFUNNEL_LIST;
    default: return 0;
  }
}

int ScanOptions(OptionScanner& scanner, int argCount, char* const* args, OptionSet& options) {
  for (;;) {
    int c = NextOption(scanner, argCount, args, kOptionString);
    if (c == -1) return -1;
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c == ':') {
      std::printf("ZUTHVR: Option -%c requires an argument\n", scanner.optionChar);
      return 1;
    }
    if (c == '?') {
      std::printf("ZUTHVR: Unknown option -%c\n", scanner.optionChar);
      std::fputs("Use ZUTHVR -h for help\n", stdout);
      continue;
    }
    if (const char* message = OptionConflict(c, options)) {
      std::fputs(message, stdout);
      return 1;
    }
    options |= OptionBit(c);
  }
}

int RunMode(OptionSet options, int fileCount, char* const* fileNames) {
  static constexpr char kMissingOutput[] = "ZUTHVR: Missing output file name\n";
  static constexpr char kMissingTwo[] = "ZUTHVR: Input file name or output file name missing\n";
  const auto refuse = [](const char* message) {
    std::fputs(message, stdout);
    return 1;
  };
  if (options & OPT_HELP) {
    PrintUsage();
    return 0;
  }
  if (options & OPT_MTSAFE) {
    if (fileCount != 1) return refuse(kMissingOutput);
    return WriteMtSafe(fileNames[0], options);
  }
  if (options & OPT_FUNNEL) {
    if (fileCount != 2) return refuse(kMissingTwo);
    return WriteFunnelList(fileNames[0], fileNames[1], options);
  }
  if (options & OPT_NOFUNNEL_ALL) {
    if (fileCount != 1) return refuse(kMissingOutput);
    return WriteNoFunnelAll(fileNames[0], options);
  }
  if (options & OPT_NOFUNNEL_LIST) {
    if (fileCount != 2) return refuse(kMissingTwo);
    return WriteNoFunnelList(fileNames[0], fileNames[1], options);
  }
  if (fileCount != 1) return refuse(kMissingOutput);
  return WriteFlagsOnly(fileNames[0], options);
}

void DispatchMode(OptionSet options, int fileCount, char* const* fileNames) {
  ExitWith(RunMode(options, fileCount, fileNames));
}

void ExitWith(int status) {
  // Messages that never reached standard output (a full disk, /dev/full)
  // leave the run failed; standard error is the one place left to say so.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("ZUTHVR: standard output");
    status = 1;
  }
  std::exit(status);
}

void PrintUsage() {
  std::fputs(
      "ZUTHVR Ver 1.21. "
      "HVR data generator for QEV modules, part of the Brevant developer kit.\n"
      "Copyright (c) Brevant. All rights reserved.\n"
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
      "OutputFile: File to which the generated HVR data will be written.\n",
      stdout);
}

void RunZuthvr(int argCount, char* const* args) {
  if (argCount == 1) {
    PrintUsage();
    ExitWith(1);
  }
  OptionScanner scanner;
  OptionSet options = 0;
  const int status = ScanOptions(scanner, argCount, args, options);
  if (status != -1) ExitWith(status);
  DispatchMode(options, argCount - scanner.argIndex, args + scanner.argIndex);
}

}  // namespace zuthvr
