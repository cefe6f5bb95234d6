// kva_host: loading plug-ins (and refusing files that are none, unloaded)
// and converting whole streams through the built CPWEST.so and the test
// plug-ins.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hex.hpp"
#include "module_bytes.hpp"
#include "run_program.hpp"
#include "kva/host.hpp"
#include "kva/utf.hpp"
#include <unicode/ustring.h>

namespace {

using kva::Direction;
using kva::Plugin;
using kva::Policy;
using kva::Unmappable;
using kva::test::hex_text;
using kva::test::Scratch;
using kva::test::slurp;
using kva::test::write_file;

// The message of the failure to load path, or "loaded".
std::string load_failure(const std::string &path, const std::string &info_entry = "") {
  try {
    // The returned Plugin is discarded at once; what counts is whether load throws. An exception
    // that is no kva::Error is not caught here and fails the calling test instead of passing as a
    // message.
    Plugin::load(path, info_entry);
    return "loaded";
  } catch (const kva::Error &e) {
    return e.what();
  }
}

// Loaded on the first call and shared by the tests below, so they can keep references and pointers
// to it. If load throws, the static stays unset and the next test that asks for it tries again and
// fails with the same error.
const Plugin &cpwest() {
  static const Plugin p = Plugin::load(KVA_CPWEST_PATH);
  return p;
}

TEST(Load, Cpwest) {
  const Plugin &p = cpwest();
  EXPECT_EQ(p.module_name(), "CPWEST");
  EXPECT_EQ(p.description(), "Brevant Unicode conversion API for code page 1252");
  // cpwest() passes only the path, so this name was found by load among the module's exports, not
  // given to it.
  EXPECT_EQ(p.info_entry(), "KVAGETINFO_1252");
  EXPECT_EQ(p.type(), KVA_TYPE_CODEPAGE);
  EXPECT_EQ(p.conv_version(), KVA_CONV_VERSION);
  EXPECT_EQ(p.record().lib_version, kva::kLibVersion);
  EXPECT_EQ(p.record().originalSubUni, 0xFFFD);
  EXPECT_EQ(p.aux(1), 1);
  EXPECT_EQ(p.aux(2), KVA_STATUS_UNSUPPORTED);
}

TEST(Load, EveryBuiltModuleLoads) {
  // BROKEN must load like the rest: its info entry fills the record properly, and its faults show
  // only once func1 is called, which the Map test further down depends on.
  for (const char *path : {KVA_CPWEST_PATH, KVA_CASELO_PATH, KVA_FAKEMAP_PATH, KVA_BROKEN_PATH}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(load_failure(path), "loaded");
  }
}

// Each want is the start of the message, not the whole of it: a case stops where the text begins
// to depend on the machine or the build, as after "it loads ", where a library's name follows.
TEST(Load, FailuresAreClearErrors) {
  const struct {
    const char *name;
    std::string path, info_entry, want;
  } cases[] = {
      {"no such file", "/nonexistent/CPWEST.so", "", "/nonexistent/CPWEST.so: cannot load: No such file or directory"},
      {"not an object", KVA_NOT_ELF_PATH, "", std::string(KVA_NOT_ELF_PATH) + ": cannot load: not an ELF object"},
      {"an ordinary shared object", KVA_FOREIGN_PATH, "", std::string(KVA_FOREIGN_PATH) + ": not a KVA plug-in: it loads "},
      {"a named entry that is missing", KVA_CPWEST_PATH, "KVAGETINFO_437",
       std::string(KVA_CPWEST_PATH) + ": no info entry KVAGETINFO_437: "},
      {"another interface version", KVA_OLD_PATH, "",
       std::string(KVA_OLD_PATH) + ": not a KVA plug-in: KVAGETINFO_OLD gave interface version 2, want 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = load_failure(c.path, c.info_entry);
    // If got is shorter than want, substr gives all of got and the comparison fails, so a message
    // cut short cannot pass. The full text is printed on failure because only its start was
    // compared.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
}

// Files that are no loadable object of this host are refused before the
// loader sees them: a short copy would fault (SIGBUS) inside dlopen, a FIFO
// would block it.
TEST(Load, RefusesWhatTheLoaderCannotMapUnloaded) {
  alarm(60); // a FIFO that blocked the open would hang the test
  const std::string so = slurp(KVA_CPWEST_PATH);
  // end is the shortest length that still holds every segment: the case of end - 1 bytes must be
  // refused as truncated, while the copy of exactly end bytes after the loop gets past those
  // checks.
  const std::size_t end = kva_host_test::segments_end(so);
  // With 8192 bytes or fewer, so.substr(0, 8192) would be the whole module, and that case would no
  // longer be a cut.
  ASSERT_GT(so.size(), 8192u);
  Scratch s("host-unloaded");
  // The three special files are made before the loop, which writes contents only for names that do
  // not exist yet.
  ASSERT_EQ(mkfifo(s.file("FIFO.so").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(s.file("DIR.so").c_str(), 0700), 0);
  // The link's target is relative and names the link itself, so resolving it ends in ELOOP, whose
  // text the LOOP.so case expects.
  ASSERT_EQ(symlink("LOOP.so", s.file("LOOP.so").c_str()), 0);
  // Works on a copy of the good module, so each patched case differs from it in one header field
  // only and the refusal can have no other cause. The fields lie in the ELF header, well inside
  // the length asserted above.
  auto patched = [&](std::size_t offset, const void *bytes, std::size_t n) {
    std::string copy = so;
    std::memcpy(copy.data() + offset, bytes, n);
    return copy;
  };
  // The ELF constants are macros and have no address, so they need variables that patched can copy
  // from. Their widths must match the fields: one byte each for the class and byte order in
  // e_ident, two for e_type and e_machine.
  const unsigned char class32 = ELFCLASS32, msb = ELFDATA2MSB;
  const uint16_t exec = ET_EXEC;
#if defined(__x86_64__)
  // The patched machine has to differ from the host's, or the file would be a good module. The
  // class byte is left as it was, so it is the machine that gets the file refused.
  const uint16_t other_machine = EM_386;
  const std::string other = "an object for i386; this host is x86-64";
#else
  const uint16_t other_machine = EM_X86_64;
  // The host's own name is left off here, since this branch serves more than one machine; the
  // prefix comparison accepts whatever follows.
  const std::string other = "an object for x86-64; this host is ";
#endif
  // The short lengths step through the checks in turn: 3 bytes lack the last of the four magic
  // bytes, 16 hold e_ident alone, 63 are one short of the 64-byte ELF64 header, and 64 are a full
  // header whose program headers lie past the end.
  const struct {
    const char *name;
    std::string bytes; // the file's contents; none for the special files
    std::string want;  // the message after "path: "
  } cases[] = {
      {"FIFO.so", "", "cannot load: a FIFO, not a regular file"},
      {"DIR.so", "", "cannot load: a directory, not a regular file"},
      {"LOOP.so", "", "cannot load: Too many levels of symbolic links"},
      {"empty.so", std::string(), "cannot load: an empty file"},
      {"3.so", so.substr(0, 3), "cannot load: not an ELF object"},
      {"16.so", so.substr(0, 16), "cannot load: truncated: 16 bytes, less than an ELF header"},
      {"63.so", so.substr(0, 63), "cannot load: truncated: 63 bytes, less than an ELF header"},
      {"64.so", so.substr(0, 64), "cannot load: truncated: its program headers reach past the end of the file at 64"},
      {"4096.so", so.substr(0, 4096), "cannot load: truncated: segment "},
      {"8192.so", so.substr(0, 8192), "cannot load: truncated: segment "},
      {"end-1.so", so.substr(0, end - 1), "cannot load: truncated: segment "},
      {"class.so", patched(EI_CLASS, &class32, 1), "cannot load: a 32-bit ELF object; this host is 64-bit"},
      {"order.so", patched(EI_DATA, &msb, 1), "cannot load: an ELF object of the other byte order"},
      {"exec.so", patched(offsetof(ElfW(Ehdr), e_type), &exec, 2),
       "cannot load: an executable, not a shared object"},
      {"machine.so", patched(offsetof(ElfW(Ehdr), e_machine), &other_machine, 2), "cannot load: " + other},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = s.file(c.name);
    struct stat st;
    // lstat looks at the link itself. With stat, LOOP.so would seem to be absent, since following
    // it fails, and write_file would then be tried on a path that cannot be opened.
    if (lstat(path.c_str(), &st) != 0) write_file(path, c.bytes);
    const std::string got = load_failure(path);
    const std::string want = path + ": " + c.want;
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
  }
  // Past the segments, what is cut is only the section headers: the module
  // loads, and lacks only its info entry's name.
  write_file(s.file("sections.so"), so.substr(0, end));
  EXPECT_EQ(load_failure(s.file("sections.so")),
            s.file("sections.so") + ": not a KVA plug-in: no info entry (no KVAGETINFO_* export)");
  // Cancels the alarm. It belongs to the whole process, so left pending it would kill whichever
  // later test was running when the 60 seconds were up.
  alarm(0);
}

// A plug-in imports nothing and has no initialisation or termination
// routine, so a file whose dynamic section says otherwise is refused before
// it is loaded and none of its code runs.
TEST(Load, RefusesImportsAndStartUpCodeUnloaded) {
  const std::string so = slurp(KVA_CPWEST_PATH);
  Scratch s("host-dynamic");
  // DT_FILTER and DT_AUXILIARY also name objects for the loader to bring in, so they share
  // DT_NEEDED's message. The name that follows "it loads " is not predicted, and the comparison
  // stops before it.
  const struct {
    int64_t tag;
    std::string want;
  } tags[] = {
      {DT_NEEDED, "it loads "},
      {DT_FILTER, "it loads "},
      {DT_AUXILIARY, "it loads "},
      {DT_INIT, "it has an initialisation routine (DT_INIT); a plug-in has none"},
      {DT_INIT_ARRAY, "it has an initialisation routine (DT_INIT_ARRAY); a plug-in has none"},
      {DT_PREINIT_ARRAY, "it has an initialisation routine (DT_PREINIT_ARRAY); a plug-in has none"},
      {DT_FINI, "it has a termination routine (DT_FINI); a plug-in has none"},
      {DT_FINI_ARRAY, "it has a termination routine (DT_FINI_ARRAY); a plug-in has none"},
  };
  for (const auto &t : tags) {
    SCOPED_TRACE(t.want);
    const std::string path = s.file("tag" + std::to_string(t.tag) + ".so");
    // The tag is the only thing added to a module that otherwise loads, so each refusal is due to
    // that tag alone. The tag's number in the file name keeps the cases from overwriting each
    // other.
    write_file(path, kva_host_test::with_dynamic_entry(so, t.tag, 1));
    const std::string got = load_failure(path);
    const std::string want = path + ": not a KVA plug-in: " + t.want;
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
  }

  // Real objects: one that needs the C library and has a constructor that
  // would say it ran, one that is a plug-in but for its constructor.
  unsetenv("KVA_FOREIGN_CONSTRUCTOR_RAN");
  // The variable was cleared just above so that one inherited from the environment cannot pass for
  // a constructor that ran.
  std::string got = load_failure(KVA_FOREIGN_PATH);
  // 33 is the length of ": not a KVA plug-in: it loads lib"; the two must change together. The
  // rest of the library's name depends on the toolchain, so only the end of the message is looked
  // for below.
  EXPECT_EQ(got.substr(0, std::string(KVA_FOREIGN_PATH).size() + 33),
            std::string(KVA_FOREIGN_PATH) + ": not a KVA plug-in: it loads lib")
      << got;
  EXPECT_NE(got.find(" (DT_NEEDED); a plug-in imports nothing"), std::string::npos) << got;
  // A constructor run by dlopen would have called setenv in this very process, so a variable still
  // unset shows that the file was refused before it was loaded.
  EXPECT_EQ(getenv("KVA_FOREIGN_CONSTRUCTOR_RAN"), nullptr) << "the constructor ran";
  // CTOR needs no library, so the import check lets it through and the constructor alone gets it
  // refused. Nothing in this message varies, so it is compared whole.
  EXPECT_EQ(load_failure(KVA_CTOR_PATH), std::string(KVA_CTOR_PATH) +
                                             ": not a KVA plug-in: it has an initialisation routine "
                                             "(DT_INIT_ARRAY); a plug-in has none");
}

TEST(Load, RefusesTheOtherClass) {
  const std::string path = KVA_WRONG_CLASS_PATH;
  // An empty path means that the build could not make the other-class object; there is nothing to
  // test then, so the test is skipped, not failed.
  if (path.empty()) GTEST_SKIP() << "the compiler builds no object of the other class";
  EXPECT_EQ(load_failure(path), path + (sizeof(void *) == 8 ? ": cannot load: a 32-bit ELF object; this host is 64-bit"
                                                            : ": cannot load: a 64-bit ELF object; this host is 32-bit"));
}

// What Plugin::load_named gave: the loaded file, or the kind of error and
// its message.
std::string load_named(const std::string &name, const std::string &dir) {
  // Handlers are tried in order, so the general kva::Error comes last, where it cannot take an
  // error that one of the more specific handlers is there to name.
  try {
    // path() is the file that was really opened, so the answer shows which of the two spellings
    // load_named settled on.
    return "loaded " + Plugin::load_named(name, dir).path();
  } catch (const kva::ArgumentError &e) {
    return std::string("argument: ") + e.what();
  } catch (const kva::NotFoundError &e) {
    return std::string("not found: ") + e.what();
  } catch (const kva::Error &e) {
    return std::string("error: ") + e.what();
  }
}

// NAME.so, else the upper-case form, but only when NAME.so is not there at
// all: a NAME.so that cannot be looked at is an error of its own.
TEST(LoadNamed, TheNameThenItsUpperCaseForm) {
  const std::string t = KVA_TEST_PLUGIN_DIR;
  Scratch s("host-named");
  const std::string d = s.path().string();
  // x.so and X.so hold different plug-ins on purpose, so that the module name read back at the end
  // tells which file was loaded. This needs a file system that keeps the two names apart.
  std::filesystem::copy_file(KVA_FAKEMAP_PATH, s / "x.so");
  std::filesystem::copy_file(KVA_CPWEST_PATH, s / "X.so");
  std::filesystem::copy_file(KVA_CPWEST_PATH, s / "LOOP.so");
  // loop.so is a link to itself beside a good LOOP.so: asking for "loop" must report the broken
  // link and not fall back to the good file. For "lp" there is no lp.so at all, so the fallback is
  // taken, and it is LP.so's own loop that is reported.
  ASSERT_EQ(symlink("loop.so", s.file("loop.so").c_str()), 0);
  ASSERT_EQ(symlink("LP.so", s.file("LP.so").c_str()), 0);
  const struct {
    std::string name, dir, want;
  } cases[] = {
      {"FAKEMAP", t, "loaded " + t + "/FAKEMAP.so"},
      {"fakemap", t, "loaded " + t + "/FAKEMAP.so"},
      {"x", d, "loaded " + d + "/x.so"},
      {"X", d, "loaded " + d + "/X.so"},
      {"loop", d, "not found: " + d + "/loop.so: Too many levels of symbolic links"},
      {"lp", d, "not found: " + d + "/LP.so: Too many levels of symbolic links"},
      {"LOOP", d, "loaded " + d + "/LOOP.so"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_named(c.name, c.dir), c.want);
  }
  // The paths compared above show only which name was chosen; the module name comes from the
  // plug-in itself and shows that the contents are the right ones too.
  EXPECT_EQ(Plugin::load_named("x", d).module_name(), "FAKEMAP");
  EXPECT_EQ(Plugin::load_named("X", d).module_name(), "CPWEST");
}

TEST(LoadNamed, FailuresSayWhy) {
  const std::string t = KVA_TEST_PLUGIN_DIR;
  Scratch s("host-named-failures");
  ASSERT_EQ(symlink("loopdir", s.file("loopdir").c_str()), 0);
  // The prefixes carry the distinction that callers depend on: a bad argument, a name or folder
  // that leads to no file, and a file that was found but does not load. When both spellings are
  // absent the message keeps the name as the caller gave it, "nope.so" and not "NOPE.so".
  const struct {
    const char *what;
    std::string name, dir, want;
  } cases[] = {
      {"not there", "NOPE", t, "not found: NOPE: no plug-in NOPE.so in " + t},
      {"not there in either case", "nope", t, "not found: nope: no plug-in nope.so in " + t},
      {"a missing folder", "CPWEST", s.file("missing"), "not found: " + s.file("missing") + ": No such file or directory"},
      {"a file as the folder", "CPWEST", KVA_NOT_ELF_PATH, "not found: " + std::string(KVA_NOT_ELF_PATH) + ": Not a directory"},
      {"a looped folder", "CPWEST", s.file("loopdir"),
       "not found: " + s.file("loopdir") + ": Too many levels of symbolic links"},
      {"an empty name", "", t, "argument: name \"\": want a plug-in name without '/'"},
      {"a name with a slash", "../CPWEST", t, "argument: name \"../CPWEST\": want a plug-in name without '/'"},
      {"an empty folder name", "CPWEST", "", "argument: dir: empty"},
      {"a file that is no plug-in", "NOTELF", t, "error: " + t + "/NOTELF.so: cannot load: not an ELF object"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_named(c.name, c.dir), c.want);
  }
}

TEST(Load, DirectionMustFitTheType) {
  const Plugin map = Plugin::load(KVA_FAKEMAP_PATH);
  EXPECT_EQ(map.type(), KVA_TYPE_UNICODE_MAP);
  // The cases hold pointers, so map has to live until the loop ends; it is declared before the
  // table for that reason.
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
      // A temporary that is never fed: the mismatch has to be found by the constructor, before any
      // data is converted. The next line is reached only when it was not.
      kva::Converter(*c.plugin, c.direction);
      ADD_FAILURE() << "accepted";
    } catch (const kva::Error &e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(Policy, EachPolicyBothWays) {
  // The literal is split because a hex escape takes in every hex digit after it: "\x81b" would be
  // read as one escape, 0x81B. CPWEST has no mapping for 0x81 or for 0x80, so both fall to the
  // policy.
  const std::string bytes = "a\x81" "b\x80" "c";
  const std::u16string units = u"a\u20ACb\U0001F600c";
  // In a Policy the second field replaces an unmappable byte when decoding and the third an
  // unmappable character when encoding. Left empty, they give way to U+FFFD and 0x03. U+1F600 is
  // two units of the input but one character, so it yields one 0x03, not two, and "skip" drops it
  // whole.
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
    EXPECT_EQ(hex_text(kva::to_unicode(cpwest(), bytes, c.policy)), hex_text(c.decoded));
    EXPECT_EQ(hex_text(kva::to_bytes(cpwest(), units, c.policy)), hex_text(c.encoded));
  }
}

TEST(Policy, StopNamesTheUnitAndItsIndex) {
  try {
    // The empty policy stops at the first unmappable unit. The index counts from 0, so after "abc"
    // the byte 0x9D is at 3.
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
    // The index is that of the pair's first unit, after "a" and "b". The value is the joined
    // character: 0xD83D and 0xDE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(e.value, 0x1F600u) << "a surrogate pair is one character";
    EXPECT_FALSE(e.byte);
  }
}

TEST(Stream, ZeroUnitsPassThrough) {
  // The length is given because a string built from the bare literal would end at the first zero.
  // A conversion entry stops with KVA_STATUS_OK at a zero unit, as FAKEMAP's loop does, so the
  // converter has to pass the zero on itself and resume after it, twice in a row here.
  const std::string bytes("a\0\0b\0", 5);
  EXPECT_EQ(hex_text(kva::to_unicode(cpwest(), bytes, {})), hex_text(std::u16string(u"a\0\0b\0", 5)));
  EXPECT_EQ(hex_text(kva::to_bytes(cpwest(), std::u16string(u"\0x", 2), {})), hex_text(std::string("\0x", 2)));
}

// A long text of mapped bytes (NULs included) against iconv, with chunks and
// output room of several sizes, fed in pieces of several sizes.
TEST(Stream, ChunkBoundariesInsideLongInputs) {
  std::string text(100000, '\0');
  // A fixed seed gives the same text on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto &c : text) {
    unsigned b;
    // Draws again for the eight bytes that CPWEST does not map. Three of them iconv does map, so
    // the two would differ there, and under the default policy any of the eight would stop the
    // conversion with an error.
    do b = rng() & 0xFF;
    while (b == 0x80 || b == 0x8E || b == 0x9E || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 ||
           b == 0x9D);
    c = static_cast<char>(b);
  }
  // One unit for each byte, allocated in full beforehand because iconv writes into the string's
  // own storage. UCS-2LE writes no byte order mark, so the units line up with the converter's from
  // the first one.
  std::u16string want(text.size(), u'\0');
  iconv_t cd = iconv_open("UCS-2LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char *ip = text.data(), *op = reinterpret_cast<char *>(want.data());
  size_t il = text.size(), ol = want.size() * 2;
  ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);

  // 32767 is the most that the entry's int16_t inmax can hold, so a piece of 40000 takes at least
  // two calls. Where chunk and room differ, one runs out before the other and the conversion has
  // to resume in mid-chunk. With {1, 1} each call handles a single unit.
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
    // n counts units here, not bytes, hence the cast before the append. The units are copied at
    // once, so nothing depends on the converter's buffer after the sink returns.
    const kva::Sink sink = [&](const void *u, std::size_t n) {
      got.append(static_cast<const char16_t *>(u), n);
    };
    for (std::size_t at = 0; at < text.size(); at += c.piece)
      to_uni.feed(text.data() + at, std::min(c.piece, text.size() - at), sink);
    // The length is checked only after finish, since the converter may hold something back until
    // it knows that no more input comes.
    to_uni.finish(sink);
    ASSERT_EQ(got.size(), want.size());
    // A plain truth check, because EXPECT_EQ would print both texts of 100000 units on failure.
    EXPECT_TRUE(got == want) << "decoded text differs from iconv's";
    EXPECT_EQ(to_uni.units_in(), text.size());

    std::string back;
    kva::Converter to_byte(cpwest(), Direction::to_bytes, {}, c.limits);
    // In this direction n counts bytes. The offsets and counts fed below are still in units, so a
    // piece of 3 is six bytes of want.
    const kva::Sink bsink = [&](const void *b, std::size_t n) { back.append(static_cast<const char *>(b), n); };
    for (std::size_t at = 0; at < want.size(); at += c.piece)
      to_byte.feed(want.data() + at, std::min(c.piece, want.size() - at), bsink);
    to_byte.finish(bsink);
    // Comparing with the original text works because each byte that was drawn maps to a unit of
    // its own, so encoding leads back to the same byte.
    EXPECT_TRUE(back == text) << "encoded text differs";
  }
}

TEST(Stream, UnmappableAtChunkBoundaries) {
  // With chunks of 32767 units, index 32766 is the last of the first chunk, 32767 the first of the
  // second and 65534 the first of the third; 0 and 69999 are the ends of the text. The reported
  // index must count from the start of the stream, not of the chunk.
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
    // Skipping loses exactly the one unmappable byte; a chunk resumed at the wrong place would
    // drop or repeat others and change the length.
    EXPECT_EQ(kva::to_unicode(cpwest(), text, {Unmappable::skip, {}, {}}).size(), text.size() - 1);
  }
}

TEST(Stream, SurrogatePairSplitBetweenPieces) {
  std::string got;
  kva::Converter c(cpwest(), Direction::to_bytes, {Unmappable::substitute, {}, {}});
  const kva::Sink sink = [&](const void *b, std::size_t n) { got.append(static_cast<const char *>(b), n); };
  // The first piece ends with the high half of U+1F600 and the second begins with its low half, so
  // the converter must hold 0xD83D back until the next feed. Taken separately the halves would
  // give two 0x03 bytes. The final 0xD800 has no partner, and finish must turn it into the last
  // 0x03.
  const std::u16string first = u"a\xD83D", second = u"\xDE00" "b\xD800";
  c.feed(first.data(), first.size(), sink);
  c.feed(second.data(), second.size(), sink);
  c.finish(sink);
  EXPECT_EQ(hex_text(got), hex_text(std::string("a\x03" "b\x03")));
}

TEST(Map, FakeMapPassesSurrogates) {
  const Plugin map = Plugin::load(KVA_FAKEMAP_PATH);
  EXPECT_EQ(map.module_name(), "FAKEMAP");
  const std::u16string in = u"abc \U0001F600 xyz \u00E9";
  // FAKEMAP sees the two surrogates as ordinary units and returns them unchanged, so the host must
  // neither join nor reject them in this direction. U+00E9 stays as it is because only a to z are
  // mapped.
  EXPECT_EQ(hex_text(kva::map_units(map, in)), hex_text(std::u16string(u"ABC \U0001F600 XYZ \u00E9")));
}

// An entry that breaks its contract is an error that names the plug-in,
// never a hang or a silent success.
TEST(Map, AnEntryThatBreaksItsContractIsNamed) {
  const Plugin broken = Plugin::load(KVA_BROKEN_PATH);
  const std::string name = std::string(KVA_BROKEN_PATH) + ": BROKEN func1 broke the conversion contract: ";
  // The first letter picks the breach and the length supplies the numbers: for "cde" the entry
  // sets used to inmax + 1, which is 4 when all three units are given in one call. "abc" takes the
  // default branch, which reports a full output with both counts still 0.
  const struct {
    std::u16string input;
    std::string want;
  } cases[] = {
      {u"abc", "status -530 (output full) with nothing used or emitted"},
      {u"bcd", "status 77, which the contract does not have"},
      {u"cde", "status -529 with used 4 of 3 units given"},
      {u"def", "status -530 with used 1 but emitted 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    try {
      kva::map_units(broken, c.input);
      ADD_FAILURE() << "no error";
    } catch (const kva::Error &e) {
      EXPECT_EQ(e.what(), name + c.want);
    }
  }
}

using kva::utf::Fault;

// iconv(3)'s verdict on UTF-8: the offset of the first invalid sequence (an
// incomplete one at the end included), or -1 for valid input.
long iconv_invalid_offset(const std::string &in) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  // iconv takes a pointer to non-const input, hence the copy. UTF-16 needs at most two bytes for
  // each byte of UTF-8, so four times the size cannot run out, and a failure can only mean invalid
  // or incomplete input.
  std::string copy = in, out(in.size() * 4 + 8, '\0');
  char *ip = copy.data(), *op = out.data();
  size_t il = copy.size(), ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // On failure iconv leaves ip at the start of the sequence it rejected, so the distance from the
  // beginning is the offset. Empty input converts without error and gives -1.
  return r == static_cast<size_t>(-1) ? static_cast<long>(ip - copy.data()) : -1;
}

