// The three benchmark texts, generated from fixed word lists by a fixed
// pseudo-random sequence, so that every run and every machine measures the
// same characters. No corpus is read or fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvabench {

enum class Text { English, FrenchGerman, Mixed };

// 1 Mi characters: 1 MiB as code page 1252 bytes, 2 MiB as unicode units.
inline constexpr std::size_t kTextUnits = std::size_t{1} << 20;

std::string_view text_name(Text t);

// The text as unicode units, exactly kTextUnits long, followed by a 0 unit
// (not counted), so that a terminated-string peer can run on it too.
const std::u16string& text_units(Text t);

// The text in code page 1252, exactly kTextUnits bytes and a 0 byte behind.
// Only English and FrenchGerman have one; Mixed holds Greek and Cyrillic.
const std::string& text_bytes(Text t);

// How many units of the text are outside ASCII, for the summary.
std::size_t non_ascii_units(Text t);

}  // namespace kvabench
