// kva_host: loading plug-ins and converting whole streams through the built
// CPWEST.so and the test map FAKEMAP.so.
#include <iconv.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kva/host.hpp"
#include "kva/utf.hpp"

namespace {

using kva::Direction;
using kva::Plugin;
using kva::Policy;
using kva::Unmappable;

std::string hex(std::u16string_view s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned{u});
    out += buf;
  }
  return "[" + out + "]";
}

std::string hex(std::string_view s) {
  std::string out;
  char buf[8];
  for (char c : s) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", unsigned{static_cast<unsigned char>(c)});
    out += buf;
  }
  return "[" + out + "]";
}

const Plugin &cpwest() {
  static const Plugin p = Plugin::load(KVA_CPWEST_PATH);
  return p;
}

TEST(Load, Cpwest) {
  const Plugin &p = cpwest();
  EXPECT_EQ(p.module_name(), "CPWEST");
  EXPECT_EQ(p.description(), "Brevant Unicode conversion API for code page 1252");
  EXPECT_EQ(p.info_entry(), "KVAGETINFO_1252");
  EXPECT_EQ(p.type(), KVA_TYPE_CODEPAGE);
  EXPECT_EQ(p.conv_version(), KVA_CONV_VERSION);
  EXPECT_EQ(p.record().lib_version, kva::kLibVersion);
  EXPECT_EQ(p.record().originalSubUni, 0xFFFD);
  EXPECT_EQ(p.aux(1), 1);
  EXPECT_EQ(p.aux(2), KVA_STATUS_UNSUPPORTED);
}

TEST(Load, FailuresAreClearErrors) {
  const struct {
    const char *name;
    std::string path, info_entry, want;
  } cases[] = {
      {"no such file", "/nonexistent/CPWEST.so", "", "/nonexistent/CPWEST.so: cannot load: "},
      {"not an object", KVA_NOT_ELF_PATH, "", std::string(KVA_NOT_ELF_PATH) + ": cannot load: "},
      {"no info entry", KVA_FOREIGN_PATH, "",
       std::string(KVA_FOREIGN_PATH) + ": not a KVA plug-in: no info entry (no KVAGETINFO_* export)"},
      {"a named entry that is missing", KVA_CPWEST_PATH, "KVAGETINFO_437",
       std::string(KVA_CPWEST_PATH) + ": no info entry KVAGETINFO_437: "},
      {"another interface version", KVA_OLD_PATH, "",
       std::string(KVA_OLD_PATH) + ": not a KVA plug-in: KVAGETINFO_OLD gave interface version 2, want 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Plugin::load(c.path, c.info_entry);
      ADD_FAILURE() << "loaded";
    } catch (const kva::Error &e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.want.size()), c.want) << e.what();
    }
  }
}

