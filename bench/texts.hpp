// The benchmark texts, generated from fixed word lists by a fixed
// pseudo-random sequence, so that every run and every machine measures the
// same characters. No corpus is read or fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvabench {

// (Greek and Cyrillic come last so that the other texts keep their seeds.)
enum class Text { English, FrenchGerman, Mixed, Greek, Cyrillic };

// 1 Mi characters: 1 MiB as code page bytes, 2 MiB as unicode units.
inline constexpr std::size_t kTextUnits = std::size_t{1} << 20;

std::string_view text_name(Text t);

// The text as unicode units, exactly kTextUnits long, followed by a 0 unit
// (not counted), so that a terminated-string peer can run on it too.
const std::u16string& text_units(Text t);

// How many units of the text are outside ASCII, for the summary.
std::size_t non_ascii_units(Text t);

}  // namespace kvabench