// Each fault by name, at the offset of its sequence's first byte, from the
// bulk routine, its reference, the piecewise decoder fed byte by byte and
// iconv(3), whose offsets agree.
TEST(Utf8, FaultsByKindAtTheFirstByteOfTheSequence) {
  // The cases sit on both sides of each limit. ED 9F BF is U+D7FF and valid, while ED A0 80 would
  // be 0xD800, a surrogate; F4 8F BF BF is U+10FFFF, while F4 90 80 80 would be 0x110000. E0 80 AF
  // would be 0x2F, which fits in one byte and is therefore overlong.
  const struct {
    const char *name;
    std::string input;
    long offset; // -1: valid
    Fault fault;
    std::u16string units;
  } cases[] = {
      {"ASCII and two-byte", "a\xC3\xA9", -1, Fault::none, u"a\u00E9"},
      {"three-byte", "\xE2\x82\xAC", -1, Fault::none, u"\u20AC"},
      {"four-byte: a pair", "\xF0\x9F\x98\x80", -1, Fault::none, u"\U0001F600"},
      {"lowest three-byte", "\xE0\xA0\x80", -1, Fault::none, u"\u0800"},
      {"last before the surrogates", "\xED\x9F\xBF", -1, Fault::none, u"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", -1, Fault::none, u"\uE000"},
      {"highest", "\xF4\x8F\xBF\xBF", -1, Fault::none, u"\U0010FFFF"},
      {"overlong two-byte", "ab\xC0\x80", 2, Fault::overlong, u"ab"},
      {"overlong C1", "\xC1\xBF", 0, Fault::overlong, u""},
      {"overlong three-byte", "\xE0\x80\xAF", 0, Fault::overlong, u""},
      {"overlong four-byte", "x\xF0\x8F\xBF\xBF", 1, Fault::overlong, u"x"},
      {"encoded surrogate", "a\xED\xA0\x80" "b", 1, Fault::surrogate, u"a"},
      {"encoded low surrogate", "\xED\xBF\xBF", 0, Fault::surrogate, u""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, Fault::too_large, u""},
      {"F5", "\xF5\x80\x80\x80", 0, Fault::too_large, u""},
      {"FF", "ab\xFF", 2, Fault::invalid_byte, u"ab"},
      {"stray continuation", "ab\x80", 2, Fault::stray_continuation, u"ab"},
      {"missing continuation", "ab\xC3" "a", 2, Fault::truncated, u"ab"},
      {"missing third byte", "\xE2\x82" "a", 0, Fault::truncated, u""},
      {"cut short at the end", "ab\xE2\x82", 2, Fault::truncated, u"ab"},
      {"four-byte cut short", "\xF0\x9F\x98", 0, Fault::truncated, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iconv_invalid_offset(c.input), c.offset) << "iconv disagrees";
    for (auto *convert : {kva::utf::utf8_to_utf16, kva::utf::utf8_to_utf16_reference}) {
      // No sequence gives more units than it has bytes, so the input's size is room enough; the
      // extra unit keeps the buffer from being empty.
      std::vector<unicode> out(c.input.size() + 1);
      const kva::utf::Progress p = convert(c.input.data(), c.input.size(), out.data(), true);
      EXPECT_EQ(p.fault, c.fault);
      // On a fault, read stops at the first byte of the bad sequence, with everything before it
      // converted; on valid input it covers the whole length.
      EXPECT_EQ(static_cast<long>(p.read), c.offset < 0 ? static_cast<long>(c.input.size()) : c.offset);
      EXPECT_EQ(hex_text(std::u16string(out.begin(), out.begin() + static_cast<long>(p.written))), hex_text(c.units));
    }
    // Byte by byte, so every character also crosses piece boundaries.
    kva::utf::Utf8Decoder d;
    std::vector<unicode> units;
    try {
      for (char ch : c.input) d.decode(&ch, 1, units);
      // An incomplete sequence at the end is no error while more bytes could follow, so only
      // finish can report "cut short at the end". The other faults come out of decode, and both
      // land in the same handler.
      d.finish();
      EXPECT_EQ(c.offset, -1) << "no error";
    } catch (const kva::utf::DecodeError &e) {
      EXPECT_EQ(static_cast<long>(e.offset), c.offset) << e.what();
      EXPECT_EQ(e.fault, c.fault) << e.what();
      // rfind with position 0 tests whether the message starts with the expected text. It may go
      // on, as a truncated sequence found at the end of the input adds "at the end of the input".
      EXPECT_EQ(std::string(e.what()).rfind(kva::utf::invalid_text("UTF-8", e.offset, c.fault), 0), 0u) << e.what();
    }
    // Checked after an error too: the units that come before the fault must already have been
    // appended when the exception is thrown.
    EXPECT_EQ(hex_text(std::u16string(units.begin(), units.end())), hex_text(c.units));
  }
  EXPECT_STREQ(kva::utf::DecodeError(kva::utf::invalid_text("UTF-8", 1, Fault::surrogate), 1, Fault::surrogate).what(),
               "invalid UTF-8 at offset 1: an encoded surrogate");
  EXPECT_EQ(kva::utf::invalid_text("UTF-8", 3, Fault::truncated, true),
            "invalid UTF-8 at offset 3: a truncated sequence at the end of the input");
}