TEST(Load, DirectionMustFitTheType) {
  const Plugin map = Plugin::load(KVA_FAKEMAP_PATH);
  EXPECT_EQ(map.type(), KVA_TYPE_UNICODE_MAP);
  const struct {
    const Plugin *plugin;
    Direction direction;
    const char *want;
  } cases[] = {
      {&map, Direction::to_unicode, "FAKEMAP: not a code page plug-in (type 3)"},
      {&map, Direction::to_bytes, "FAKEMAP: not a code page plug-in (type 3)"},
      {&cpwest(), Direction::map, "CPWEST: not a Unicode map plug-in (type 1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    try {
      kva::Converter(*c.plugin, c.direction);
      ADD_FAILURE() << "accepted";
    } catch (const kva::Error &e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(Policy, EachPolicyBothWays) {
  const std::string bytes = "a\x81" "b\x80" "c";
  const std::u16string units = u"a\u20ACb\U0001F600c";
  const struct {
    const char *name;
    Policy policy;
    std::u16string decoded;
    std::string encoded;
  } cases[] = {
      {"substitute", {Unmappable::substitute, {}, {}}, u"a\uFFFDb\uFFFDc", "a\x03" "b\x03" "c"},
      {"substitute the user's", {Unmappable::substitute, u'?', '#'}, u"a?b?c", "a#b#c"},
      {"skip", {Unmappable::skip, {}, {}}, u"abc", "abc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(kva::to_unicode(cpwest(), bytes, c.policy)), hex(c.decoded));
    EXPECT_EQ(hex(kva::to_bytes(cpwest(), units, c.policy)), hex(c.encoded));
  }
}

TEST(Policy, StopNamesTheUnitAndItsIndex) {
  try {
    kva::to_unicode(cpwest(), "abc\x9D", {});
    ADD_FAILURE() << "no error";
  } catch (const kva::UnmappableError &e) {
    EXPECT_EQ(e.index, 3u);
    EXPECT_EQ(e.value, 0x9Du);
    EXPECT_TRUE(e.byte);
    EXPECT_STREQ(e.what(), "byte 0x9D at offset 3 has no mapping in CPWEST");
  }
  try {
    kva::to_bytes(cpwest(), u"ab\U0001F600", {});
    ADD_FAILURE() << "no error";
  } catch (const kva::UnmappableError &e) {
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(e.value, 0x1F600u) << "a surrogate pair is one character";
    EXPECT_FALSE(e.byte);
  }
}

TEST(Stream, ZeroUnitsPassThrough) {
  const std::string bytes("a\0\0b\0", 5);
  EXPECT_EQ(hex(kva::to_unicode(cpwest(), bytes, {})), hex(std::u16string(u"a\0\0b\0", 5)));
  EXPECT_EQ(hex(kva::to_bytes(cpwest(), std::u16string(u"\0x", 2), {})), hex(std::string("\0x", 2)));
}

// A long text of mapped bytes (NULs included) against iconv, with chunks and
// output room of several sizes, fed in pieces of several sizes.
TEST(Stream, ChunkBoundariesInsideLongInputs) {
  std::string text(100000, '\0');
  std::mt19937 rng(7);
  for (auto &c : text) {
    unsigned b;
    do b = rng() & 0xFF;
    while (b == 0x80 || b == 0x8E || b == 0x9E || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 ||
           b == 0x9D);
    c = static_cast<char>(b);
  }
  std::u16string want(text.size(), u'\0');
  iconv_t cd = iconv_open("UCS-2LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char *ip = text.data(), *op = reinterpret_cast<char *>(want.data());
  size_t il = text.size(), ol = want.size() * 2;
  ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);

  const struct {
    kva::Limits limits;
    std::size_t piece;
  } cases[] = {{{32767, 32767}, 100000}, {{32767, 32767}, 40000}, {{7, 5}, 999}, {{1, 1}, 3},
               {{32767, 100}, 65536}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.limits.chunk << ", room " << c.limits.room
                                    << ", pieces of " << c.piece);
    std::u16string got;
    kva::Converter to_uni(cpwest(), Direction::to_unicode, {}, c.limits);
    const kva::Sink sink = [&](const void *u, std::size_t n) {
      got.append(static_cast<const char16_t *>(u), n);
    };
    for (std::size_t at = 0; at < text.size(); at += c.piece)
      to_uni.feed(text.data() + at, std::min(c.piece, text.size() - at), sink);
    to_uni.finish(sink);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "decoded text differs from iconv's";
    EXPECT_EQ(to_uni.units_in(), text.size());

    std::string back;
    kva::Converter to_byte(cpwest(), Direction::to_bytes, {}, c.limits);
    const kva::Sink bsink = [&](const void *b, std::size_t n) { back.append(static_cast<const char *>(b), n); };
    for (std::size_t at = 0; at < want.size(); at += c.piece)
      to_byte.feed(want.data() + at, std::min(c.piece, want.size() - at), bsink);
    to_byte.finish(bsink);
    EXPECT_TRUE(back == text) << "encoded text differs";
  }
}

TEST(Stream, UnmappableAtChunkBoundaries) {
  for (std::size_t at : {std::size_t{0}, std::size_t{32766}, std::size_t{32767}, std::size_t{32768},
                         std::size_t{65534}, std::size_t{69999}}) {
    SCOPED_TRACE(at);
    std::string text(70000, 'x');
    text[at] = '\x81';
    try {
      kva::to_unicode(cpwest(), text, {});
      ADD_FAILURE() << "no error";
    } catch (const kva::UnmappableError &e) {
      EXPECT_EQ(e.index, at);
    }
    const std::u16string sub = kva::to_unicode(cpwest(), text, {Unmappable::substitute, {}, {}});
    ASSERT_EQ(sub.size(), text.size());
    EXPECT_EQ(sub[at], u'\uFFFD');
    EXPECT_EQ(kva::to_unicode(cpwest(), text, {Unmappable::skip, {}, {}}).size(), text.size() - 1);
  }
}

TEST(Stream, SurrogatePairSplitBetweenPieces) {
  std::string got;
  kva::Converter c(cpwest(), Direction::to_bytes, {Unmappable::substitute, {}, {}});
  const kva::Sink sink = [&](const void *b, std::size_t n) { got.append(static_cast<const char *>(b), n); };
  const std::u16string first = u"a\xD83D", second = u"\xDE00" "b\xD800";
  c.feed(first.data(), first.size(), sink);
  c.feed(second.data(), second.size(), sink);
  c.finish(sink);
  EXPECT_EQ(hex(got), hex(std::string("a\x03" "b\x03")));
}

TEST(Map, FakeMapPassesSurrogates) {
  const Plugin map = Plugin::load(KVA_FAKEMAP_PATH);
  EXPECT_EQ(map.module_name(), "FAKEMAP");
  const std::u16string in = u"abc \U0001F600 xyz \u00E9";
  EXPECT_EQ(hex(kva::map_units(map, in)), hex(std::u16string(u"ABC \U0001F600 XYZ \u00E9")));
}

TEST(Map, AnEntryThatMakesNoProgressIsAnErrorNotAHang) {
  const Plugin broken = Plugin::load(KVA_BROKEN_PATH);
  try {
    kva::map_units(broken, u"abc");
    ADD_FAILURE() << "no error";
  } catch (const kva::Error &e) {
    EXPECT_STREQ(e.what(), "BROKEN: the conversion entry broke its contract: output full without output");
  }
}

TEST(Utf8, DecodeErrorsWithOffsets) {
  const struct {
    const char *name;
    std::string input;
    long offset; // -1: valid
    std::u16string units;
  } cases[] = {
      {"ASCII and two-byte", "a\xC3\xA9", -1, u"a\u00E9"},
      {"three-byte", "\xE2\x82\xAC", -1, u"\u20AC"},
      {"four-byte: a pair", "\xF0\x9F\x98\x80", -1, u"\U0001F600"},
      {"highest", "\xF4\x8F\xBF\xBF", -1, u"\U0010FFFF"},
      {"overlong two-byte", "ab\xC0\x80", 2, u""},
      {"overlong three-byte", "\xE0\x80\xAF", 1, u""},
      {"encoded surrogate", "x\xED\xA0\x80", 2, u""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1, u""},
      {"F5", "\xF5", 0, u""},
      {"stray continuation", "ab\x80", 2, u""},
      {"missing continuation", "\xC3" "a", 1, u""},
      {"cut short at the end", "ab\xE2\x82", 2, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Byte by byte, so every character also crosses piece boundaries.
    kva::utf::Utf8Decoder d;
    std::vector<unicode> units;
    try {
      for (char ch : c.input) d.decode(&ch, 1, units);
      d.finish();
      EXPECT_EQ(c.offset, -1) << "no error";
      EXPECT_EQ(hex(std::u16string(units.begin(), units.end())), hex(c.units));
    } catch (const kva::utf::DecodeError &e) {
      EXPECT_EQ(static_cast<long>(e.offset), c.offset) << e.what();
    }
  }
}

TEST(Utf8, EncoderJoinsPairsAndRefusesLoneSurrogates) {
  std::string out;
  kva::utf::Utf8Encoder e;
  const unicode a[] = {0x41, 0xD83D}, b[] = {0xDE00, 0xE9};
  e.encode(a, 2, out);
  e.encode(b, 2, out);
  e.finish();
  EXPECT_EQ(hex(out), hex(std::string("A\xF0\x9F\x98\x80\xC3\xA9")));
  kva::utf::Utf8Encoder lone;
  const unicode c[] = {0xDC00};
  EXPECT_THROW(lone.encode(c, 1, out), kva::Error);
}

} // namespace
