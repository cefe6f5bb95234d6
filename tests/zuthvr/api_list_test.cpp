// The line rule and the copy of the API list, by both readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "api_list.hpp"
#include "hex.hpp"
#include "zuthvr_fixtures.hpp"

namespace {

using namespace zuthvr;
using kva::test::Bytes;
using kva::test::hex_diff;
using kva::test::to_bytes;

using namespace std::string_literals;

struct LineCase {
  std::string line;  // as read, line feed included; at most 254 characters
  int result;
  std::string name;
};

TEST(ExtractApiName, LineRule) {
  const LineCase cases[] = {
      {"Alpha\n", 1, "Alpha"},
      {"Alpha", 1, "Alpha"},
      {"Alpha\r\n", 1, "Alpha"},
      {"A\rB\n", 1, "A"},
      {"# comment\n", 0, ""},
      {"#\n", 0, ""},
      {"\n", 0, ""},
      {"\r\n", 0, ""},
      {"\r", 0, ""},
      {" #Alpha\n", 1, " #Alpha"},
      {"  Alpha  \n", 1, "  Alpha  "},
      {"\tAl pha\t\n", 1, "\tAl pha\t"},
      {"   \n", 1, "   "},
      {",Alpha\n", 1, ""},
      {"Alpha,note\n", 1, "Alpha"},
      {"Alpha,\n", 1, "Alpha"},
      {"Alpha,Beta,Gamma\n", 1, "Alpha"},
      {"Al#pha\n", 1, "Al#pha"},
      {"Al\0pha\n"s, 1, "Al"},
      {"\0Alpha\n"s, 1, ""},
      {"\x1a\n", 1, "\x1a"},
      {std::string(254, 'a'), 1, std::string(254, 'a')},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(kva::test::hex_text(c.line));
    char buffer[kLineBufferSize] = {};
    std::memcpy(buffer, c.line.data(), c.line.size());
    const int result = ExtractApiName(buffer);
    EXPECT_EQ(result, c.result);
    if (result == 1) {
      EXPECT_EQ(std::string(buffer), c.name);
    }
    // The block reader's form of the rule.
    const std::ptrdiff_t size = ApiNameLength(c.line.data(), c.line.size());
    EXPECT_EQ(size, c.result == 0 ? -1 : static_cast<std::ptrdiff_t>(c.name.size()));
  }
}

using CopyFn = CopyStatus (*)(std::FILE*, std::FILE*, ApiListCopy&, std::uint32_t);

struct Reader {
  const char* name;
  CopyFn copy;
};
const Reader kReaders[] = {{"block reader", &CopyApiList}, {"reference reader", &CopyApiListReference}};

struct CopyResult {
  CopyStatus status;
  ApiListCopy counts;
  Bytes written;
};

CopyResult RunCopy(CopyFn fn, const std::string& list, std::uint32_t limit = MaxApiBytes(32)) {
  std::FILE* in = zuthvr_test::StreamOf(list);
  std::FILE* out = std::tmpfile();
  CopyResult r{};
  r.status = fn(in, out, r.counts, limit);
  r.written = zuthvr_test::ReadStream(out);
  std::fclose(in);
  std::fclose(out);
  return r;
}

struct ListCase {
  const char* name;
  std::string list;
  std::string apiNameList;  // the bytes written
  std::uint32_t count;
};

TEST(CopyApiList, ListsByBothReaders) {
  const std::string a254(254, 'a');
  const ListCase cases[] = {
      {"empty file", "", "\0"s, 0},
      {"comments and blanks only", "# one\n\n\r\n#two", "\0"s, 0},
      {"two lines", "Alpha\nBeta\n", "Alpha\0Beta\0\0"s, 2},
      {"last line without a line end", "Alpha\nBeta", "Alpha\0Beta\0\0"s, 2},
      {"one name without a line end", "Alpha", "Alpha\0\0"s, 1},
      {"CR LF line ends", "Alpha\r\nBeta\r\n", "Alpha\0Beta\0\0"s, 2},
      {"blanks kept", "  Alpha  \n", "  Alpha  \0\0"s, 1},
      {"comma starts the line", ",Alpha\n", "\0\0"s, 1},
      {"duplicates kept", "A\nA\nA\n", "A\0A\0A\0\0"s, 3},
      {"zero byte inside a line", "Al\0pha\nBeta\n"s, "Al\0Beta\0\0"s, 2},
      {"253 characters", std::string(253, 'b') + "\n", std::string(253, 'b') + "\0\0"s, 1},
      {"254 characters: the line feed is a blank piece", a254 + "\nC\n", a254 + "\0C\0\0"s, 2},
      {"255 characters", a254 + "x\n", a254 + "\0x\0\0"s, 2},
      {"300 characters", a254 + std::string(46, 'c') + "\n", a254 + "\0"s + std::string(46, 'c') + "\0\0"s, 2},
      {"508 characters", a254 + a254 + "\n", a254 + "\0"s + a254 + "\0\0"s, 2},
      {"509 characters", a254 + a254 + "z\n", a254 + "\0"s + a254 + "\0z\0\0"s, 3},
      {"piece that begins with #", a254 + "#note\nD\n", a254 + "\0D\0\0"s, 2},
      {"piece that begins with a zero byte", a254 + "\0bc\n"s, a254 + "\0\0\0"s, 2},
      {"piece that begins with a comma", a254 + ",x\n", a254 + "\0\0\0"s, 2},
      {"254 characters without a line end", a254, a254 + "\0\0"s, 1},
      {"file ending in a lone CR", "Alpha\n\r", "Alpha\0\0"s, 1},
      {"last line ended by a CR alone", "Alpha\nBeta\r", "Alpha\0Beta\0\0"s, 2},
      {"line that begins with a CR", "\rAlpha\nBeta\n", "Beta\0\0"s, 1},
      {"commas only", ",,,\n", "\0\0"s, 1},
      {"253 characters and CR LF: the line feed is a blank piece", std::string(253, 'b') + "\r\nC\n",
       std::string(253, 'b') + "\0C\0\0"s, 2},
      {"254 characters and CR LF", a254 + "\r\nC\n", a254 + "\0C\0\0"s, 2},
      {"zero bytes only", "\0\0\n"s, "\0\0"s, 1},
  };
  for (const Reader& reader : kReaders) {
    for (const ListCase& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      const CopyResult r = RunCopy(reader.copy, c.list);
      EXPECT_EQ(r.status, CopyStatus::kOk);
      EXPECT_EQ(hex_diff(r.written, to_bytes(c.apiNameList)), "");
      EXPECT_EQ(r.counts.nameCount, c.count);
      EXPECT_EQ(r.counts.byteTotal, c.apiNameList.size());
    }
  }
}

void ExpectSameCopy(const std::string& list, std::uint32_t limit = MaxApiBytes(32)) {
  const CopyResult fast = RunCopy(&CopyApiList, list, limit);
  const CopyResult ref = RunCopy(&CopyApiListReference, list, limit);
  ASSERT_EQ(fast.status, ref.status);
  ASSERT_EQ(hex_diff(fast.written, ref.written), "");
  ASSERT_EQ(fast.counts.nameCount, ref.counts.nameCount);
  ASSERT_EQ(fast.counts.byteTotal, ref.counts.byteTotal);
  if (fast.status == CopyStatus::kOk) {
    ASSERT_EQ(fast.counts.byteTotal, fast.written.size());
  }
}

// Random lists made of the bytes that matter to the rule, with lines of the
// lengths around the piece size, compared between the two readers. The
// share of rule bytes goes from one in six to none, so that runs of plain
// lines (the block reader's fast path) stop at every offset of its strides;
// some lists are larger than its block, so pieces straddle its refills.
TEST(CopyApiList, BlockReaderMatchesReference) {
  std::mt19937 rng(20261229);
  const char alphabet[] = "abcXYZ_019 \t,#\r\n\0\x1a\xff";
  const std::size_t special[] = {0, 1, 2, 15, 16, 63, 64, 65, 253, 254, 255, 256, 507, 508, 509, 510, 762, 763};
  const unsigned ruleByteRates[] = {6, 40, 400, 0};
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 800; ++round) {
    const unsigned rate = ruleByteRates[round % 4];
    std::string list;
    const std::size_t target = round % 200 < 4 ? 700'000 + pick(300'000) : pick(4000);
    while (list.size() < target) {
      const std::size_t len = pick(4) == 0 ? special[pick(std::size(special))] : pick(40);
      for (std::size_t i = 0; i < len; ++i) {
        const bool ruleByte = rate != 0 && pick(rate) == 0;
        list += ruleByte ? alphabet[pick(sizeof alphabet - 1)] : static_cast<char>('a' + pick(26));
      }
      if (pick(20) != 0) list += rate != 0 && pick(5) == 0 ? "\r\n" : "\n";
    }
    if (pick(2) == 0 && !list.empty() && list.back() == '\n') list.pop_back();
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(list.size()) + " bytes");
    ExpectSameCopy(list);
  }
}

