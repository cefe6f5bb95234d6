/*
 * Turns raw bytes and numeric fields of a record into printable text. Bytes go through one of two
 * escapers, C style or JSON, which share a hex digit table and append to a string the caller owns;
 * the quote functions wrap them for short strings. The C escaper remembers across calls whether
 * its last output was a hex escape, so a long name can be fed in chunks. The remaining functions
 * give names to flag, mode and type values, with a fallback for values they do not know.
 */
#include "hvr_text.hpp"

#include <algorithm>
#include <cstdio>

#include "hvr_format.hpp"

namespace hvrdump {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_hex_digit(std::uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

}  // namespace

// Use one CEscaper per quoted string and feed its chunks in order, since after_hex_ carries over
// from the previous call.
void CEscaper::append(std::string& out, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    bool hex = false;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // For the bytes 0x01 '2' 'g' this writes \x01\x32g: the '2' would extend the first escape,
        // so it is escaped too, and the 'g' is no hex digit, so it stays plain.
        if (b < 0x20 || b > 0x7e || (after_hex_ && is_hex_digit(b))) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 15];
          hex = true;
        } else {
          out += static_cast<char>(b);
        }
    }
    after_hex_ = hex;
  }
}

std::string c_quote(std::string_view bytes) {
  std::string out = "\"";
  CEscaper escaper;
  escaper.append(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  out += '"';
  return out;
}

void append_json_escaped(std::string& out, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b >= 0x7f) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += static_cast<char>(b);
        }
    }
  }
}

std::string json_quote(std::string_view bytes) {
  std::string out = "\"";
  append_json_escaped(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  out += '"';
  return out;
}

// size is the whole field with its length byte and must be at least 1, or size - 1 wraps. With
// size 9 and a length byte of 12, text has 8 bytes while length stays 12, so a caller can see the
// excess. The text points into field and lives only as long as it.
CountedText read_counted(const std::uint8_t* field, std::size_t size) {
  unsigned length = field[0];
  std::size_t shown = std::min<std::size_t>(length, size - 1);
  return {length, std::string_view(reinterpret_cast<const char*>(field + 1), shown)};
}

std::string flag_names(std::uint32_t flags) {
  if (flags == 0) return "none";
  // The order here is the order of the output. A bit in kKnownFlags needs an entry here, or it
  // would be neither named nor shown in the hex rest.
  static constexpr struct {
    std::uint32_t bit;
    const char* name;
  } kNames[] = {
      {hvr::TF_MT_SAFE, "MT_SAFE"},
      {hvr::TF_PREEMPTIBLE, "PREEMPTIBLE"},
      {hvr::TF_FUNNEL_LISTED, "FUNNEL_LISTED"},
      {hvr::TF_MT_UNSAFE, "MT_UNSAFE"},
  };
  std::string out;
  for (const auto& f : kNames) {
    if ((flags & f.bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += f.name;
  }
  if (std::uint32_t rest = flags & ~hvr::kKnownFlags; rest != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", rest);
    if (!out.empty()) out += " | ";
    out += buf;
  }
  return out;
}

std::string_view mode_name(std::uint32_t mode) {
  switch (mode) {
    case hvr::SMP_NOFUNNEL_LIST: return "NOFUNNEL_LIST";
    case hvr::SMP_NOFUNNEL_ALL: return "NOFUNNEL_ALL";
    default: return "unknown";
  }
}

std::string_view bag_type_name(std::uint32_t type) {
  switch (type) {
    case hvr::BAG_TYPE_SMP: return "SMP";
    case hvr::BAG_TYPE_ZUT: return "ZUT";
    default: return "unknown";
  }
}

}  // namespace hvrdump
