// kva.h: the record's native layout against the table written by hand, the
// constants with their 16-bit patterns, and the C build of the header.
#include <gtest/gtest.h>

#include <cstdint>

#include "kva_layout.hpp"

extern "C" INFOFN kva_header_c_info;

namespace kva::test {
namespace {

TEST(Header, NativeLayoutMatchesTheTable) {
  ASSERT_EQ(sizeof(kFields) / sizeof(kFields[0]), sizeof(kActual) / sizeof(kActual[0]));
  for (std::size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    SCOPED_TRACE(kFields[i].name);
    EXPECT_STREQ(kActual[i].name, kFields[i].name);
    EXPECT_EQ(kActual[i].size, kFields[i].width ? kFields[i].width : sizeof(void *));
    EXPECT_EQ(kActual[i].offset, sizeof(void *) == 4 ? kFields[i].off32 : kFields[i].off64);
  }
  EXPECT_EQ(sizeof(CONVERT), sizeof(void *) == 4 ? 70u : 120u);
}

TEST(Header, Constants) {
  const struct {
    const char *name;
    int value, want;
    uint16_t pattern;
  } cases[] = {
      {"KVA_STATUS_OK", KVA_STATUS_OK, 0, 0x0000},
      {"KVA_STATUS_UNSUPPORTED", KVA_STATUS_UNSUPPORTED, -526, 0xFDF2},
      {"KVA_STATUS_INPUT_LIMIT", KVA_STATUS_INPUT_LIMIT, -529, 0xFDEF},
      {"KVA_STATUS_OUTPUT_FULL", KVA_STATUS_OUTPUT_FULL, -530, 0xFDEE},
      {"KVA_STATUS_UNMAPPABLE", KVA_STATUS_UNMAPPABLE, -532, 0xFDEC},
      {"KVA_CONV_VERSION", KVA_CONV_VERSION, 3, 3},
      {"KVA_TYPE_CODEPAGE", KVA_TYPE_CODEPAGE, 1, 1},
      {"KVA_TYPE_UNICODE_MAP", KVA_TYPE_UNICODE_MAP, 3, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.want);
    EXPECT_EQ(static_cast<uint16_t>(static_cast<int16_t>(c.value)), c.pattern);
  }
}

TEST(Header, CompilesAsC) {
  CONVERT rec{};
  ASSERT_NE(kva_header_c_info, nullptr);
  EXPECT_EQ(kva_header_c_info(0, &rec), 0);
  ASSERT_NE(rec.func1, nullptr);
  uint16_t u = 0, e = 0, b = 0;
  EXPECT_EQ(rec.func1(nullptr, nullptr, 0, 0, &u, &e, &b), 0);
  EXPECT_EQ(rec.auxfn(1, nullptr), KVA_STATUS_UNSUPPORTED);
}

} // namespace
} // namespace kva::test
