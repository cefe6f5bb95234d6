// json_check.hpp - a small strict JSON parser (RFC 8259) for checking what
// hvrdump --json writes: the fuzz target and the tests parse its output with
// it and look values up. Strings are kept as their code points' low bytes,
// which is how hvrdump encodes the bytes of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_check {

// Turns JSON text into a tree of values by recursive descent and lets callers look things up in
// it. A parser moves one cursor through the text; each nested call starts at the cursor, fills the
// value it is handed and leaves the cursor just past what it read. A failure records its message
// and position, then unwinds as false until the public call returns nullopt. In the tree, the kind
// says which of the other fields carry meaning. Chained lookups fall back to a shared null value,
// so a missing path reads as null, zero or empty.
struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  // Integers are held as doubles too, so they are exact only up to 2^53.
  double number = 0;
  std::string text;  // kString: one byte per code point below 0x100
  bool wide = false;  // kString: holds a code point of 0x100 or more
  std::vector<Value> items;
  // kObject: keys[i] names values[i] (two vectors: a pair would need Value complete here).
  std::vector<std::string> keys;
  std::vector<Value> values;

  // Linear search in document order; with duplicate keys the first one wins. A null pointer means
  // the key is absent, which operator[] can't distinguish from a member whose value is null.
  const Value* get(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
  const Value& operator[](std::string_view key) const {
    static const Value kNone;
    const Value* v = get(key);
    return v != nullptr ? *v : kNone;
  }
  const Value& operator[](std::size_t i) const {
    static const Value kNone;
    return i < items.size() ? items[i] : kNone;
  }
};

// Holds a view of the text, which must outlive the parser. The cursor and the error are never
// reset, so each text needs a parser of its own.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // One document, then only white space; nullopt on any error (error() says where).
  std::optional<Value> document() {
    Value v;
    skip_ws();
    if (!value(v, 0)) return std::nullopt;
    skip_ws();
    if (i_ != s_.size()) return fail("text after the document");
    return v;
  }

  // Several documents one after another (hvrdump --json with several files).
  std::optional<std::vector<Value>> documents() {
    // Empty or blank text gives an empty vector, not an error. White space between documents is
    // optional: {}{} yields two.
    std::vector<Value> out;
    skip_ws();
    while (i_ < s_.size()) {
      Value v;
      if (!value(v, 0)) return std::nullopt;
      out.push_back(std::move(v));
      skip_ws();
    }
    return out;
  }

  const std::string& error() const { return error_; }
  std::size_t position() const { return i_; }

 private:
  std::nullopt_t fail(const char* why) {
    // The first message is kept, so the innermost cause is not overwritten while the calls unwind.
    if (error_.empty()) error_ = std::string(why) + " at " + std::to_string(i_);
    return std::nullopt;
  }
  bool bad(const char* why) {
    fail(why);
    return false;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return bad("bad literal");
    i_ += word.size();
    return true;
  }
  // Expects a freshly constructed v: null and false rely on its default kind and boolean.
  bool value(Value& v, int depth) {
    // Bounds the recursion. The top value has depth 0, so 65 nested arrays pass if the innermost
    // is empty, while anything inside that one would be at depth 65 and is refused.
    if (depth > 64) return bad("too deep");
    if (i_ >= s_.size()) return bad("unexpected end");
    char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = Value::Kind::kString;
      return string(v.text, v.wide);
    }
    if (c == 't') {
      v.kind = Value::Kind::kBool;
      v.boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v.kind = Value::Kind::kBool;
      return literal("false");
    }
    if (c == 'n') return literal("null");
    // Any other character lands here too, so a stray one is reported as "bad value".
    return number(v);
  }
  bool object(Value& v, int depth) {
    v.kind = Value::Kind::kObject;
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_ws();
      // Also rejects a trailing comma: after {"a":1, the loop comes back here and finds } where a
      // quote must be.
      if (i_ >= s_.size() || s_[i_] != '"') return bad("expected a key");
      std::string key;
      bool wide = false;
      if (!string(key, wide)) return false;
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') return bad("expected ':'");
      ++i_;
      skip_ws();
      Value member;
      if (!value(member, depth + 1)) return false;
      v.keys.push_back(std::move(key));
      v.values.push_back(std::move(member));
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return true;
      }
      return bad("expected ',' or '}'");
    }
  }
  bool array(Value& v, int depth) {
    v.kind = Value::Kind::kArray;
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_ws();
      Value item;
      // After a trailing comma, as in [1,], this call meets the ] and fails in number().
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      return bad("expected ',' or ']'");
    }
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Called with the cursor on the opening quote; returns with it past the closing one. Decoded
  // bytes are appended to out.
  bool string(std::string& out, bool& wide) {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return bad("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return bad("raw control character in a string");
      if (c >= 0x80) return bad("byte outside ASCII in a string");  // hvrdump writes only ASCII
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return bad("unterminated escape");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return bad("short \\u escape");
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(s_[i_++]);
            if (h < 0) return bad("bad \\u escape");
            cp = cp * 16 + static_cast<unsigned>(h);
          }
          if (cp >= 0xd800 && cp <= 0xdfff) return bad("surrogate escape");  // never written by hvrdump
          if (cp >= 0x100) wide = true;
          out += static_cast<char>(cp & 0xff);
          break;
        }
        default: return bad("bad escape");
      }
    }
  }
  // Checks the JSON grammar by hand before converting, because stod alone would also take forms
  // such as hex, inf or a leading plus.
  bool number(Value& v) {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return bad("bad number");
    if (s_[i_] == '0') {
      // A leading zero ends the integer part. For 01 the value is 0 and the cursor stays on the 1,
      // which document() then reports as text after the document.
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return bad("bad value");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return bad("bad fraction");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return bad("bad exponent");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    v.kind = Value::Kind::kNumber;
    v.number = std::stod(std::string(s_.substr(start, i_ - start)));
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace json_check
