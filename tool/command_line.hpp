// command_line.hpp - the option scan, the option table and the dispatch to
// one mode writer.
#pragma once

#include "writers.hpp"

namespace zuthvr {

// The accepted option characters, in both cases. The leading ':' asks for a
// missing option argument to be told as ':' and, since the look-up covers
// the whole string, makes ':' itself an option character.
inline constexpr char kOptionString[] = ":PpDdHhUuNnFfbB";

// State of the scan: one instance for the whole run.
struct OptionScanner {
  int argIndex = 1;          // argument being scanned; at the end, the first file name
  unsigned int charPos = 0;  // next option character; 0 is before the argument's '-'
  int optionChar = 0;        // last option character read, as typed
  const char* optionArg = nullptr;
};

// Reads the next option: the character as typed when it is in optionString,
// '?' when it is not, ':' when an option that takes an argument has none
// (optionString beginning with ':'), -1 when no option is left. A lone '-'
// and the first argument not beginning with '-' end the scan. Prints nothing.
int NextOption(OptionScanner& scanner, int argCount, char* const* args, const char* optionString);

// The option table: the message for option c (already folded to lower case)
// given after `options`, or nullptr when c is accepted. Tests the options in
// a fixed order, so the first conflict found is the one told.
const char* OptionConflict(int c, OptionSet options);

// The bit that option c adds; 0 for a character that adds none.
OptionSet OptionBit(int c);

// Scans every option into `options`, printing the messages of unknown
// options. Returns -1 when the run goes on to the dispatch, else the exit
// status of a run ended by the scan (a conflict, or a missing argument).
int ScanOptions(OptionScanner& scanner, int argCount, char* const* args, OptionSet& options);

// Picks the one writer by precedence (-h, -n, -f, -b, -d, none), checks the
// exact number of file names and returns the writer's result.
int RunMode(OptionSet options, int fileCount, char* const* fileNames);

// RunMode, then the end of the process with its result as the status.
[[noreturn]] void DispatchMode(OptionSet options, int fileCount, char* const* fileNames);

void PrintUsage();

// Ends the process with `status`, or with 1 when standard output could not
// take every message.
[[noreturn]] void ExitWith(int status);

// The whole run of the program: never returns.
[[noreturn]] void RunZuthvr(int argCount, char* const* args);

}  // namespace zuthvr