// Random text of every kind of piece, valid and not: the fast routine
// against its reference (every count, the fault, every unit, nothing written
// past the room), against ICU for valid text and iconv(3) for the offset
// of invalid text.
TEST(Utf8, FastDecoderAgreesWithItsReferenceAndTheOracles) {
  // The first 11 are valid; the strides of one to three bytes see them all.
  const std::string pieces[] = {"a",           "hello, world ", "\xC3\xA9",         "\xE2\x80\x99",
                                "\xE2\x80\x94",  "\xCE\xA9",      "\xD0\x96",          "\xF0\x9F\x98\x80",
                                std::string(40, 'x'), "\xE0\xA0\x80", "\xED\x9F\xBF",      "\x80",
                                "\xC0\xAF",     "\xED\xA0\x80",  "\xF4\x90\x80\x80", "\xFF",
                                "\xE2\x82",     "\xC3",          std::string(1, '\0'), "\xE0\x80\xAF",
                                "\xED\xBF\xBF", "\xC1\xBF",      "\xE2" "a"};
  std::mt19937 rng(10);
  for (int round = 0; round < 4000; ++round) {
    std::string in;
    const int count = static_cast<int>(rng() % 30);
    // Even rounds draw only from the valid pieces, because in a mixed round nearly any longer text
    // has a fault early on and would leave the rest of the input untried.
    const bool valid_only = round % 2 == 0;
    for (int i = 0; i < count; ++i) {
      in += pieces[rng() % (valid_only ? 11 : std::size(pieces))];
    }
    SCOPED_TRACE(hex_text(in));
    for (bool last : {true, false})
    for (auto *convert : {kva::utf::utf8_to_utf16, kva::utf::utf8_to_utf16_sse2}) {
      // The room promised to the routine is one unit for each input byte. The eight units beyond
      // it keep the fill 0xCAFE, so a stride that stores past the end shows up in the loop below.
      std::vector<unicode> fast(in.size() + 8, 0xCAFE), ref(in.size() + 8, 0xCAFE);
      const auto p = convert(in.data(), in.size(), fast.data(), last);
      const auto q = kva::utf::utf8_to_utf16_reference(in.data(), in.size(), ref.data(), last);
      ASSERT_EQ(p.read, q.read) << "last " << last;
      ASSERT_EQ(p.written, q.written);
      ASSERT_EQ(p.fault, q.fault);
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + static_cast<long>(p.written), ref.begin()));
      for (std::size_t i = in.size(); i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xCAFE) << "written past the room";
      // iconv counts an incomplete sequence at the end as invalid, which matches the decoder only
      // when it is told that the input ends there.
      if (!last) continue;
      const long bad = iconv_invalid_offset(in);
      EXPECT_EQ(p.fault == Fault::none ? -1L : static_cast<long>(p.read), bad);
      if (p.fault == Fault::none) {
        std::vector<UChar> icu(in.size() + 1);
        int32_t n = 0;
        UErrorCode e = U_ZERO_ERROR;
        u_strFromUTF8(icu.data(), static_cast<int32_t>(icu.size()), &n, in.data(), static_cast<int32_t>(in.size()), &e);
        ASSERT_TRUE(U_SUCCESS(e));
        ASSERT_EQ(static_cast<std::size_t>(n), p.written);
        ASSERT_TRUE(std::equal(icu.begin(), icu.begin() + n, fast.begin())) << "differs from ICU";
      }
    }
  }
}