// Every byte value, alone or beside others, at the start, inside and at
// the end of a line, and at each offset of a stride, in a list of plain
// lines.
TEST(CopyApiList, EveryByteValueInPlainLines) {
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += "Name" + std::to_string(1000 + i) + "abcdefgh\n";  // 17 bytes
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at : {0u, 1u, 16u, 63u, 64u, 65u, 127u, 200u, 400u}) {
      SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at));
      std::string list = plain;
      list[at] = static_cast<char>(b);
      ExpectSameCopy(list);
      list.insert(at, 1, static_cast<char>(b));
      ExpectSameCopy(list);
    }
  }
}

// Stopped by the byte limit, both readers stop at the same name.
TEST(CopyApiList, ReadersStopAtTheSameName) {
  std::string list;
  for (int i = 0; i < 3000; ++i) list += "QevName" + std::to_string(i) + (i % 50 == 0 ? ",x\n" : "\n");
  for (std::uint32_t limit : {1u, 2u, 9u, 10u, 64u, 100u, 1000u, 4095u, 4096u, 20000u, 30000u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ExpectSameCopy(list, limit);
  }
}

TEST(CopyApiList, RefusesAListPastTheByteLimit) {
  // "Alpha\nBeta\n" gives 12 bytes: 6 + 5 + the closing zero byte.
  struct Case {
    std::string list;
    std::uint32_t limit;
    CopyStatus status;
    std::uint32_t count;  // names taken when the copy stopped
  };
  const Case cases[] = {
      {"Alpha\nBeta\n", 12, CopyStatus::kOk, 2},
      {"Alpha\nBeta\n", 11, CopyStatus::kTooLarge, 1},
      {"Alpha\nBeta\n", 7, CopyStatus::kTooLarge, 1},
      {"Alpha\nBeta\n", 6, CopyStatus::kTooLarge, 0},
      {"", 1, CopyStatus::kOk, 0},
      {"", 0, CopyStatus::kTooLarge, 0},
      {"# only a comment\n", 1, CopyStatus::kOk, 0},
  };
  for (const Reader& reader : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ", limit " + std::to_string(c.limit));
      const CopyResult r = RunCopy(reader.copy, c.list, c.limit);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.counts.nameCount, c.count);
      EXPECT_LE(r.counts.byteTotal, c.limit);
    }
  }
  // The default limits leave room for the payload record in payloadSize.
  EXPECT_EQ(MaxApiBytes(16), 0xFFFFFFEFu);
  EXPECT_EQ(MaxApiBytes(32), 0xFFFFFFDFu);
}

