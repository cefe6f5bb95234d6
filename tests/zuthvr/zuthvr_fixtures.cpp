#include "zuthvr_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zuthvr_test {

Bytes ParseHexListing(std::string_view listing) {
  Bytes out;
  std::istringstream lines{std::string(listing)};
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) {
      const auto star = token.find('*');
      const std::string hex = token.substr(0, star);
      const int count = star == std::string::npos ? 1 : std::stoi(token.substr(star + 1));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (hex.size() != 2 || *end != '\0' || count < 1) {
        ADD_FAILURE() << "bad token in hex listing: " << token;
        return out;
      }
      out.insert(out.end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(value));
    }
  }
  return out;
}

Bytes ReadGolden(const std::string& name) {
  const auto path = std::filesystem::path(ZUTHVR_GOLDEN_DIR) / name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read golden file " << path;
    return {};
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseHexListing(text);
}

Bytes ReadStream(std::FILE* stream) {
  Bytes out;
  std::fflush(stream);
  std::rewind(stream);
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, stream)) > 0) out.insert(out.end(), buf, buf + got);
  return out;
}

std::FILE* StreamOf(std::string_view bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return nullptr;
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

}  // namespace zuthvr_test