// Every unit, alone and inside a stride of ASCII at each position, to UTF-8
// against ICU's u_strToUTF8; a lone surrogate is an error at its index.
TEST(Utf16, EveryUnitToUtf8AgainstIcu) {
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    const unicode one = static_cast<unicode>(u);
    char want[8];
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strToUTF8(want, sizeof want, &n, reinterpret_cast<const UChar *>(&one), 1, &e);
    ASSERT_EQ(U_SUCCESS(e), !surrogate) << std::hex << u;
    // The positions fall at the start and end of strides. at ^ 1 is the neighbour in the same pair
    // of units (0 and 1, 7 and 6, 16 and 17, 23 and 22); it is not 0 for any of them, so 0 can
    // stand for "no other unit".
    for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{16}, std::size_t{23}})
    for (std::size_t other : {std::size_t{0}, at ^ 1}) // alone, or beside another non-ASCII unit
    for (auto *convert : {kva::utf::utf16_to_utf8, kva::utf::utf16_to_utf8_ssse3, kva::utf::utf16_to_utf8_sse2}) {
      std::vector<unicode> in(40, 'x');
      if (other != 0) in[other] = 0xE9;
      in[at] = one;
      std::string out(3 * in.size() + 8, '\x5A');
      const auto p = convert(in.data(), in.size(), out.data(), true);
      if (surrogate) {
        ASSERT_EQ(p.fault, Fault::unpaired_surrogate) << std::hex << u;
        // Everything before the surrogate has been read and nothing from it on, whether or not the
        // non-ASCII neighbour comes first.
        ASSERT_EQ(p.read, at);
        ASSERT_EQ(kva::utf::check_utf16(in.data(), in.size(), true).read, at);
        continue;
      }
      ASSERT_EQ(p.fault, Fault::none);
      std::string expect;
      // The expected text is put together unit by unit: ICU's bytes at the position under test, C3
      // A9 for the U+00E9 beside it, and "x" elsewhere.
      for (std::size_t i = 0; i < in.size(); ++i)
        expect += i == at ? std::string(want, static_cast<std::size_t>(n)) : i == other && other != 0 ? "\xC3\xA9" : "x";
      ASSERT_EQ(out.substr(0, p.written), expect) << std::hex << u;
    }
  }
}

