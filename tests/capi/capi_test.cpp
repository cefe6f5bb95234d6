// The C interface of the host library (kva/host.h), called as a C host
// calls it, through the built CPWEST.so, CASELO.so and the test plug-ins of
// tests/host. Built twice, against the static and the shared library
// (KVA_TEST_SHARED). Expected units are written by hand from code page 1252.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kva/host.h"

namespace {

using Units = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Pads to two digits a byte, so 3 prints as [03] in Bytes and [0003] in Units, and a failed
// comparison shows readable values. The longest piece is a space, four digits and the terminator,
// which fits in buf.
template <class T> std::string hex(const std::vector<T> &v) {
  std::string out;
  char buf[8];
  for (T u : v) {
    std::snprintf(buf, sizeof buf, "%s%0*X", out.empty() ? "" : " ", int(sizeof(T) * 2), unsigned{u});
    out += buf;
  }
  return "[" + out + "]";
}

// A loaded plug-in, freed at the end of the scope.
struct Loaded {
  // Stays null when loading fails, and kva_plugin_free accepts null, so the destructor needs no
  // test.
  kva_plugin *p = nullptr;
  explicit Loaded(const char *path) {
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor. A test that needs the plug-in has to check p itself.
    EXPECT_EQ(kva_plugin_load(path, &p), KVA_OK) << kva_last_error();
  }
  ~Loaded() { kva_plugin_free(p); }
  // A copy would free the same handle a second time.
  Loaded(const Loaded &) = delete;
  Loaded &operator=(const Loaded &) = delete;
};

// The function-local static loads the plug-in at the first call, shares it between the tests and
// frees it at program exit.
const kva_plugin *cpwest() {
  static Loaded p(KVA_CPWEST_PATH);
  return p.p;
}
const kva_plugin *fakemap() {
  static Loaded p(KVA_FAKEMAP_PATH);
  return p.p;
}

// What a stream conversion passed to its sink, units of `width` bytes.
struct Collected {
  // Must match the direction of the conversion before the first call: 2 for unicode output, 1 for
  // bytes. The sink is given a count of units and cannot tell their size.
  std::size_t width = 2;
  std::vector<uint8_t> bytes;
  int calls = 0;
  // Compared with calls, which starts at 0, so 0 refuses the first call and -1 matches none.
  int stop_at = -1; // the sink returns 1 on this call
};

int collect(void *context, const void *units, size_t count) {
  auto *c = static_cast<Collected *>(context);
  // The call is counted even when it is refused, but its units are not stored.
  if (c->calls++ == c->stop_at) return 1;
  const auto *p = static_cast<const uint8_t *>(units);
  c->bytes.insert(c->bytes.end(), p, p + count * c->width);
  return 0;
}

// Copies through memcpy because the bytes carry no promise of alignment for uint16_t. The division
// drops an odd last byte.
Units as_units(const std::vector<uint8_t> &bytes) {
  Units u(bytes.size() / 2);
  std::memcpy(u.data(), bytes.data(), u.size() * 2);
  return u;
}

TEST(Version, IsTheKits) {
  EXPECT_STREQ(kva_version(), KVA_PROJECT_VERSION);
}

TEST(Load, ReadsWhatThePluginIs) {
  const struct {
    const char *path, *module, *description;
    uint16_t type;
    int16_t aux1;
  } cases[] = {
      {KVA_CPWEST_PATH, "CPWEST", "Brevant Unicode conversion API for code page 1252", KVA_TYPE_CODEPAGE, 1},
      {KVA_CASELO_PATH, "CASELO", "Brevant Unicode Lower Case Conversion API", KVA_TYPE_UNICODE_MAP, -526},
      {KVA_FAKEMAP_PATH, "FAKEMAP", "Test map: ASCII to upper case", KVA_TYPE_UNICODE_MAP, -526},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // Loaded anew for each case and freed at the end of the iteration, so the strings behind s are
    // read only while p lives.
    Loaded p(c.path);
    const char *s = nullptr;
    uint16_t v = 0;
    int16_t answer = 0;
    ASSERT_EQ(kva_plugin_path(p.p, &s), KVA_OK);
    EXPECT_STREQ(s, c.path);
    ASSERT_EQ(kva_plugin_module_name(p.p, &s), KVA_OK);
    EXPECT_STREQ(s, c.module);
    ASSERT_EQ(kva_plugin_description(p.p, &s), KVA_OK);
    EXPECT_STREQ(s, c.description);
    ASSERT_EQ(kva_plugin_type(p.p, &v), KVA_OK);
    EXPECT_EQ(v, c.type);
    ASSERT_EQ(kva_plugin_conv_version(p.p, &v), KVA_OK);
    EXPECT_EQ(v, 3);
    // KVA_OK says only that the entry was called. The plug-in's reply travels in answer, so -526
    // from CASELO and FAKEMAP is still a successful call.
    ASSERT_EQ(kva_plugin_aux(p.p, 1, &answer), KVA_OK);
    EXPECT_EQ(answer, c.aux1);
    ASSERT_EQ(kva_plugin_aux(p.p, 0xFFFF, &answer), KVA_OK);
    EXPECT_EQ(answer, -526); // KVA_STATUS_UNSUPPORTED
  }
}

TEST(Load, FailuresAreResultsWithAMessage) {
  const std::string dir = KVA_TEST_PLUGIN_DIR;
  const struct {
    const char *name;
    // A std::function lets cases with and without a folder share one table; those that use dir
    // capture it by reference, so dir has to outlive the loop.
    std::function<kva_result(kva_plugin **)> load;
    kva_result want;
    // Only the start is compared, as several messages go on with text that the test does not fix,
    // such as the reason after "cannot load: ".
    std::string message; // the start of kva_last_error()
  } cases[] = {
      {"a missing file", [](kva_plugin **p) { return kva_plugin_load("/nonexistent/CPWEST.so", p); },
       KVA_ERR_NOT_FOUND, "/nonexistent/CPWEST.so: No such file or directory"},
      {"an empty path", [](kva_plugin **p) { return kva_plugin_load("", p); }, KVA_ERR_ARGUMENT, "path: empty"},
      {"a text file", [](kva_plugin **p) { return kva_plugin_load(KVA_NOT_ELF_PATH, p); },
       KVA_ERR_NOT_PLUGIN, std::string(KVA_NOT_ELF_PATH) + ": cannot load: "},
      {"a foreign shared object", [](kva_plugin **p) { return kva_plugin_load(KVA_FOREIGN_PATH, p); },
       KVA_ERR_NOT_PLUGIN, std::string(KVA_FOREIGN_PATH) + ": not a KVA plug-in: it loads "},
      {"another interface version", [](kva_plugin **p) { return kva_plugin_load(KVA_OLD_PATH, p); },
       KVA_ERR_NOT_PLUGIN, std::string(KVA_OLD_PATH) + ": not a KVA plug-in: KVAGETINFO_OLD gave interface version 2"},
      {"a folder", [](kva_plugin **p) { return kva_plugin_load(KVA_TEST_PLUGIN_DIR, p); },
       KVA_ERR_NOT_PLUGIN, std::string(KVA_TEST_PLUGIN_DIR) + ": cannot load: "},
      {"a name not in the folder", [&](kva_plugin **p) { return kva_plugin_load_named("NOPE", dir.c_str(), p); },
       KVA_ERR_NOT_FOUND, "NOPE: no plug-in NOPE.so in " + dir},
      {"a lower-case name not in the folder",
       [&](kva_plugin **p) { return kva_plugin_load_named("nope", dir.c_str(), p); }, KVA_ERR_NOT_FOUND,
       "nope: no plug-in nope.so in " + dir},
      {"a foreign plug-in by name", [&](kva_plugin **p) { return kva_plugin_load_named("FOREIGN", dir.c_str(), p); },
       KVA_ERR_NOT_PLUGIN, dir + "/FOREIGN.so: not a KVA plug-in"},
      {"a name with a slash", [&](kva_plugin **p) { return kva_plugin_load_named("../CPWEST", dir.c_str(), p); },
       KVA_ERR_ARGUMENT, "name \"../CPWEST\": want a plug-in name without '/'"},
      {"an empty name", [&](kva_plugin **p) { return kva_plugin_load_named("", dir.c_str(), p); },
       KVA_ERR_ARGUMENT, "name \"\""},
      {"an empty folder name", [](kva_plugin **p) { return kva_plugin_load_named("CPWEST", "", p); },
       KVA_ERR_ARGUMENT, "dir: empty"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kva_plugin *p = reinterpret_cast<kva_plugin *>(&p); // not null: the call must clear it
    EXPECT_EQ(c.load(&p), c.want);
    EXPECT_EQ(p, nullptr);
    // Copied at once, before a later call can replace the message.
    const std::string got = kva_last_error();
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
    kva_plugin_free(p);
  }
}

TEST(Load, ByNameTriesTheUpperCaseForm) {
  kva_plugin *p = nullptr;
  ASSERT_EQ(kva_plugin_load_named("fakemap", KVA_TEST_PLUGIN_DIR, &p), KVA_OK) << kva_last_error();
  const char *path = nullptr;
  ASSERT_EQ(kva_plugin_path(p, &path), KVA_OK);
  // The path is that of the file found, not of the name asked for. A failed search, by contrast,
  // reports the name as it was given, as in "no plug-in nope.so".
  EXPECT_EQ(std::string(path), std::string(KVA_TEST_PLUGIN_DIR) + "/FAKEMAP.so");
  kva_plugin_free(p);
}

// The shared library finds the plug-ins beside itself (the build tree has
// the installed layout); a program with the static library has the
// configured folder.
TEST(Load, TheDefaultFolder) {
  const char *dir = nullptr;
  ASSERT_EQ(kva_plugin_dir(&dir), KVA_OK);
#ifdef KVA_TEST_SHARED
  EXPECT_STREQ(dir, KVA_PLUGIN_BUILD_DIR);
  kva_plugin *p = nullptr;
  // A null folder stands for the default one, unlike the empty string, which is refused as an
  // argument.
  ASSERT_EQ(kva_plugin_load_named("CPWEST", nullptr, &p), KVA_OK) << kva_last_error();
  const char *name = nullptr;
  ASSERT_EQ(kva_plugin_module_name(p, &name), KVA_OK);
  EXPECT_STREQ(name, "CPWEST");
  kva_plugin_free(p);
#else
  EXPECT_STREQ(dir, KVA_PLUGIN_INSTALL_PATH);
#endif
}

TEST(Load, TheMessageIsPerThread) {
  kva_plugin *p = nullptr;
  EXPECT_EQ(kva_plugin_load("/nonexistent/A.so", &p), KVA_ERR_NOT_FOUND);
  // The join belongs to the same statement, so the second failure is complete before the first
  // thread reads its message again. With one message for the whole process, the last check would
  // see B.so.
  std::thread([] {
    kva_plugin *q = nullptr;
    EXPECT_EQ(kva_plugin_load("/nonexistent/B.so", &q), KVA_ERR_NOT_FOUND);
    // 18 is the length of "/nonexistent/B.so:", 13 characters for the folder and 5 for the rest;
    // the system's reason behind it is not compared.
    EXPECT_EQ(std::string(kva_last_error()).substr(0, 18), "/nonexistent/B.so:");
  }).join();
  EXPECT_EQ(std::string(kva_last_error()).substr(0, 18), "/nonexistent/A.so:");
}

// Every policy in both directions of CPWEST, whole buffers. 0x81 and 0x80
// have no mapping in CPWEST (0x80 is a deliberate gap), nor have U+20AC,
// U+4E00 and U+1F600 (a surrogate pair: one character, one substitute).
struct PolicyCase {
  const char *name;
  // The fields are the action, a flag and a substitute. With the flag 0 the plug-in's default is
  // used (0xFFFD or 0x03), with 1 the third field.
  kva_policy policy;
  kva_result want;
  // Each test fills the output of its own direction, units or bytes, and leaves the other empty.
  Units units;
  Bytes bytes;
  // Compared only by the decoding test, and only where the expected result is KVA_ERR_UNMAPPABLE.
  kva_unmappable bad;
};

TEST(Convert, ToUnicodeUnderEachPolicy) {
  // The bad bytes stand at offsets 1 and 3 with good ones behind each, so five bytes give one unit
  // under stop, five under substitute and three under skip. 0x9C becomes U+0153, which a plain
  // widening of the byte would miss.
  const Bytes in = {'a', 0x81, 0xE9, 0x80, 0x9C};
  const PolicyCase cases[] = {
      {"stop", {KVA_STOP, 0, 0}, KVA_ERR_UNMAPPABLE, {'a'}, {}, {1, 0x81, 1}},
      {"substitute", {KVA_SUBSTITUTE, 0, 0}, KVA_OK, {'a', 0xFFFD, 0xE9, 0xFFFD, 0x153}, {}, {}},
      {"substitute U+003F", {KVA_SUBSTITUTE, 1, '?'}, KVA_OK, {'a', '?', 0xE9, '?', 0x153}, {}, {}},
      {"substitute U+FFFF", {KVA_SUBSTITUTE, 1, 0xFFFF}, KVA_OK, {'a', 0xFFFF, 0xE9, 0xFFFF, 0x153}, {}, {}},
      {"skip", {KVA_SKIP, 0, 0}, KVA_OK, {'a', 0xE9, 0x153}, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The filler and the 99 make a call that writes nothing visible: 99 is more than the 8 units
    // of room and fails the check on n.
    Units out(8, 0xEEEE);
    size_t n = 99;
    kva_unmappable bad{};
    EXPECT_EQ(kva_convert(cpwest(), KVA_TO_UNICODE, &c.policy, in.data(), in.size(), out.data(),
                          out.size(), &n, &bad),
              c.want)
        << kva_last_error();
    // Fatal, because resizing to a false n would grow the vector and compare units that were never
    // converted.
    ASSERT_LE(n, out.size());
    out.resize(n);
    // After the cut to n, one comparison tests both the count and the contents.
    EXPECT_EQ(hex(out), hex(c.units));
    if (c.want == KVA_ERR_UNMAPPABLE) {
      EXPECT_EQ(bad.offset, c.bad.offset);
      EXPECT_EQ(bad.value, c.bad.value);
      EXPECT_EQ(bad.length, c.bad.length);
      // The text must agree with bad: the first bad byte is 0x81 at offset 1, not the later 0x80.
      EXPECT_STREQ(kva_last_error(), "byte 0x81 at offset 1 has no mapping in CPWEST");
    }
  }
}

TEST(Convert, ToBytesUnderEachPolicy) {
  // Three characters have no byte: U+20AC, the surrogate pair and U+4E00. Substitution therefore
  // turns seven units into six bytes, since the pair takes one substitute and not two.
  const Units in = {'a', 0x20AC, 0xD83D, 0xDE00, 0x153, 0x4E00, 'z'};
  const PolicyCase cases[] = {
      {"stop", {KVA_STOP, 0, 0}, KVA_ERR_UNMAPPABLE, {}, {'a'}, {1, 0x20AC, 1}},
      {"substitute", {KVA_SUBSTITUTE, 0, 0}, KVA_OK, {}, {'a', 0x03, 0x03, 0x9C, 0x03, 'z'}, {}},
      {"substitute 0x3F", {KVA_SUBSTITUTE, 1, '?'}, KVA_OK, {}, {'a', '?', '?', 0x9C, '?', 'z'}, {}},
      {"skip", {KVA_SKIP, 0, 0}, KVA_OK, {}, {'a', 0x9C, 'z'}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(8, 0xEE);
    size_t n = 99;
    EXPECT_EQ(kva_convert(cpwest(), KVA_TO_BYTES, &c.policy, in.data(), in.size(), out.data(), out.size(),
                          &n, nullptr),
              c.want)
        << kva_last_error();
    ASSERT_LE(n, out.size());
    out.resize(n);
    EXPECT_EQ(hex(out), hex(c.bytes));
  }
  // The pair is one character: its code point, two units long.
  const Units pair = {'a', 0xD83D, 0xDE00};
  Bytes out(4);
  size_t n = 0;
  kva_unmappable bad{};
  EXPECT_EQ(kva_convert(cpwest(), KVA_TO_BYTES, nullptr, pair.data(), pair.size(), out.data(), out.size(), &n,
                        &bad),
            KVA_ERR_UNMAPPABLE);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(bad.offset, 1u);
  // The code point of the pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. offset and length still
  // count units, so going on after it means skipping two.
  EXPECT_EQ(bad.value, 0x1F600u);
  EXPECT_EQ(bad.length, 2u);
}

TEST(Convert, MapAndZeroUnits) {
  // A 0 unit is converted like any other, also between two calls' worth of
  // input (the entries stop at it).
  Units in(70000, 'q');
  in[3] = 0;
  in[40000] = 0;
  // '{' is the character right after 'z' in ASCII, so it shows that the map ends at the letters.
  // Being the last unit, it also shows that the input was converted to its end.
  in.push_back('{');
  Units want(in.size(), 'Q');
  want[3] = want[40000] = 0;
  want.back() = '{';
  Units out(in.size());
  size_t n = 0;
  ASSERT_EQ(kva_convert(fakemap(), KVA_MAP, nullptr, in.data(), in.size(), out.data(), out.size(), &n, nullptr),
            KVA_OK)
      << kva_last_error();
  EXPECT_EQ(n, in.size());
  // Compared without hex, as printing some 70000 units would bury the failure.
  EXPECT_TRUE(out == want);
  // Nothing in, nothing out, and a null buffer is fine then.
  EXPECT_EQ(kva_convert(fakemap(), KVA_MAP, nullptr, nullptr, 0, nullptr, 0, &n, nullptr), KVA_OK);
  EXPECT_EQ(n, 0u);
}

// The input needs four units, and n must say 4 whatever the room is, so that a caller can measure
// first and allocate afterwards.
TEST(Convert, TooLittleRoomWritesWhatFitsAndMeasures) {
  const Bytes in = {'c', 'a', 'f', 0xE9};
  const struct {
    size_t room;
    kva_result want;
    Units out;
  } cases[] = {
      {0, KVA_ERR_OUTPUT_FULL, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}},
      {2, KVA_ERR_OUTPUT_FULL, {'c', 'a', 0xEEEE, 0xEEEE, 0xEEEE}},
      {4, KVA_OK, {'c', 'a', 'f', 0xE9, 0xEEEE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.room);
    // One unit more than the largest room tested. The whole buffer is compared below, so a write
    // past the room would show as a changed 0xEEEE.
    Units out(5, 0xEEEE);
    size_t n = 0;
    // With no room the output pointer is null, which is the measuring call. A null output with
    // room above 0 is an error instead.
    EXPECT_EQ(kva_convert(cpwest(), KVA_TO_UNICODE, nullptr, in.data(), in.size(), c.room ? out.data() : nullptr,
                          c.room, &n, nullptr),
              c.want);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(hex(out), hex(c.out));
  }
}

TEST(Convert, WrongDirectionsAndValues) {
  const uint16_t unit = 'a';
  uint16_t out[2];
  size_t n = 0;
  const kva_policy bad_action = {9, 0, 0};
  // 0x100 is the first value that does not fit in a byte.
  const kva_policy wide_byte = {KVA_SUBSTITUTE, 1, 0x100};
  const struct {
    const char *name;
    const kva_plugin *plugin;
    int direction;
    const kva_policy *policy;
    kva_result want;
    const char *message;
  } cases[] = {
      {"map through a code page", cpwest(), KVA_MAP, nullptr, KVA_ERR_TYPE, "CPWEST: not a Unicode map plug-in (type 1)"},
      {"decode through a map", fakemap(), KVA_TO_UNICODE, nullptr, KVA_ERR_TYPE, "FAKEMAP: not a code page plug-in (type 3)"},
      {"an unknown direction", cpwest(), 7, nullptr, KVA_ERR_ARGUMENT, "direction 7: want KVA_TO_UNICODE, KVA_TO_BYTES or KVA_MAP"},
      {"an unknown action", cpwest(), KVA_TO_BYTES, &bad_action, KVA_ERR_ARGUMENT, "policy action 9: want KVA_STOP, KVA_SUBSTITUTE or KVA_SKIP"},
      {"a byte substitute above 0xFF", cpwest(), KVA_TO_BYTES, &wide_byte, KVA_ERR_ARGUMENT, "policy sub 256: a byte substitute is 0 to 255"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kva_convert(c.plugin, c.direction, c.policy, &unit, 1, out, 2, &n, nullptr), c.want);
    EXPECT_STREQ(kva_last_error(), c.message);
    // Starts as a non-null pointer that is never followed, so a failed call that forgot to clear
    // it would be noticed.
    kva_converter *conv = reinterpret_cast<kva_converter *>(&n);
    EXPECT_EQ(kva_converter_new(c.plugin, c.direction, c.policy, &conv), c.want);
    EXPECT_EQ(conv, nullptr);
    // Both ways into a conversion must refuse the same request with the same result and the same
    // words.
    EXPECT_STREQ(kva_last_error(), c.message);
  }
  // A 16-bit substitute of decode may be any unit.
  kva_converter *conv = nullptr;
  // The policy refused for byte output is valid here, because 0x100 is an ordinary 16-bit unit.
  // The limit depends on the direction, not on the policy alone.
  EXPECT_EQ(kva_converter_new(cpwest(), KVA_TO_UNICODE, &wide_byte, &conv), KVA_OK);
  kva_converter_free(conv);
}

// Feeds in to a stream converter in pieces of `piece` units under `policy`,
// going on after every unmappable character from the unit after it; returns
// the output and the characters met.
struct StreamResult {
  Collected out;
  // Filled only under KVA_STOP. Substituting and skipping go on inside the converter and report
  // nothing here.
  std::vector<kva_unmappable> bad;
  uint64_t units_in = 0;
};

// width is the size of an input unit in bytes and is used to step through in; the output width
// follows from the direction. piece must be above 0, or the outer loop would not advance.
StreamResult stream(const kva_plugin *plugin, int direction, const kva_policy *policy, const void *in,
                    size_t count, size_t width, size_t piece) {
  StreamResult r;
  kva_converter *c = nullptr;
  EXPECT_EQ(kva_converter_new(plugin, direction, policy, &c), KVA_OK) << kva_last_error();
  if (!c) return r;
  const auto *base = static_cast<const uint8_t *>(in);
  r.out.width = direction == KVA_TO_BYTES ? 1 : 2;
  for (size_t start = 0; start < count; start += piece) {
    // The last piece may be shorter: 8 units in pieces of 3 are fed as 0 to 3, 3 to 6 and 6 to 8.
    const size_t end = std::min(count, start + piece);
    size_t pos = start;
    // Feeds the rest of the same piece again after each bad character. In pieces of 3, {'a', 0x81,
    // 0xE9} stops at offset 1, so the next feed starts at 2 with 0xE9.
    for (;;) {
      const kva_result res = kva_converter_feed(c, base + pos * width, end - pos, collect, &r.out);
      if (res == KVA_OK) break;
      EXPECT_EQ(res, KVA_ERR_UNMAPPABLE) << kva_last_error();
      kva_unmappable bad{};
      // Leaves the loop on any other failure, and when the bad character cannot be read, since
      // without a new pos the same units would be fed again.
      if (res != KVA_ERR_UNMAPPABLE || kva_converter_unmappable(c, &bad) != KVA_OK) break;
      r.bad.push_back(bad);
      // It may have begun in the piece before (a high surrogate that waited).
      EXPECT_GE(bad.offset + bad.length, start);
      // bad.offset counts from the start of the stream, like pos. In pieces of 4 the pair at
      // offset 3 is reported while the piece from 4 is fed, and 3 + 2 moves pos to 5, past the low
      // surrogate.
      pos = static_cast<size_t>(bad.offset + bad.length);
      // Nothing of this piece is left, so the outer loop goes on with the next one.
      if (pos >= end) break;
    }
  }
  // A high surrogate that is still waiting when the input ends can only be judged here. finish
  // then reports it and is called again until it returns KVA_OK.
  for (;;) {
    const kva_result res = kva_converter_finish(c, collect, &r.out);
    if (res == KVA_OK) break;
    kva_unmappable bad{};
    EXPECT_EQ(res, KVA_ERR_UNMAPPABLE) << kva_last_error();
    if (res != KVA_ERR_UNMAPPABLE || kva_converter_unmappable(c, &bad) != KVA_OK) break;
    r.bad.push_back(bad);
  }
  // Read after finish and before the free. The caller compares it with the input's length to see
  // that bad characters were counted as taken too.
  EXPECT_EQ(kva_converter_units_in(c, &r.units_in), KVA_OK);
  kva_converter_free(c);
  return r;
}

std::string offsets(const std::vector<kva_unmappable> &bad) {
  std::string s;
  for (const auto &b : bad) {
    char buf[48];
    // Writes offset:value/length, the value in hex, so the pair at offset 3 reads 3:1F600/2. The
    // cast fits the offset to %llu whatever type the platform uses for 64 bits.
    std::snprintf(buf, sizeof buf, "%s%llu:%X/%u", s.empty() ? "" : " ", (unsigned long long)b.offset,
                  unsigned(b.value), unsigned(b.length));
    s += buf;
  }
  return s;
}

TEST(Stream, EveryPieceSizeGivesTheWholeBuffersResult) {
  // Decode: two unmappable bytes. Encode: a lone high surrogate, a pair, a
  // unit without a byte and a high surrogate at the very end; every
  // boundary falls inside or beside a pair for some piece size.
  const Bytes bytes = {'a', 0x81, 0xE9, 0x80, 0x9C, 'b', 'c', 0x8D};
  const Units units = {'a', 0xD800, 'b', 0xD83D, 0xDE00, 0x153, 0x20AC, 'c', 0xD801};
  const kva_policy stop = {KVA_STOP, 0, 0}, sub = {KVA_SUBSTITUTE, 1, '#'};
  // Up to 10, which exceeds both inputs (8 bytes and 9 units), so the largest sizes feed
  // everything at once and must agree with the smallest.
  for (size_t piece = 1; piece <= 10; ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    StreamResult d = stream(cpwest(), KVA_TO_UNICODE, &stop, bytes.data(), bytes.size(), 1, piece);
    EXPECT_EQ(hex(as_units(d.out.bytes)), hex(Units{'a', 0xE9, 0x153, 'b', 'c'}));
    EXPECT_EQ(offsets(d.bad), "1:81/1 3:80/1 7:8D/1");
    EXPECT_EQ(d.units_in, bytes.size());

    StreamResult e = stream(cpwest(), KVA_TO_BYTES, &stop, units.data(), units.size(), 2, piece);
    EXPECT_EQ(hex(e.out.bytes), hex(Bytes{'a', 'b', 0x9C, 'c'}));
    // The offsets are independent of the piece size. After the pair at 3 comes 0x153 at 5, which
    // has a byte, so the next entry is 6.
    EXPECT_EQ(offsets(e.bad), "1:D800/1 3:1F600/2 6:20AC/1 8:D801/1");
    EXPECT_EQ(e.units_in, units.size());

    StreamResult s = stream(cpwest(), KVA_TO_BYTES, &sub, units.data(), units.size(), 2, piece);
    // Nine units give eight bytes, because the pair becomes a single '#'. The lone surrogates at 1
    // and 8 get one each.
    EXPECT_EQ(hex(s.out.bytes), hex(Bytes{'a', '#', 'b', '#', 0x9C, '#', 'c', '#'}));
    EXPECT_EQ(offsets(s.bad), "");
  }
}

TEST(Stream, TheSinkCanStopItAndResetStartsAgain) {
  kva_converter *c = nullptr;
  ASSERT_EQ(kva_converter_new(fakemap(), KVA_MAP, nullptr, &c), KVA_OK);
  const Units in = {'a', 'b'};
  Collected stop_first;
  stop_first.stop_at = 0;
  EXPECT_EQ(kva_converter_feed(c, in.data(), in.size(), collect, &stop_first), KVA_ERR_SINK);
  EXPECT_STREQ(kva_last_error(), "the sink stopped the conversion");
  Collected out;
  // A stopped converter refuses more input until it is reset. The units go to a fresh sink, so
  // anything passed on by mistake would show up in the comparison at the end.
  EXPECT_EQ(kva_converter_feed(c, in.data(), in.size(), collect, &out), KVA_ERR_STOPPED);
  EXPECT_EQ(kva_converter_finish(c, collect, &out), KVA_ERR_STOPPED);
  kva_unmappable bad;
  // The sink ended the conversion, not a bad character, so there is none to describe.
  EXPECT_EQ(kva_converter_unmappable(c, &bad), KVA_ERR_ARGUMENT);
  ASSERT_EQ(kva_converter_reset(c), KVA_OK);
  // The same input is fed from its start again, and the result must be exactly one copy of it.
  EXPECT_EQ(kva_converter_feed(c, in.data(), in.size(), collect, &out), KVA_OK);
  EXPECT_EQ(kva_converter_finish(c, collect, &out), KVA_OK);
  EXPECT_EQ(hex(as_units(out.bytes)), hex(Units{'A', 'B'}));
  kva_converter_free(c);
}

TEST(Stream, ABrokenPluginIsAnErrorNotAHang) {
  // Loading succeeds: the fault lies in the conversion entry and appears only when units are
  // converted.
  Loaded broken(KVA_BROKEN_PATH);
  ASSERT_NE(broken.p, nullptr);
  const Units in = {'a'};
  size_t n = 0;
  // There is room for one unit, so an output-full status with nothing used or emitted is a
  // contradiction. A loop that merely emptied its output and tried again would never end.
  uint16_t out[1];
  EXPECT_EQ(kva_convert(broken.p, KVA_MAP, nullptr, in.data(), 1, out, 1, &n, nullptr), KVA_ERR_PLUGIN);
  EXPECT_EQ(std::string(kva_last_error()),
            std::string(KVA_BROKEN_PATH) +
                ": BROKEN func1 broke the conversion contract: status -530 (output full) with nothing used or emitted");
  kva_converter *c = nullptr;
  // The failed conversion does not spoil the loaded plug-in: a new converter can still be made
  // from it.
  ASSERT_EQ(kva_converter_new(broken.p, KVA_MAP, nullptr, &c), KVA_OK);
  Collected got;
  EXPECT_EQ(kva_converter_feed(c, in.data(), 1, collect, &got), KVA_ERR_PLUGIN);
  // A plug-in error stops the converter in the same way as a refusal by the sink.
  EXPECT_EQ(kva_converter_feed(c, in.data(), 1, collect, &got), KVA_ERR_STOPPED);
  kva_converter_free(c);
}

TEST(Stream, AConverterKeepsItsPluginLoaded) {
  kva_plugin *p = nullptr;
  ASSERT_EQ(kva_plugin_load(KVA_CPWEST_PATH, &p), KVA_OK);
  kva_converter *c = nullptr;
  ASSERT_EQ(kva_converter_new(p, KVA_TO_UNICODE, nullptr, &c), KVA_OK);
  // Gives up the caller's handle before any input is fed, so only the converter can still hold the
  // plug-in's code and tables.
  kva_plugin_free(p);
  const Bytes in = {0x93, 'x', 0x94};
  Collected out;
  EXPECT_EQ(kva_converter_feed(c, in.data(), in.size(), collect, &out), KVA_OK);
  // The quotation marks map to values far from their bytes, so a right result needs the plug-in's
  // table.
  EXPECT_EQ(hex(as_units(out.bytes)), hex(Units{0x201C, 'x', 0x201D}));
  kva_converter_free(c);
}

// Every pointer a call needs, null in turn: KVA_ERR_ARGUMENT, no crash.
TEST(Arguments, NullPointersAreErrors) {
  const kva_plugin *p = cpwest();
  kva_converter *c = nullptr;
  // A working converter, so that in the cases below only the pointer under test is wrong.
  ASSERT_EQ(kva_converter_new(p, KVA_TO_UNICODE, nullptr, &c), KVA_OK);
  kva_plugin *out_p = nullptr;
  kva_converter *out_c = nullptr;
  const char *s = nullptr;
  uint16_t v = 0;
  int16_t answer = 0;
  uint64_t units = 0;
  kva_unmappable bad;
  size_t n = 0;
  uint16_t buf[4];
  const uint8_t byte = 'a';
  Collected sink;
  // A null policy, a null folder and a null unmappable record are allowed, so they appear in these
  // calls as valid arguments. The null input and output cases pass counts above 0, since with a
  // count of 0 a null buffer is accepted.
  const struct {
    const char *name;
    std::function<kva_result()> call;
  } cases[] = {
      {"load: path", [&] { return kva_plugin_load(nullptr, &out_p); }},
      {"load: plugin", [&] { return kva_plugin_load(KVA_CPWEST_PATH, nullptr); }},
      {"load_named: name", [&] { return kva_plugin_load_named(nullptr, nullptr, &out_p); }},
      {"load_named: plugin", [&] { return kva_plugin_load_named("CPWEST", nullptr, nullptr); }},
      {"plugin_dir", [&] { return kva_plugin_dir(nullptr); }},
      {"path: plugin", [&] { return kva_plugin_path(nullptr, &s); }},
      {"path: out", [&] { return kva_plugin_path(p, nullptr); }},
      {"module_name: plugin", [&] { return kva_plugin_module_name(nullptr, &s); }},
      {"module_name: out", [&] { return kva_plugin_module_name(p, nullptr); }},
      {"description: plugin", [&] { return kva_plugin_description(nullptr, &s); }},
      {"description: out", [&] { return kva_plugin_description(p, nullptr); }},
      {"type: plugin", [&] { return kva_plugin_type(nullptr, &v); }},
      {"type: out", [&] { return kva_plugin_type(p, nullptr); }},
      {"conv_version: plugin", [&] { return kva_plugin_conv_version(nullptr, &v); }},
      {"conv_version: out", [&] { return kva_plugin_conv_version(p, nullptr); }},
      {"aux: plugin", [&] { return kva_plugin_aux(nullptr, 1, &answer); }},
      {"aux: out", [&] { return kva_plugin_aux(p, 1, nullptr); }},
      {"converter_new: plugin", [&] { return kva_converter_new(nullptr, KVA_TO_UNICODE, nullptr, &out_c); }},
      {"converter_new: out", [&] { return kva_converter_new(p, KVA_TO_UNICODE, nullptr, nullptr); }},
      {"feed: converter", [&] { return kva_converter_feed(nullptr, &byte, 1, collect, &sink); }},
      {"feed: units", [&] { return kva_converter_feed(c, nullptr, 1, collect, &sink); }},
      {"feed: sink", [&] { return kva_converter_feed(c, &byte, 1, nullptr, &sink); }},
      {"finish: converter", [&] { return kva_converter_finish(nullptr, collect, &sink); }},
      {"finish: sink", [&] { return kva_converter_finish(c, nullptr, &sink); }},
      {"unmappable: converter", [&] { return kva_converter_unmappable(nullptr, &bad); }},
      {"unmappable: out", [&] { return kva_converter_unmappable(c, nullptr); }},
      {"units_in: converter", [&] { return kva_converter_units_in(nullptr, &units); }},
      {"units_in: out", [&] { return kva_converter_units_in(c, nullptr); }},
      {"reset: converter", [&] { return kva_converter_reset(nullptr); }},
      {"convert: plugin", [&] { return kva_convert(nullptr, KVA_TO_UNICODE, nullptr, &byte, 1, buf, 4, &n, nullptr); }},
      {"convert: input", [&] { return kva_convert(p, KVA_TO_UNICODE, nullptr, nullptr, 1, buf, 4, &n, nullptr); }},
      {"convert: output", [&] { return kva_convert(p, KVA_TO_UNICODE, nullptr, &byte, 1, nullptr, 4, &n, nullptr); }},
      {"convert: out_count", [&] { return kva_convert(p, KVA_TO_UNICODE, nullptr, &byte, 1, buf, 4, nullptr, nullptr); }},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.call(), KVA_ERR_ARGUMENT);
    // Other mistakes give KVA_ERR_ARGUMENT as well; the text proves that the null pointer was the
    // reason.
    EXPECT_NE(std::string(kva_last_error()).find("null pointer"), std::string::npos) << kva_last_error();
  }
  // None of them touched the converter or the sink.
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(kva_converter_units_in(c, &units), KVA_OK);
  // The refused feeds counted no input, so the converter is still at its start.
  EXPECT_EQ(units, 0u);
  kva_converter_free(c);
  // Freeing null does nothing, which lets cleanup run without a test after a failed creation or
  // load.
  kva_converter_free(nullptr);
  kva_plugin_free(nullptr);
}

} // namespace