// A stream that gives `text` and then fails, as a disk does after part of a
// file (EIO).
std::FILE* FailingAfter(const std::string& text) {
  struct State {
    std::string text;
    std::size_t at = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    auto* st = static_cast<State*>(cookie);
    if (st->at == st->text.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, st->text.size() - st->at);
    std::memcpy(buf, st->text.data() + st->at, n);
    st->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<State*>(cookie);
    return 0;
  };
  return fopencookie(new State{text}, "r", io);
}

TEST(CopyApiList, StopsAtAReadError) {
  for (const Reader& reader : kReaders) {
    struct Case {
      const char* name;
      std::FILE* (*open)();
      int error;
    };
    const Case cases[] = {
        // A folder opens for reading but every read of it fails.
        {"folder", [] { return std::fopen(".", "r"); }, EISDIR},
        {"error before any byte", [] { return FailingAfter(""); }, EIO},
        {"error after two lines", [] { return FailingAfter("Alpha\nBeta\n"); }, EIO},
        {"error inside a line", [] { return FailingAfter("Alpha\nBe"); }, EIO},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      std::FILE* in = c.open();
      ASSERT_NE(in, nullptr);
      std::FILE* out = std::tmpfile();
      ApiListCopy copy;
      EXPECT_EQ(reader.copy(in, out, copy, MaxApiBytes(32)), CopyStatus::kReadError);
      EXPECT_EQ(copy.readError, c.error);
      std::fclose(in);
      std::fclose(out);
    }
  }
}

