// test_support.hpp - helpers shared by zuthvr's tests: golden hex listings,
// hex diffs, files in a temporary folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zuthvr_test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

// Parses a golden listing (see golden/README); fails the test on a bad token.
Bytes ParseHexListing(std::string_view listing);
// Reads golden/NAME.
Bytes ReadGolden(const std::string& name);

// Empty when equal; else the first differing offset and both sides in hex
// around it, with the sizes.
std::string HexDiff(const Bytes& got, const Bytes& want);
std::string Hex(const Bytes& bytes);

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// Everything a stream holds, read from its start.
Bytes ReadStream(std::FILE* stream);
// A temporary stream holding `bytes`, positioned at its start.
std::FILE* StreamOf(std::string_view bytes);

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zuthvr_test