// Random units, surrogates (paired and not) among them: the fast encoder
// and checker against their references, at the end of the input or not.
TEST(Utf16, FastEncoderAndCheckerAgreeWithTheirReferences) {
  const unicode alphabet[] = {'a', ' ', 0xE9, 0x2019, 0x3A9, 0x7FF, 0x800, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
  std::mt19937 rng(16);
  for (int round = 0; round < 4000; ++round) {
    std::vector<unicode> in(rng() % 80);
    // Two draws in three come from the two ASCII entries alone, which gives runs long enough for
    // the fast path; the third may be any of the twelve, surrogates included.
    for (auto &u : in) u = rng() % 3 ? alphabet[rng() % 2] : alphabet[rng() % std::size(alphabet)];
    // A high surrogate in the last place has no unit after it to overwrite, and low ones drawn
    // after other units stay alone, so even these rounds keep some faults.
    if (round % 2 == 0)
      for (std::size_t i = 0; i + 1 < in.size(); ++i)
        if (in[i] >= 0xD800 && in[i] <= 0xDBFF) in[i + 1] = 0xDC00; // mostly paired
    for (bool last : {true, false})
    for (auto *convert : {kva::utf::utf16_to_utf8, kva::utf::utf16_to_utf8_ssse3, kva::utf::utf16_to_utf8_sse2}) {
      // A unit takes at most three bytes and a pair four for its two units, so three bytes per
      // unit is the most that can be written. The eight bytes after that are a guard, checked
      // below.
      std::string fast(3 * in.size() + 8, '\x5A'), ref(3 * in.size() + 8, '\x5A');
      const auto p = convert(in.data(), in.size(), fast.data(), last);
      const auto q = kva::utf::utf16_to_utf8_reference(in.data(), in.size(), ref.data(), last);
      ASSERT_EQ(p.read, q.read);
      ASSERT_EQ(p.written, q.written);
      ASSERT_EQ(p.fault, q.fault);
      ASSERT_EQ(fast.substr(0, p.written), ref.substr(0, q.written));
      ASSERT_EQ(fast.substr(3 * in.size()), std::string(8, '\x5A')) << "written past the room";
      const auto c = kva::utf::check_utf16(in.data(), in.size(), last);
      const auto d = kva::utf::check_utf16_reference(in.data(), in.size(), last);
      ASSERT_EQ(c.read, d.read);
      ASSERT_EQ(c.fault, d.fault);
      // The checker has to stop at the same unit as the encoder with the same fault, so that text
      // it accepts will also encode.
      ASSERT_EQ(c.read, p.read) << "the checker and the encoder differ";
      ASSERT_EQ(c.fault, p.fault);
    }
  }
}

// One text of every unit length side by side (the bounds of each length,
// pairs, a lone surrogate near the end) from every start and to every end
// within it, so that each unit falls in every lane of every stride form and
// every stride meets the end of its input: each level against the reference
// loop, nothing written past the room. Then the same text through the
// encoder in two pieces cut at every unit, pairs split among them.
TEST(Utf16, EveryLevelAgreesAtEveryAlignmentAndCut) {
  const unicode alphabet[] = {'a', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x2019, 0xD7FF, 0xE000, 0xFFFF};
  std::mt19937 rng(1252);
  std::vector<unicode> text;
  while (text.size() < 160) {
    const unsigned r = rng() % 16;
    if (r < 6) text.push_back('x'); // runs of ASCII as in English
    else if (r < 15) text.push_back(alphabet[rng() % std::size(alphabet)]);
    else text.insert(text.end(), {0xD83D, 0xDE00});
  }
  std::vector<unicode> broken = text;
  broken[150] = 0xDC00;
  using Convert = kva::utf::Progress (*)(const unicode *, std::size_t, char *, bool);
  const struct {
    const char *name;
    Convert convert;
  } levels[] = {{"picked", kva::utf::utf16_to_utf8}, {"ssse3", kva::utf::utf16_to_utf8_ssse3},
                {"sse2", kva::utf::utf16_to_utf8_sse2}};
  for (const auto *in : {&text, &broken})
  for (std::size_t from = 0; from < 48; ++from)
  for (std::size_t to = from; to <= in->size(); ++to)
  for (const auto &level : levels) {
    SCOPED_TRACE(std::string(level.name) + " from " + std::to_string(from) + " to " + std::to_string(to));
    // With to equal to from, n is 0 and only the guard is left, so nothing at all may be written.
    // An end that falls inside a pair leaves its high half alone, and each level must then report
    // what the reference does.
    const std::size_t n = to - from;
    std::string fast(3 * n + 64, '\x5A'), ref(3 * n + 64, '\x5A');
    const auto p = level.convert(in->data() + from, n, fast.data(), true);
    const auto q = kva::utf::utf16_to_utf8_reference(in->data() + from, n, ref.data(), true);
    ASSERT_EQ(p.read, q.read);
    ASSERT_EQ(p.written, q.written);
    ASSERT_EQ(p.fault, q.fault);
    ASSERT_EQ(fast.substr(0, p.written), ref.substr(0, q.written));
    ASSERT_EQ(fast.substr(3 * n), std::string(64, '\x5A')) << "written past the room";
  }
  std::string whole(3 * text.size(), '\0');
  // The encoder fills the full three bytes per unit first; resize then cuts the string to the
  // bytes written, keeping its contents.
  whole.resize(kva::utf::utf16_to_utf8_reference(text.data(), text.size(), whole.data(), true).written);
  // The cuts at 0 and at the end give one empty piece, which must change nothing. A cut inside a
  // pair leaves the high half waiting in the encoder for the second call.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    kva::utf::Utf8Encoder e;
    std::string out;
    e.encode(text.data(), cut, out);
    e.encode(text.data() + cut, text.size() - cut, out);
    e.finish();
    ASSERT_EQ(out, whole);
  }
}