// The first block is all the writers read before they open the output: a
// list that fails within it is known then, and nothing is written for it.
TEST(ApiListReader, FirstBlockTellsAListThatCannotBeRead) {
  const std::string twoBlocks(2 << 18, 'n');
  struct Case {
    const char* name;
    std::FILE* (*open)(const std::string& text);
    std::string text;
    int firstBlockError;
    CopyStatus status;
  };
  const Case cases[] = {
      {"folder", [](const std::string&) { return std::fopen(".", "r"); }, "", EISDIR, CopyStatus::kReadError},
      {"error before any byte", [](const std::string& t) { return FailingAfter(t); }, "", EIO,
       CopyStatus::kReadError},
      {"error inside the first block", [](const std::string& t) { return FailingAfter(t); }, "Alpha\nBeta\n",
       EIO, CopyStatus::kReadError},
      {"error after the first block", [](const std::string& t) { return FailingAfter(t); }, twoBlocks, 0,
       CopyStatus::kReadError},
      {"empty list", [](const std::string& t) { return zuthvr_test::StreamOf(t); }, "", 0, CopyStatus::kOk},
      {"two lines", [](const std::string& t) { return zuthvr_test::StreamOf(t); }, "Alpha\nBeta\n", 0,
       CopyStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* in = c.open(c.text);
    ASSERT_NE(in, nullptr);
    std::FILE* out = std::tmpfile();
    ApiListReader reader(in);
    EXPECT_EQ(reader.ReadFirstBlock(), c.firstBlockError);
    EXPECT_EQ(reader.ReadFirstBlock(), c.firstBlockError);  // read once, told again
    ApiListCopy copy;
    EXPECT_EQ(reader.CopyTo(out, copy), c.status);
    if (c.status == CopyStatus::kOk) {
      // The copy goes on from the first block, as one that reads it itself.
      const CopyResult whole = RunCopy(&CopyApiList, c.text);
      EXPECT_EQ(hex_diff(zuthvr_test::ReadStream(out), whole.written), "");
      EXPECT_EQ(copy.nameCount, whole.counts.nameCount);
    } else {
      EXPECT_EQ(copy.readError, c.firstBlockError != 0 ? c.firstBlockError : EIO);
      if (c.firstBlockError != 0) {
        EXPECT_EQ(zuthvr_test::ReadStream(out), Bytes{});
      }
    }
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(CopyApiList, ReportsAFailedWrite) {
  for (const Reader& reader : kReaders) {
    std::string plain;
    for (int i = 0; i < 40'000; ++i) plain += "QevName" + std::to_string(i) + "\n";
    for (const std::string& list : {std::string(), std::string("Alpha\n"), std::string(200'000, 'n'), plain}) {
      SCOPED_TRACE(std::string(reader.name) + ", list of " + std::to_string(list.size()) + " bytes");
      std::FILE* in = zuthvr_test::StreamOf(list);
      std::FILE* out = std::fopen("/dev/full", "wb");
      ASSERT_NE(out, nullptr);
      std::setvbuf(out, nullptr, _IONBF, 0);
      ApiListCopy copy;
      EXPECT_EQ(reader.copy(in, out, copy, MaxApiBytes(32)), CopyStatus::kWriteError);
      std::fclose(in);
      std::fclose(out);
    }
  }
}

}  // namespace
