// The two list writers when the copy is refused: run in-process with a
// small byte limit, since the real limit needs a list of 4 GiB.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "writers.hpp"

namespace {

using namespace zuthvr;
using zuthvr_test::Bytes;

TEST(ListWriters, RefuseAListPastTheByteLimit) {
  struct Case {
    const char* name;
    int (*writer)(const char*, const char*, OptionSet, std::uint32_t);
    std::size_t bagOffset;       // where the list's bag starts
    std::size_t payloadSizeAt;   // offset of its payloadSize
    std::size_t countsAt;        // offset of its apiCount
  };
  const Case cases[] = {
      {"-f", &WriteFunnelList, 32, 32 + 8, 32 + 80 + 4},
      {"-d", &WriteNoFunnelList, 32, 32 + 8, 32 + 80 + 12},
  };
  for (const Case& c : cases) {
    for (std::uint32_t limit : {11u, 12u}) {
      SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
      zuthvr_test::TempDir dir;
      const std::string list = dir / "apis.txt";
      const std::string out = dir / "out.hvr";
      zuthvr_test::WriteFileBytes(list, "Alpha\nBeta\n");  // 12 bytes of list
      testing::internal::CaptureStdout();
      const int status = c.writer(list.c_str(), out.c_str(), 0, limit);
      const std::string messages = testing::internal::GetCapturedStdout();
      const Bytes file = zuthvr_test::ReadFileBytes(out);
      ASSERT_GE(file.size(), c.countsAt + 8);
      if (limit == 12) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(messages, "");
        EXPECT_EQ(hvr::get_u32le(&file[c.countsAt]), 2u);
        EXPECT_EQ(hvr::get_u32le(&file[c.countsAt + 4]), 12u);
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(messages, "ZUTHVR: Input file " + list +
                                " is too large: its API list would exceed 11 bytes\n");
        // The bag stays provisional: no counts, no size.
        EXPECT_EQ(hvr::get_u32le(&file[c.payloadSizeAt]), 0u);
        EXPECT_EQ(hvr::get_u32le(&file[c.countsAt]), 0u);
        EXPECT_EQ(hvr::get_u32le(&file[c.countsAt + 4]), 0u);
      }
    }
  }
}

}  // namespace
