// The contract of both loaded routines on cases of their own (the contract's
// table of cases, shared counts, negative inmax, and the info and auxiliary
// entries run on every plug-in in tests/interface), reads up to a guard
// page, the exported names, and many threads at once.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "case_plugins.hpp"
#include "guarded.hpp"

namespace kva_case_test {
namespace {

using namespace std::literals;

std::vector<unicode> units(std::u16string_view s) { return {s.begin(), s.end()}; }

struct ContractCase {
  const char *what;
  std::u16string_view input;  // the units at input (a terminator only if written)
  int16_t inmax;
  uint16_t size;
  int16_t status;
  std::u16string_view lower;  // CASELO's output, `used` and `emitted` its length
  std::u16string_view upper;  // CASEHI's output
};

constexpr int16_t kLimit = KVA_STATUS_INPUT_LIMIT;
constexpr int16_t kFull = KVA_STATUS_OUTPUT_FULL;

const ContractCase kContract[] = {
    {"size 0xFFFF", u"\u0130\u0131\0"sv, 10, 0xFFFF, 0, u"\u0069\u0131"sv, u"\u0130\u0049"sv},
    {"unit 0xFFFF is no terminator", u"\uFFFFa\0"sv, 10, 10, 0, u"\uFFFFa"sv, u"\uFFFFA"sv},
};

const char16_t kCanary = u'\uCA5E';

TEST(CaseContract, CasesOfTheirOwn) {
  for (const ContractCase &c : kContract) {
    for (bool lower : {true, false}) {
      const CasePlugin &p = lower ? caselo() : casehi();
      std::u16string_view want = lower ? c.lower : c.upper;
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "separate buffer");
        std::vector<unicode> in = units(c.input);
        std::vector<unicode> buf(c.size + 8u, kCanary);
        if (in_place) {
          if (in.size() > buf.size()) buf.resize(in.size());
          std::copy(in.begin(), in.end(), buf.begin());
        }
        const unicode *src = in_place ? buf.data() : in.data();
        const std::vector<unicode> before = buf;
        uint16_t used = 0xAAAA, emitted = 0xBBBB, bad = 0xBEEF;
        int16_t st = p.map(src, buf.data(), c.inmax, c.size, &used, &emitted, &bad);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(used, want.size());
        EXPECT_EQ(emitted, want.size());
        EXPECT_EQ(bad, 0xBEEF) << "badSize is never written";
        std::vector<unicode> got(buf.begin(), buf.begin() + std::min<size_t>(emitted, buf.size()));
        EXPECT_EQ(hex_units(got), hex_units(units(want)));
        for (size_t i = want.size(); i < buf.size(); ++i)
          ASSERT_EQ(buf[i], before[i]) << "unit " << i << " past the output was written";
      }
    }
  }
}

// No unit past the first inmax is read: the input ends right at a page that
// may not be read. The lengths take the modules' strides of 8 units up to
// the page, from an aligned start and from an unaligned one.
TEST(CaseContract, ReadsNoUnitPastInmax) {
  kva::test::Guarded mem(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  unsigned char *guard = mem.end();
  for (const CasePlugin *p : {&caselo(), &casehi()}) {
    for (int n : {1, 5, 8, 9, 16, 37, 64}) {
      SCOPED_TRACE(std::string(p->name) + ", " + std::to_string(n) + " units");
      unicode *in = reinterpret_cast<unicode *>(guard) - n;
      for (int i = 0; i < n; ++i) in[i] = i % 2 ? u'e' : u'H';
      std::vector<unicode> out(n, kCanary);
      uint16_t used, emitted, bad = 0;
      EXPECT_EQ(p->map(in, out.data(), static_cast<int16_t>(n), 100, &used, &emitted, &bad),
                KVA_STATUS_INPUT_LIMIT);
      EXPECT_EQ(used, n);
      EXPECT_EQ(emitted, n);
      EXPECT_EQ(out[n - 1], p == &caselo() ? (n % 2 ? u'h' : u'e') : (n % 2 ? u'H' : u'E'));
      // With inmax 1 and size 0 only the first unit is looked at.
      EXPECT_EQ(p->map(in + n - 1, out.data(), 1, 0, &used, &emitted, &bad), KVA_STATUS_OUTPUT_FULL);
      EXPECT_EQ(used, 0);
      // A terminated string whose 0 is the last unit before the page, inmax
      // far beyond it: the strides must not read into the page.
      in[n - 1] = 0;
      EXPECT_EQ(p->map(in, out.data(), -1, 100, &used, &emitted, &bad), 0);
      EXPECT_EQ(used, n - 1);
    }
  }
}

// The loader sees the two exports of each module and none of its source names.
TEST(CaseInfo, ExportedNames) {
  struct Names {
    const CasePlugin *p;
    const char *info_source;
    const char *map_source;
  };
  for (const Names &n : {Names{&caselo(), "KVAGetInfo_MON", "KVAToLower"},
                         Names{&casehi(), "KVAGetInfo_UPR", "KVAToUpper"}}) {
    SCOPED_TRACE(n.p->name);
    EXPECT_NE(dlsym(n.p->handle, n.p->info_name), nullptr);
    EXPECT_NE(dlsym(n.p->handle, "KVAAUX"), nullptr);
    for (const char *hidden : {n.info_source, "KVAAux", n.map_source, "KVATOLOWER", "KVATOUPPER",
                               "kva_lower_tables", "kva_upper_tables", "index_1", "index_2"})
      EXPECT_EQ(dlsym(n.p->handle, hidden), nullptr) << hidden << " is exported";
  }
  EXPECT_EQ(dlsym(caselo().handle, "KVAGETINFO_UPR"), nullptr);
  EXPECT_EQ(dlsym(casehi().handle, "KVAGETINFO_MON"), nullptr);
}

// Many threads map at once, each its own text into its own buffer, through
// both modules; every result equals the one computed alone.
TEST(CaseThreads, ManyCallersAtOnce) {
  std::vector<unicode> text;
  for (unsigned i = 0; i < 30000; ++i) text.push_back(static_cast<unicode>(1 + (i * 2654435761u) % 0xFFFF));
  text.push_back(0);
  const MapResult want_lo = map_once(caselo(), text, -1, 0xFFFF);
  const MapResult want_hi = map_once(casehi(), text, -1, 0xFFFF);
  ASSERT_EQ(want_lo.status, 0);
  const int kThreads = 8;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const CasePlugin &p = t % 2 ? casehi() : caselo();
      const MapResult &want = t % 2 ? want_hi : want_lo;
      std::vector<unicode> out(text.size());
      for (int round = 0; round < 100; ++round) {
        uint16_t used = 0, emitted = 0, bad = 0;
        int16_t st = p.map(text.data(), out.data(), -1, static_cast<uint16_t>(out.size()), &used, &emitted, &bad);
        if (st != want.status || used != want.used || emitted != want.emitted ||
            !std::equal(want.out.begin(), want.out.end(), out.begin()))
          ++faults[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kva_case_test