TEST(Utf8, EncoderJoinsPairsAndRefusesLoneSurrogates) {
  std::string out;
  kva::utf::Utf8Encoder e;
  // a ends with the high half of U+1F600 and b starts with its low half; they must come out as the
  // one sequence F0 9F 98 80.
  const unicode a[] = {0x41, 0xD83D}, b[] = {0xDE00, 0xE9};
  e.encode(a, 2, out);
  e.encode(b, 2, out);
  e.finish();
  EXPECT_EQ(hex_text(out), hex_text(std::string("A\xF0\x9F\x98\x80\xC3\xA9")));
  // A fresh encoder, because the unit index in the message counts what this encoder was given. out
  // still holds the text from above, and the index is 1 all the same.
  kva::utf::Utf8Encoder lone;
  const unicode c[] = {0x41, 0xDC00};
  try {
    lone.encode(c, 2, out);
    ADD_FAILURE() << "no error";
  } catch (const kva::Error &err) {
    EXPECT_STREQ(err.what(), "unpaired surrogate U+DC00 at output unit 1");
  }
  kva::utf::Utf8Encoder high;
  // A high surrogate at the end of a piece is accepted, since its low half may come with the next
  // one; only finish can tell that it does not.
  high.encode(a, 2, out);
  EXPECT_THROW(high.finish(), kva::Error);
}

