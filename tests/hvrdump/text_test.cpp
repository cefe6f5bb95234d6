// How hvrdump writes bytes as text: C-style quoting, JSON strings, flag names.
#include <gtest/gtest.h>

#include <string>

#include "hvr_text.hpp"
#include "json_check.hpp"

namespace {

using namespace std::string_literals;

TEST(HvrText, CQuote) {
  // A C \x escape takes in as many hex digits as follow, so \x01 and a plain A would read back as
  // \x01A. In the "9f" "g" row the 9 is escaped, then the f because it now follows an escape,
  // while g is no hex digit and stays plain. The inputs are split into adjacent literals for the
  // same reason, and the s suffix keeps the zero byte in the string.
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"Alpha", R"("Alpha")"},
      {" a b ", R"(" a b ")"},
      {"q\"\\", R"("q\"\\")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"\x01\x1f\x7f\x80\xff", R"("\x01\x1f\x7f\x80\xff")"},
      {"\0"s, R"("\x00")"},
      // A hex digit right after \xHH is escaped too, so a C reader stops there.
      {"\x01" "A", R"("\x01\x41")"},
      {"\x01" "9f" "g", R"("\x01\x39\x66g")"},
      {"\x01" " A", R"("\x01 A")"},
      {"~", R"("~")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hvrdump::c_quote(c.in), c.want);
  }
}

TEST(HvrText, JsonQuoteEscapesEveryByteOutsidePrintableAscii) {
  // Bytes are escaped one by one, not decoded as UTF-8: \xc3\xa9 gives two escapes, not one for a
  // single character. The slash stays plain.
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"Alpha", R"("Alpha")"},
      {"q\"\\/", R"("q\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x01\x1f"s, R"("\u0000\u0001\u001f")"},
      {"\x7f\x80\xc3\xa9\xff", R"("\u007f\u0080\u00c3\u00a9\u00ff")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hvrdump::json_quote(c.in), c.want);
  }
  // Every byte value comes back as the code point of its value.
  std::string all;
  // Starts at 0, so the round trip also covers a zero byte inside the string.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string quoted = hvrdump::json_quote(all);
  json_check::Parser parser(quoted);
  auto v = parser.document();
  ASSERT_TRUE(v.has_value()) << parser.error();
  EXPECT_EQ(v->text, all);
  EXPECT_FALSE(v->wide);
}

TEST(HvrText, FlagNames) {
  // Known bits are named from the lowest up, and what remains is shown as one hex number:
  // 0xffffffff less the four named bits (15) leaves 0xfffffff0.
  struct {
    std::uint32_t flags;
    const char* want;
  } cases[] = {
      {0, "none"},
      {1, "MT_SAFE"},
      {3, "MT_SAFE | PREEMPTIBLE"},
      {6, "PREEMPTIBLE | FUNNEL_LISTED"},
      {12, "FUNNEL_LISTED | MT_UNSAFE"},
      {0x10, "0x10"},
      {0xffffffff, "MT_SAFE | PREEMPTIBLE | FUNNEL_LISTED | MT_UNSAFE | 0xfffffff0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hvrdump::flag_names(c.flags), c.want);
  }
  // Mode 0 is a real mode, whereas bag types start at 1, so a zero type is unknown.
  EXPECT_EQ(hvrdump::mode_name(0), "NOFUNNEL_LIST");
  EXPECT_EQ(hvrdump::mode_name(1), "NOFUNNEL_ALL");
  EXPECT_EQ(hvrdump::mode_name(2), "unknown");
  EXPECT_EQ(hvrdump::bag_type_name(1), "SMP");
  EXPECT_EQ(hvrdump::bag_type_name(2), "ZUT");
  EXPECT_EQ(hvrdump::bag_type_name(0), "unknown");
}

}  // namespace
