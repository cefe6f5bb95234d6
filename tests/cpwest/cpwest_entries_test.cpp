// CPWEST's info and auxiliary entries through CPWEST.so, and many threads
// converting at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cpwest_module.hpp"

namespace kva::test {
namespace {

// The record as the host filled it, with the info entry's fields set the way
// it must set them: every other byte, padding included, keeps the pattern.
CONVERT expected_record(unsigned char pattern) {
  CONVERT want;
  std::memset(&want, pattern, sizeof want);
  want.conv_version = 3;
  want.type = 1;
  want.func1 = cpwest().to_uni;
  want.func2 = cpwest().to_byte;
  want.auxfn = cpwest().aux;
  want.originalSubUni = 0xFFFD;
  want.originalSubByte = 0x03;
  return want;
}

void expect_same_bytes(const CONVERT &got, const CONVERT &want) {
  const auto *g = reinterpret_cast<const unsigned char *>(&got);
  const auto *w = reinterpret_cast<const unsigned char *>(&want);
  for (std::size_t i = 0; i < sizeof(CONVERT); ++i)
    EXPECT_EQ(g[i], w[i]) << "record byte at offset " << i << ": got 0x" << std::hex << int(g[i])
                          << ", want 0x" << int(w[i]);
}

TEST(Info, WritesOnlyItsFieldsWithTheirWidths) {
  ASSERT_EQ(cpwest().error(), "");
  for (unsigned char pattern : {0x00, 0xA5, 0xFF}) {
    for (uint16_t lib_version : {uint16_t{0}, uint16_t{1}, uint16_t{0x0100}, uint16_t{0xFFFF}}) {
      SCOPED_TRACE(testing::Message() << "pattern " << int(pattern) << ", lib_version " << lib_version);
      CONVERT rec;
      std::memset(&rec, pattern, sizeof rec);
      EXPECT_EQ(cpwest().info(lib_version, &rec), 0);
      expect_same_bytes(rec, expected_record(pattern));
      EXPECT_EQ(cpwest().info(lib_version, &rec), 0);
      expect_same_bytes(rec, expected_record(pattern));
    }
  }
}

TEST(Info, RecordEntriesConvert) {
  CONVERT rec{};
  ASSERT_EQ(cpwest().info(0, &rec), 0);
  const uint8_t in[] = {0x93, 0x48, 0x94, 0};
  unicode out[4] = {};
  uint16_t used = 0, emitted = 0, bad = 0;
  EXPECT_EQ(rec.func1(in, out, 10, 4, &used, &emitted, &bad), 0);
  EXPECT_EQ(hex_units({out[0], out[1], out[2]}), "[201C 0048 201D]");
  uint8_t back[4] = {};
  EXPECT_EQ(rec.func2(out, back, 3, 4, &used, &emitted, &bad), KVA_STATUS_INPUT_LIMIT);
  EXPECT_EQ(hex_bytes({back[0], back[1], back[2]}), "[93 48 94]");
  EXPECT_EQ(rec.auxfn(1, nullptr), 1);
}

TEST(Aux, Answers) {
  const struct {
    uint16_t funcID;
    int16_t want;
  } cases[] = {{1, 1}, {0, KVA_STATUS_UNSUPPORTED}, {2, KVA_STATUS_UNSUPPORTED},
               {3, KVA_STATUS_UNSUPPORTED}, {0xFFFF, KVA_STATUS_UNSUPPORTED}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.funcID);
    EXPECT_EQ(cpwest().aux(c.funcID, nullptr), c.want);
    unsigned char data[16];
    std::memset(data, 0x5A, sizeof data);
    EXPECT_EQ(cpwest().aux(c.funcID, data), c.want);
    for (unsigned char d : data) EXPECT_EQ(d, 0x5A) << "pdata was written";
  }
}

TEST(Threads, ManyConvertingAtOnceAgree) {
  std::vector<uint8_t> text(30000);
  std::mt19937 rng(1252);
  for (auto &b : text) {
    do b = static_cast<uint8_t>(rng());
    while (b == 0 || b == 0x80 || b == 0x8E || b == 0x9E || b == 0x81 || b == 0x8D || b == 0x8F ||
           b == 0x90 || b == 0x9D);
  }
  text.push_back(0);
  std::vector<unicode> want(text.size());
  uint16_t used = 0, emitted = 0, bad = 0;
  ASSERT_EQ(cpwest().to_uni(text.data(), want.data(), -1, 65535, &used, &emitted, &bad), 0);
  want.resize(emitted);
  want.push_back(0);

  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unicode> units(text.size());
      std::vector<uint8_t> bytes(text.size());
      for (int round = 0; round < 50; ++round) {
        uint16_t u = 0, e = 0, b = 0;
        if (cpwest().to_uni(text.data(), units.data(), -1, 65535, &u, &e, &b) != 0 ||
            std::memcmp(units.data(), want.data(), e * sizeof(unicode)) != 0 || e + 1u != want.size())
          ++mismatches[t];
        if (cpwest().to_byte(want.data(), bytes.data(), -1, 65535, &u, &e, &b) != 0 ||
            std::memcmp(bytes.data(), text.data(), e) != 0 || e + 1u != text.size())
          ++mismatches[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
} // namespace kva::test
