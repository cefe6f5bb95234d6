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

// (New texts come last so that the others keep their seeds.)
enum class Text {
  English,             // mostly ASCII, a few typographic apostrophes
  FrenchGerman,        // accented letters, ’ « » œ —
  Mixed,               // a third each of Latin, Greek and Cyrillic: case
  Greek,               // code page 1253
  Cyrillic,            // Russian, Ukrainian, Belarusian, Serbian letters
  TypographicEnglish,  // English from a word processor: ’ “ ” – — …
  PolishCzech,         // code page 1250
  Russian,             // 1251
  Turkish,             // 1254
  Hebrew,              // 1255
  Arabic,              // 1256
  LithuanianLatvian,   // 1257
  Vietnamese,          // 1258, its tones as combining marks, as the page has them
  Thai,                // 874
  GreekCyrillic,       // half Greek, half Cyrillic: case
};

inline constexpr Text kAllTexts[] = {
    Text::English, Text::TypographicEnglish, Text::FrenchGerman, Text::Mixed, Text::GreekCyrillic,
    Text::Greek,   Text::Cyrillic,           Text::PolishCzech,  Text::Russian, Text::Turkish,
    Text::Hebrew,  Text::Arabic,             Text::LithuanianLatvian, Text::Vietnamese, Text::Thai,
};

// 1 Mi characters: 1 MiB as code page bytes, 2 MiB as unicode units.
inline constexpr std::size_t kTextUnits = std::size_t{1} << 20;

std::string_view text_name(Text t);

// The text as unicode units, exactly kTextUnits long, followed by a 0 unit
// (not counted), so that a terminated-string peer can run on it too.
const std::u16string& text_units(Text t);

// How many units of the text are outside ASCII, for the summary.
std::size_t non_ascii_units(Text t);

}  // namespace kvabench