// UTF-16LE is checked as strictly as UTF-8: a lone surrogate is an error at
// its byte offset, a pair or a unit split between pieces is joined.
TEST(Utf16, LittleEndianDecoderIsStrict) {
  // The inputs are bytes, low one first, so 3D D8 00 DE is the pair D83D DE00. Offsets are in
  // bytes as well: the high surrogate after "ab" is the third unit, at byte 4. The lengths are
  // explicit because the strings contain zeros.
  const struct {
    const char *name;
    std::string input;
    long offset;
    Fault fault;
    std::u16string units;
  } cases[] = {
      {"a pair", std::string("a\0\x3D\xD8\x00\xDE", 6), -1, Fault::none, u"a\U0001F600"},
      {"a lone low surrogate", std::string("a\0\x00\xDC" "b\0", 6), 2, Fault::unpaired_surrogate, u"a"},
      {"a high one before a letter", std::string("\x3D\xD8" "b\0", 4), 0, Fault::unpaired_surrogate, u""},
      {"a high one at the end", std::string("a\0b\0\x3D\xD8", 6), 4, Fault::unpaired_surrogate, u"ab"},
      {"an odd byte", std::string("a\0b", 3), 2, Fault::odd_length, u"a"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of one byte split every unit, pieces of three split units and pairs at shifting
    // places, and 100 takes each input whole. The offset must not depend on this: a high surrogate
    // is known to be alone only when the next unit is seen, possibly pieces later, yet its own
    // offset is reported.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
      kva::utf::Utf16leDecoder d;
      std::vector<unicode> units;
      try {
        for (std::size_t at = 0; at < c.input.size(); at += piece)
          d.decode(c.input.data() + at, std::min(piece, c.input.size() - at), units);
        // The odd byte and the high surrogate at the end are still waiting for more input when the
        // loop is over, so it is finish that reports them.
        d.finish();
        EXPECT_EQ(c.offset, -1) << "no error";
      } catch (const kva::utf::DecodeError &e) {
        EXPECT_EQ(static_cast<long>(e.offset), c.offset) << e.what();
        EXPECT_EQ(e.fault, c.fault) << e.what();
      }
      EXPECT_EQ(hex_text(std::u16string(units.begin(), units.end())), hex_text(c.units));
    }
  }
}

} // namespace
