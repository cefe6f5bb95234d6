// hvr_text.hpp - how hvrdump writes bytes of a file as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hvrdump {

// C-style escaping, always quoted: \" \\ \t \n \r, and \xHH (two hex digits)
// for every other byte outside 0x20..0x7e. A hex digit right after a \xHH
// escape is escaped too, so that a C reader, which takes every hex digit after
// \x, reads the same bytes back.
class CEscaper {
 public:
  void append(std::string& out, const std::uint8_t* p, std::size_t n);

 private:
  bool after_hex_ = false;
};

std::string c_quote(std::string_view bytes);

// JSON string content: \" \\ \b \f \n \r \t, and \u00XX for every other
// byte below 0x20 and every byte from 0x7f up. Each byte becomes the code
// point of its value, so the output is ASCII and the bytes can be recovered
// (as Latin-1).
void append_json_escaped(std::string& out, const std::uint8_t* p, std::size_t n);
std::string json_quote(std::string_view bytes);

// A counted text field as stored: the length byte, and the text that it
// counts, cut at the end of the field.
struct CountedText {
  unsigned length;
  std::string_view text;
};
CountedText read_counted(const std::uint8_t* field, std::size_t size);

// "MT_SAFE | PREEMPTIBLE"; unknown bits as one hex value at the end
// ("MT_SAFE | 0x100"); "none" for 0.
std::string flag_names(std::uint32_t flags);

// "NOFUNNEL_LIST", "NOFUNNEL_ALL", or "unknown".
std::string_view mode_name(std::uint32_t mode);

// "SMP", "ZUT", or "unknown".
std::string_view bag_type_name(std::uint32_t type);

}  // namespace hvrdump
