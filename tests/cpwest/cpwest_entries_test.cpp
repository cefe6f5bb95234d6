// CPWEST's record entries converting through CPWEST.so, and many threads
// converting at once. (tests/interface checks every plug-in's info entry on
// a patterned record and its auxiliary answers.)
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cpwest_module.hpp"

namespace kva::test {
namespace {

TEST(Info, RecordEntriesConvert) {
  ASSERT_EQ(cpwest().error(), "");
  CONVERT rec{};
  ASSERT_EQ(cpwest().info(0, &rec), 0);
  // The curly quotes sit at 0x93 and 0x94 on the page, so the units 201C and 201D show that the
  // record's function really maps, which plain ASCII would not.
  const uint8_t in[] = {0x93, 0x48, 0x94, 0};
  unicode out[4] = {};
  uint16_t used = 0, emitted = 0, bad = 0;
  EXPECT_EQ(rec.func1(in, out, 10, 4, &used, &emitted, &bad), 0);
  EXPECT_EQ(hex_units({out[0], out[1], out[2]}), "[201C 0048 201D]");
  uint8_t back[4] = {};
  // An inmax of 3 ends the input just before the zero in out[3], so the call reports the input
  // limit instead of 0.
  EXPECT_EQ(rec.func2(out, back, 3, 4, &used, &emitted, &bad), KVA_STATUS_INPUT_LIMIT);
  EXPECT_EQ(hex_bytes({back[0], back[1], back[2]}), "[93 48 94]");
  EXPECT_EQ(rec.auxfn(1, nullptr), 1);
}

TEST(Threads, ManyConvertingAtOnceAgree) {
  std::vector<uint8_t> text(30000);
  std::mt19937 rng(1252);
  // A zero would end the text early, and the other excluded bytes have no mapping and would stop
  // the conversion, so each is drawn again.
  for (auto &b : text) {
    do b = static_cast<uint8_t>(rng());
    while (b == 0 || b == 0x80 || b == 0x8E || b == 0x9E || b == 0x81 || b == 0x8D || b == 0x8F ||
           b == 0x90 || b == 0x9D);
  }
  text.push_back(0);
  std::vector<unicode> want(text.size());
  uint16_t used = 0, emitted = 0, bad = 0;
  ASSERT_EQ(cpwest().to_uni(text.data(), want.data(), -1, 65535, &used, &emitted, &bad), 0);
  // Emitted leaves out the terminator: 30000 units remain, and the zero put back makes 30001,
  // hence the e + 1u comparisons below.
  want.resize(emitted);
  want.push_back(0);

  constexpr int kThreads = 8;
  // Each thread counts in its own element and writes its own buffers, sharing text and want only
  // for reading, so no lock is needed.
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
  // The counts are read only after every thread has finished.
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
} // namespace kva::test
