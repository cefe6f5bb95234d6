// The four record writers against bytes written by hand from the record
// tables.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "records.hpp"
#include "zuthvr_fixtures.hpp"

namespace {

using namespace zuthvr;
using kva::test::Bytes;
using kva::test::hex_diff;
using zuthvr_test::ParseHexListing;

Bytes WriteRecord(int (*writer)(std::FILE*), int expectedResult = 0) {
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(writer(out), expectedResult);
  Bytes bytes = zuthvr_test::ReadStream(out);
  std::fclose(out);
  return bytes;
}

class RecordWriters : public testing::Test {
 protected:
  void SetUp() override { ResetRecords(); }
};

TEST_F(RecordWriters, FileHeader) {
  gFileHeader.bagCount = 2;
  EXPECT_EQ(hex_diff(WriteRecord(&WriteFileHeader), ParseHexListing(R"(
      42 41 47 46  02 00 00 00  02 00 00 00  00*20
  )")), "");
}

// 0x0A and 0x0D inside counts reach the file unchanged, and every field
// lands in its own bytes in little-endian order.
TEST_F(RecordWriters, ZutBagInOneWrite) {
  SetCountedText(gZutBag.header.description, hvr::kDescFunnel);
  gZutBag.header.payloadSize = 0x00000A0D;
  gZutBag.info.flags = hvr::TF_FUNNEL_LISTED | hvr::TF_PREEMPTIBLE;
  gZutBag.info.apiCount = 0x0D;
  gZutBag.info.apiBytes = 0x0A;
  EXPECT_EQ(hex_diff(WriteRecord(&WriteZutBag), ParseHexListing(R"(
      02 00 00 00  00 00 00 00  0D 0A 00 00
      07 5A 55 54 5F 42 61 67  00*8
      14 41 50 49 73 20 74 6F 20 62 65 20 66 75 6E 6E 65 6C 6C 65 64  00*11
      00*20
      06 00 00 00  0D 00 00 00  0A 00 00 00  00 00 00 00
  )")), "");
}

TEST_F(RecordWriters, SmpBagHeaderAlone) {
  SetCountedText(gSmpBag.description, hvr::kDescNoFunnel);
  gSmpBag.payloadSize = 0x01020304;
  EXPECT_EQ(hex_diff(WriteRecord(&WriteSmpBagHeader), ParseHexListing(R"(
      01 00 00 00  00 00 00 00  04 03 02 01
      07 53 4D 50 5F 42 61 67  00*8
      18 41 50 49 73 20 6E 6F 74 20 74 6F 20 62 65 20 66 75 6E 6E 65 6C 6C 65 64  00*7
      00*20
  )")), "");
}

TEST_F(RecordWriters, SmpInfo) {
  gSmpInfo.mode = hvr::SMP_NOFUNNEL_ALL;
  gSmpInfo.apiCount = 0xA1B2C3D4;
  gSmpInfo.apiBytes = 0x0A0B0C0D;
  EXPECT_EQ(hex_diff(WriteRecord(&WriteSmpInfo), ParseHexListing(R"(
      53 4D 50 44  01 00 00 00  01 00 00 00  D4 C3 B2 A1  0D 0C 0B 0A  00*12
  )")), "");
}

// A shorter text after a longer one leaves nothing of the longer behind,
// and writing a record twice sets its type, name and signature to the same.
TEST_F(RecordWriters, CountedTextIsClearedAndRewritesAreStable) {
  SetCountedText(gSmpBag.description, hvr::kDescNoFunnel);
  SetCountedText(gSmpBag.description, hvr::kDescMtSafe);
  const Bytes first = WriteRecord(&WriteSmpBagHeader);
  const Bytes second = WriteRecord(&WriteSmpBagHeader);
  EXPECT_EQ(hex_diff(first, ParseHexListing(R"(
      01 00 00 00  00 00 00 00  00 00 00 00
      07 53 4D 50 5F 42 61 67  00*8
      0B 4D 54 20 53 61 66 65 20 51 45 56  00*20
      00*20
  )")), "");
  EXPECT_EQ(hex_diff(second, first), "");
}

TEST_F(RecordWriters, StartingValues) {
  gFileHeader.bagCount = 1;
  gSmpInfo.mode = 1;
  ResetRecords();
  EXPECT_EQ(hex_diff(WriteRecord(&WriteFileHeader), ParseHexListing("42 41 47 46 02 00 00 00 00*24")), "");
  EXPECT_EQ(hex_diff(WriteRecord(&WriteSmpInfo), ParseHexListing("53 4D 50 44 01 00 00 00 00*24")), "");
}

TEST_F(RecordWriters, ShortWriteIsReported) {
  int (*const writers[])(std::FILE*) = {&WriteFileHeader, &WriteZutBag, &WriteSmpBagHeader,
                                        &WriteSmpInfo};
  for (auto* writer : writers) {
    std::FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer(out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing to output file\n");
    std::fclose(out);
  }
}

}  // namespace
