// Fuzz target for hvrdump's reader: any bytes are checked and shown in both
// views without a crash, and the views keep their promises: the JSON view is
// one valid JSON document of ASCII text, the text view stays within a bound
// proportional to the input, both views agree, and a file found valid really
// is a sequence of bags that ends at the end of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "hvr_dump.hpp"
#include "hvr_reader.hpp"
#include "json_check.hpp"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "hvrdump_fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvrdump::MemorySource source(std::span<const std::uint8_t>(data, size));

  hvrdump::StringSink text;
  hvrdump::Report report = hvrdump::dump(source, "fuzz.dat", hvrdump::Format::kText, text);
  // [text-bound] At most four characters per byte of a name and one line
  // per record field, name and kept violation.
  require(text.text().size() <= 64 * size + 65536, "text view within 64 bytes per input byte");
  require(report.read_error == 0, "no read error on memory");
  require(report.violations.size() <= hvrdump::kMaxKeptViolations, "kept violations bounded");
  require(report.violations.size() == std::min<std::uint64_t>(report.violation_count, hvrdump::kMaxKeptViolations),
          "kept violations are the first ones");
  for (const auto& v : report.violations) require(v.offset <= size, "violation offsets inside the file");
  require(!report.provisional || !report.valid(), "a provisional file is not valid");

  hvrdump::StringSink json;
  hvrdump::Report again = hvrdump::dump(source, "fuzz.dat", hvrdump::Format::kJson, json);
  require(again.violation_count == report.violation_count && again.provisional == report.provisional,
          "both views find the same");
  require(json.text().size() <= 64 * size + 65536, "JSON view within 64 bytes per input byte");
  for (char c : json.text()) require(static_cast<unsigned char>(c) < 0x80, "JSON view is ASCII");
  json_check::Parser parser(json.text());
  auto doc = parser.document();
  if (!doc) std::fprintf(stderr, "%s\n%s\n", parser.error().c_str(), json.text().c_str());
  require(doc.has_value(), "JSON view parses");
  const json_check::Value& d = *doc;
  require(d["valid"].kind == json_check::Value::Kind::kBool && d["valid"].boolean == report.valid(),
          "JSON valid agrees");
  require(d["violationCount"].number == static_cast<double>(report.violation_count), "JSON count agrees");
  require(d["size"].number == static_cast<double>(size), "JSON size");

  if (report.valid()) {
    const json_check::Value& bags = d["bags"];
    require(d["header"]["bagCount"].number == static_cast<double>(bags.items.size()), "valid: bagCount bags");
    double end = 32;
    for (const auto& bag : bags.items) end += 80 + bag["payloadSize"].number;
    require(end == static_cast<double>(size), "valid: bags end at the end of the file");
    require(text.text().find("fuzz.dat: valid\n") != std::string::npos, "valid: text says so");
  }
  return 0;
}
