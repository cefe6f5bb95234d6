// zuthvr_fixtures.hpp - what zuthvr's tests alone need beside the shared
// test support (tests/support): the golden listings of golden/, and stdio
// streams for the core's readers and writers, which work on FILE*.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hex.hpp"

namespace zuthvr_test {

using kva::test::Bytes;

// Parses a golden listing (see golden/README); fails the test on a bad token.
Bytes ParseHexListing(std::string_view listing);
// Reads golden/NAME.
Bytes ReadGolden(const std::string& name);

// Everything a stream holds, read from its start.
Bytes ReadStream(std::FILE* stream);
// A temporary stream holding `bytes`, positioned at its start.
std::FILE* StreamOf(std::string_view bytes);

}  // namespace zuthvr_test
