#include "test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zuthvr_test {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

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

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) s += (i % 16 == 0) ? '\n' : ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string HexDiff(const Bytes& got, const Bytes& want) {
  if (got == want) return {};
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 16 ? 0 : at - 16;
  const auto window = [&](const Bytes& b) {
    const std::size_t lo = std::min(from, b.size());
    const std::size_t hi = std::min(at + 32, b.size());
    return Hex(Bytes(b.begin() + static_cast<std::ptrdiff_t>(lo),
                     b.begin() + static_cast<std::ptrdiff_t>(hi)));
  };
  std::ostringstream s;
  s << "bytes differ at offset " << at << " (got " << got.size() << " bytes, want "
    << want.size() << ")\n"
    << "got  from offset " << from << ":\n" << window(got) << "\n"
    << "want from offset " << from << ":\n" << window(want);
  return s.str();
}

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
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

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zuthvr-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zuthvr_test
