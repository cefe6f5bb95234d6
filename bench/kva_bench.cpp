// kva_bench: the conversion entries of the built plug-ins beside iconv, ICU
// and the C library, on generated texts of 1 Mi characters each.
//
//   kva_bench [--plugin-dir=DIR] [--page=MODULE] [benchmark options]
//
// The plug-ins are loaded with dlopen, as a host loads them: from DIR
// (<MODULE>.so, CASELO.so, CASEHI.so) when given, else from the build tree.
// The code page entries run on every code page module of the build, each on
// the texts of its own language (kPageTexts), or on MODULE alone with
// --page. Their entries are called in chunks of at most 32767 input units,
// each chunk ending with KVA_STATUS_INPUT_LIMIT. The peers get the whole
// text in one call, their best case. After the run a summary gives units per
// second and the ratio of each KVA entry to each peer and to each limit
// (widening, narrowing, memcpy), with the speed targets of the build's level
// (KVA_ISA).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kva.h"
#include "texts.hpp"

#if KVA_BENCH_REFERENCE
// The plain loops that the fast paths stand beside, from the plug-ins'
// static libraries, run the same way: what the fast paths gain.
#include "tolower.h"
#include "toupper.h"
#endif
#include "kva_page_list.h"

namespace {

using kva::single::ListedPage;
using kvabench::Text;

// The texts of each code page's benchmarks: its own language's, and for code
// page 1252 English as a word processor writes it too.
struct PageTexts {
  const char* module;
  std::vector<Text> texts;
};

const std::vector<PageTexts> kPageTexts = {
    {"CPWEST", {Text::English, Text::TypographicEnglish, Text::FrenchGerman}},
    {"CPEAST", {Text::PolishCzech}},
    {"CPCYRL", {Text::Russian}},
    {"CPGREK", {Text::Greek}},
    {"CPTURK", {Text::Turkish}},
    {"CPHEBR", {Text::Hebrew}},
    {"CPARAB", {Text::Arabic}},
    {"CPBALT", {Text::LithuanianLatvian}},
    {"CPVIET", {Text::Vietnamese}},
    {"CPTHAI", {Text::Thai}},
};

// The pages benchmarked (--page picks one).
std::vector<const ListedPage*> g_pages;

const ListedPage* find_page(const std::string& module) {
  for (const ListedPage& p : kva::single::kPages)
    if (module == p.module) return &p;
  return nullptr;
}

std::vector<Text> texts_of(const ListedPage* p) {
  for (const PageTexts& t : kPageTexts)
    if (std::string(t.module) == p->module) return t.texts;
  return {Text::English};
}

std::string page_number(const ListedPage* p) { return std::to_string(p->page->number); }

// The build's level and its kernels' (plugins/W16/Single/single_fast.hpp).
const char* isa() { return KVA_BENCH_ISA; }

}  // namespace

namespace {

// ---- plug-ins ------------------------------------------------------------

struct Plugin {
  std::string path;
  std::string error;  // why it could not be used, empty when loaded
  CONVERT record{};
};

std::string g_plugin_dir;  // --plugin-dir, empty for the build tree

std::string plugin_path(const char* file, const char* built) {
  if (!g_plugin_dir.empty()) return g_plugin_dir + "/" + file;
  return built;
}

Plugin load_plugin(const std::string& path, const std::string& info_name) {
  Plugin p;
  p.path = path;
  if (path.empty()) {
    p.error = "not built in this tree (give --plugin-dir)";
    return p;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    p.error = dlerror();
    return p;
  }
  auto info = reinterpret_cast<INFOFN>(dlsym(handle, info_name.c_str()));
  if (info == nullptr) {
    p.error = info_name + ": " + dlerror();
    return p;
  }
  if (info(0x0100, &p.record) != 0) p.error = info_name + ": did not answer 0";
  return p;
}

const Plugin& code_page(const ListedPage* page) {
  static std::map<const ListedPage*, Plugin> loaded;
  auto it = loaded.find(page);
  if (it == loaded.end()) {
    const std::string file = std::string(page->module) + ".so";
    it = loaded.emplace(page, load_plugin(plugin_path(file.c_str(), (KVA_BENCH_PLUGIN_DIR "/" + file).c_str()),
                                          "KVAGETINFO_" + page_number(page))).first;
  }
  return it->second;
}
const Plugin& caselo() {
  static const Plugin p = load_plugin(plugin_path("CASELO.so", KVA_BENCH_CASELO), "KVAGETINFO_MON");
  return p;
}
const Plugin& casehi() {
  static const Plugin p = load_plugin(plugin_path("CASEHI.so", KVA_BENCH_CASEHI), "KVAGETINFO_UPR");
  return p;
}

// Converts a whole text as a host does: chunks of at most 32767 input units,
// room for as many output units. Every chunk must end with
// KVA_STATUS_INPUT_LIMIT having taken and written all of it; returns false
// otherwise.
template <typename In, typename Out>
bool host_convert(BASEFN fn, const In* in, Out* out, std::size_t units) {
  while (units > 0) {
    auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(units, 32767));
    std::uint16_t used = 0, emitted = 0, bad = 0;
    std::int16_t status = fn(in, out, static_cast<std::int16_t>(chunk), chunk, &used, &emitted, &bad);
    if (status != KVA_STATUS_INPUT_LIMIT || used != chunk || emitted != chunk) return false;
    in += chunk;
    out += chunk;
    units -= chunk;
  }
  return true;
}

// ---- peers ---------------------------------------------------------------

struct Iconv {
  explicit Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t cd;
};

bool iconv_convert(iconv_t cd, const void* in, std::size_t in_bytes, void* out, std::size_t out_bytes) {
  char* ip = const_cast<char*>(static_cast<const char*>(in));
  char* op = static_cast<char*>(out);
  std::size_t il = in_bytes, ol = out_bytes;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
}

std::string icu_name(const ListedPage* p) { return "windows-" + page_number(p); }
std::string iconv_name(const ListedPage* p) { return "CP" + page_number(p); }

UConverter* icu_page(const ListedPage* p) {
  static std::map<const ListedPage*, UConverter*> open;
  auto it = open.find(p);
  if (it == open.end()) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(icu_name(p).c_str(), &err);
    it = open.emplace(p, U_SUCCESS(err) ? c : nullptr).first;
  }
  return it->second;
}

// The text in the page's bytes, encoded by ICU without fallbacks or
// substitutes; empty when the page cannot encode all of it.
const std::string& page_bytes(const ListedPage* p, Text t) {
  static std::map<std::pair<const ListedPage*, Text>, std::string> cache;
  auto it = cache.find({p, t});
  if (it != cache.end()) return it->second;
  std::string& s = cache[{p, t}];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(icu_name(p).c_str(), &err);
  ucnv_setFallback(c, false);
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  const std::u16string& in = kvabench::text_units(t);
  s.resize(kvabench::kTextUnits + 1);
  const int32_t n = ucnv_fromUChars(c, s.data(), static_cast<int32_t>(s.size()), in.data(),
                                    static_cast<int32_t>(kvabench::kTextUnits), &err);
  ucnv_close(c);
  if (U_FAILURE(err) || n != static_cast<int32_t>(kvabench::kTextUnits)) {
    s.clear();
  } else {
    s.resize(kvabench::kTextUnits);
  }
  return s;
}

// ---- benchmark bodies ----------------------------------------------------

constexpr std::size_t N = kvabench::kTextUnits;

std::vector<char16_t>& units_out() {
  static std::vector<char16_t> v(N + 1);
  return v;
}
std::vector<char>& bytes_out() {
  static std::vector<char> v(N + 1);
  return v;
}

// Times body, after one call of it that check must accept: a wrong result is
// no figure.
template <typename Body, typename Check>
void run(benchmark::State& state, std::size_t in_bytes, Body body, Check check) {
  if (!body() || !check()) {
    state.SkipWithError("conversion failed or gave a wrong result");
    return;
  }
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in_bytes));
}

template <typename Body>
void run(benchmark::State& state, std::size_t in_bytes, Body body) {
  run(state, in_bytes, body, [] { return true; });
}

// The reference result of a code page conversion: ICU's, which agrees with
// the page's module on every character of the texts that it encodes.
const std::u16string& expected_units(const ListedPage* p, Text t) {
  static std::map<std::pair<const ListedPage*, Text>, std::u16string> cache;
  auto& s = cache[{p, t}];
  if (s.empty()) {
    s.resize(N + 1);
    UErrorCode err = U_ZERO_ERROR;
    const std::string& in = page_bytes(p, t);
    ucnv_toUChars(icu_page(p), s.data(), static_cast<int32_t>(s.size()), in.data(), static_cast<int32_t>(N), &err);
    s.resize(N);
  }
  return s;
}

bool same_units(const char16_t* out, const ListedPage* p, Text t) {
  return std::memcmp(out, expected_units(p, t).data(), N * 2) == 0;
}
bool same_bytes(const char* out, const ListedPage* p, Text t) {
  return std::memcmp(out, page_bytes(p, t).data(), N) == 0;
}

// The page's reference loop, as a BASEFN for host_convert.
template <bool ToByte> int16_t page_reference(const void* in, void* out, int16_t inmax, uint16_t size,
                                              uint16_t* used, uint16_t* emitted, uint16_t* bad);
const ListedPage* g_reference_page = nullptr;
template <> int16_t page_reference<false>(const void* in, void* out, int16_t inmax, uint16_t size,
                                          uint16_t* used, uint16_t* emitted, uint16_t* bad) {
  return kva::single::to_uni_reference(g_reference_page->page->tables, in, out, inmax, size, used, emitted, bad);
}
template <> int16_t page_reference<true>(const void* in, void* out, int16_t inmax, uint16_t size,
                                         uint16_t* used, uint16_t* emitted, uint16_t* bad) {
  return kva::single::to_byte_reference(g_reference_page->page->tables, in, out, inmax, size, used, emitted, bad);
}

void to_uni(benchmark::State& state, const ListedPage* p, Text t, const std::string& impl) {
  const std::string& in = page_bytes(p, t);
  char16_t* out = units_out().data();
  if (impl == "KVA") {
    const Plugin& plugin = code_page(p);
    if (!plugin.error.empty()) return state.SkipWithError((std::string(p->module) + ": " + plugin.error).c_str());
    BASEFN fn = plugin.record.func1;
    run(state, N, [&] { return host_convert(fn, in.data(), out, N); }, [&] { return same_units(out, p, t); });
  } else if (impl == "reference") {
    g_reference_page = p;
    run(state, N, [&] { return host_convert(page_reference<false>, in.data(), out, N); },
        [&] { return same_units(out, p, t); });
  } else if (impl == "iconv") {
    Iconv cv("UCS-2LE", iconv_name(p).c_str());
    run(
        state, N, [&] { return iconv_convert(cv.cd, in.data(), N, out, 2 * N); },
        [&] { return same_units(out, p, t); });
  } else if (impl == "ICU") {
    run(state, N, [&] {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(icu_page(p), out, static_cast<int32_t>(N + 1), in.data(), static_cast<int32_t>(N), &err);
      return U_SUCCESS(err) && n == static_cast<int32_t>(N);
    }, [&] { return same_units(out, p, t); });
  } else if (impl == "widen") {
    run(state, N, [&] {
      const auto* p = reinterpret_cast<const unsigned char*>(in.data());
      for (std::size_t i = 0; i < N; ++i) out[i] = p[i];
      return true;
    });
  } else if (impl == "memcpy") {
    // The bytes that the conversion writes.
    static std::vector<char> src(2 * N, 'x');
    run(state, N, [&] {
      std::memcpy(out, src.data(), 2 * N);
      return true;
    });
  }
}

void to_byte(benchmark::State& state, const ListedPage* p, Text t, const std::string& impl) {
  const char16_t* in = kvabench::text_units(t).data();
  char* out = bytes_out().data();
  if (impl == "KVA") {
    const Plugin& plugin = code_page(p);
    if (!plugin.error.empty()) return state.SkipWithError((std::string(p->module) + ": " + plugin.error).c_str());
    BASEFN fn = plugin.record.func2;
    run(state, 2 * N, [&] { return host_convert(fn, in, out, N); }, [&] { return same_bytes(out, p, t); });
  } else if (impl == "reference") {
    g_reference_page = p;
    run(state, 2 * N, [&] { return host_convert(page_reference<true>, in, out, N); },
        [&] { return same_bytes(out, p, t); });
  } else if (impl == "iconv") {
    Iconv cv(iconv_name(p).c_str(), "UCS-2LE");
    run(
        state, 2 * N, [&] { return iconv_convert(cv.cd, in, 2 * N, out, N); },
        [&] { return same_bytes(out, p, t); });
  } else if (impl == "ICU") {
    run(state, 2 * N, [&] {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_fromUChars(icu_page(p), out, static_cast<int32_t>(N + 1), in, static_cast<int32_t>(N), &err);
      return U_SUCCESS(err) && n == static_cast<int32_t>(N);
    }, [&] { return same_bytes(out, p, t); });
  } else if (impl == "narrow") {
    run(state, 2 * N, [&] {
      for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>(in[i]);
      return true;
    });
  } else if (impl == "memcpy") {
    static std::vector<char> src(N, 'x');
    run(state, 2 * N, [&] {
      std::memcpy(out, src.data(), N);
      return true;
    });
  }
}

// The text mapped by fn one unit per call, which never reaches the entry's
// strides: the result that its whole-chunk calls must give.
const std::u16string& unit_by_unit(BASEFN fn, Text t) {
  static std::map<std::pair<BASEFN, Text>, std::u16string> cache;
  auto& s = cache[{fn, t}];
  if (s.empty()) {
    for (char16_t c : kvabench::text_units(t)) {
      const unicode in[2] = {c, 0};
      unicode out = 0;
      std::uint16_t used = 0, emitted = 0, bad = 0;
      fn(in, &out, 1, 1, &used, &emitted, &bad);
      s.push_back(static_cast<char16_t>(out));
    }
  }
  return s;
}

void to_case(benchmark::State& state, Text t, const std::string& impl, bool lower) {
  const char16_t* in = kvabench::text_units(t).data();
  char16_t* out = units_out().data();
  auto case_convert = [&](BASEFN fn) {
    run(state, 2 * N, [&] { return host_convert(fn, in, out, N); },
        [&] { return std::memcmp(out, unit_by_unit(fn, t).data(), 2 * N) == 0; });
  };
  if (impl == "KVA") {
    const Plugin& p = lower ? caselo() : casehi();
    if (!p.error.empty()) return state.SkipWithError(((lower ? "CASELO: " : "CASEHI: ") + p.error).c_str());
    case_convert(p.record.func1);
#if KVA_BENCH_REFERENCE
  } else if (impl == "reference") {
    case_convert(lower ? KVAToLower_reference : KVAToUpper_reference);
#endif
  } else if (impl == "u_strTo") {
    // Full case mapping may lengthen the text (ß to SS, at most threefold):
    // room for all of it, so that every call succeeds.
    static std::vector<char16_t> full(3 * N + 1);
    const auto room = static_cast<int32_t>(full.size());
    run(state, 2 * N, [&] {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = lower ? u_strToLower(full.data(), room, in, static_cast<int32_t>(N), "", &err)
                        : u_strToUpper(full.data(), room, in, static_cast<int32_t>(N), "", &err);
      return U_SUCCESS(err) && n >= static_cast<int32_t>(N);
    });
  } else if (impl == "towcase" && (std::towlower(0xC4) != 0xE4 || std::towupper(0x3C3) != 0x3A3)) {
    // In the C locale they map ASCII alone: a smaller job, no figure.
    state.SkipWithError("towlower/towupper: no UTF-8 locale (C.UTF-8) to map beyond ASCII");
  } else if (impl == "u_to") {
    run(state, 2 * N, [&] {
      if (lower) {
        for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char16_t>(u_tolower(in[i]));
      } else {
        for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char16_t>(u_toupper(in[i]));
      }
      return true;
    });
  } else if (impl == "towcase") {
    run(state, 2 * N, [&] {
      if (lower) {
        for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char16_t>(std::towlower(in[i]));
      } else {
        for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char16_t>(std::towupper(in[i]));
      }
      return true;
    });
  } else if (impl == "memcpy") {
    static std::vector<char> src(2 * N, 'x');
    run(state, 2 * N, [&] {
      std::memcpy(out, src.data(), 2 * N);
      return true;
    });
  }
}

// ---- registration and summary ---------------------------------------------

// One row of the summary: an operation on one text, on a code page or on
// the case routines, with KVA first, then its peers, then its limits.
struct Row {
  std::string op;    // ToUni, ToByte, ToLower, ToUpper
  const ListedPage* page;  // null for the case routines
  Text text;
  std::vector<std::string> impls;

  std::string base() const {
    return op + "/" + (page ? std::string(page->module) + "/" : "") + std::string(kvabench::text_name(text)) + "/";
  }
};

const std::vector<std::string> kUniImpls = {"KVA", "ICU", "iconv", "reference", "widen", "memcpy"};
const std::vector<std::string> kByteImpls = {"KVA", "ICU", "iconv", "reference", "narrow", "memcpy"};
const std::vector<std::string> kCaseImpls = {"KVA", "u_strTo", "u_to", "towcase", "reference", "memcpy"};

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

void register_all() {
  for (const ListedPage* p : g_pages) {
    for (Text t : texts_of(p)) {
      if (page_bytes(p, t).empty()) {
        std::fprintf(stderr, "kva_bench: %s: code page %s cannot encode the text %s; left out\n", p->module,
                     page_number(p).c_str(), std::string(kvabench::text_name(t)).c_str());
        continue;
      }
      rows().push_back({"ToUni", p, t, kUniImpls});
      rows().push_back({"ToByte", p, t, kByteImpls});
    }
  }
  for (const char* op : {"ToLower", "ToUpper"})
    for (Text t : {Text::English, Text::FrenchGerman, Text::Mixed, Text::GreekCyrillic})
      rows().push_back({op, nullptr, t, kCaseImpls});
  for (const Row& row : rows()) {
    for (const std::string& impl : row.impls) {
      if (impl == "reference" && row.page == nullptr && !KVA_BENCH_REFERENCE) continue;
      const std::string name = row.base() + impl;
      const Row r = row;
      auto* b = benchmark::RegisterBenchmark(name.c_str(), [r, impl](benchmark::State& s) {
        if (r.op == "ToUni") to_uni(s, r.page, r.text, impl);
        else if (r.op == "ToByte") to_byte(s, r.page, r.text, impl);
        else to_case(s, r.text, impl, r.op == "ToLower");
      });
      b->Unit(benchmark::kMicrosecond);
      // The fastest repetition: on a shared machine other work can only slow
      // a run down, so the best run of each entry and peer alike is the
      // nearest to its own cost. (For the time columns this aggregate is the
      // slowest run; the summary reads only the rate.)
      b->ComputeStatistics("best", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
      });
    }
  }
}

// A target: KVA's ratio to a peer or a limit, on one page (null: the case
// routines, or every page on its own texts with `every_page`), at the levels
// from `min_level` on (0 x86-64, 1 x86-64-v2, 2 x86-64-v3).
struct Target {
  const char* op;
  const char* module;
  Text text;
  const char* peer;
  double ratio;
  int min_level = 0;
};

int level_index() {
  const std::string l = isa();
  return l == "x86-64-v3" ? 2 : l == "x86-64-v2" ? 1 : 0;
}

const Target kTargets[] = {
    {"ToUni", "CPWEST", Text::English, "ICU", 2.0},
    {"ToUni", "CPWEST", Text::English, "iconv", 6.0},
    {"ToUni", "CPWEST", Text::TypographicEnglish, "ICU", 3.0},
    {"ToUni", "CPWEST", Text::TypographicEnglish, "widen", 0.25},
    {"ToUni", "CPWEST", Text::FrenchGerman, "ICU", 4.0},
    {"ToByte", "CPWEST", Text::English, "ICU", 6.0},
    {"ToByte", "CPWEST", Text::TypographicEnglish, "ICU", 6.5},
    {"ToByte", "CPWEST", Text::FrenchGerman, "ICU", 10.0},
    {"ToUni", "CPWEST", Text::TypographicEnglish, "widen", 0.6, 2},
    {"ToByte", "CPWEST", Text::TypographicEnglish, "narrow", 0.35, 2},
    {"ToLower", nullptr, Text::Mixed, "memcpy", 0.22},
    {"ToUpper", nullptr, Text::Mixed, "memcpy", 0.22},
    {"ToLower", nullptr, Text::Mixed, "u_strTo", 8.0},
    {"ToUpper", nullptr, Text::Mixed, "u_strTo", 8.0},
    {"ToLower", nullptr, Text::GreekCyrillic, "u_strTo", 8.0},
    {"ToUpper", nullptr, Text::GreekCyrillic, "u_strTo", 8.0},
    {"ToLower", nullptr, Text::Mixed, "u_to", 5.0},
    {"ToUpper", nullptr, Text::Mixed, "u_to", 5.0},
};

// Every family page at least 2x ICU on its own language's text, both ways.
constexpr double kEveryPageIcu = 2.0;

// Keeps units per second of every run: the best repetition when
// repetitions give aggregates, else the last plain run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: the figures are often kept in a file.
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "best") best_[name] = it->second.value;
      } else {
        last_[name] = it->second.value;
      }
    }
  }

  double rate(const std::string& name) const {
    if (auto it = best_.find(name); it != best_.end()) return it->second;
    if (auto it = last_.find(name); it != last_.end()) return it->second;
    return 0;
  }

  void print_summary() const {
    std::printf("\nSummary (KVA_ISA=%s): million units per second (%s), KVA's ratio to each in brackets\n", isa(),
                best_.empty() ? "single runs" : "the best of the repetitions");
    for (const Row& row : rows()) {
      const std::string base = row.base();
      const double kva = rate(base + "KVA");
      if (kva == 0 && rate(base + row.impls[1]) == 0) continue;
      std::printf("%-8s %-7s %-13s", row.op.c_str(), row.page ? row.page->module : "",
                  std::string(kvabench::text_name(row.text)).c_str());
      for (const std::string& impl : row.impls) {
        const double v = rate(base + impl);
        if (v == 0) {
          std::printf("  %s -", impl.c_str());
        } else if (impl == "KVA" || kva == 0) {
          std::printf("  %s %.0f", impl.c_str(), v / 1e6);
        } else {
          std::printf("  %s %.0f (%.2fx)", impl.c_str(), v / 1e6, kva / v);
        }
      }
      std::printf("\n");
    }
    std::printf("\nTargets at %s (KVA / peer or limit):\n", isa());
    for (const Target& g : kTargets) {
      if (g.min_level > level_index()) continue;
      const ListedPage* page = g.module ? find_page(g.module) : nullptr;
      if (g.module && (page == nullptr || std::find(g_pages.begin(), g_pages.end(), page) == g_pages.end())) continue;
      const Row row{g.op, page, g.text, {}};
      report(row, g.peer, g.ratio);
    }
    for (const Row& row : rows()) {
      if (row.page == nullptr || row.page->page->number == 1252) continue;
      report(row, "ICU", kEveryPageIcu);
    }
  }

 private:
  void report(const Row& row, const char* peer, double want) const {
    const std::string base = row.base();
    const double kva = rate(base + "KVA"), other = rate(base + peer);
    const std::string what = row.op + " " + (row.page ? std::string(row.page->module) + " " : "") +
                             std::string(kvabench::text_name(row.text));
    if (kva == 0 || other == 0) {
      std::printf("  %-34s vs %-8s >= %.2fx: not measured\n", what.c_str(), peer, want);
      return;
    }
    const double r = kva / other;
    std::printf("  %-34s vs %-8s >= %.2fx: %.2fx %s\n", what.c_str(), peer, want, r, r >= want ? "met" : "MISSED");
  }

  std::map<std::string, double> best_, last_;
};

// The share of a page's bytes outside ASCII, and of its 16-byte strides
// that hold one: what the kernels' branches see.
void print_text(const ListedPage* p, Text t) {
  const std::string& b = page_bytes(p, t);
  if (b.empty()) return;
  std::size_t high = 0, strides = 0;
  for (std::size_t i = 0; i < b.size(); i += 16) {
    std::size_t here = 0;
    for (std::size_t k = i; k < i + 16 && k < b.size(); ++k) here += static_cast<unsigned char>(b[k]) >= 0x80;
    high += here;
    strides += here != 0;
  }
  std::printf("text %-13s on %s: %5.2f%% of bytes outside ASCII, in %5.2f%% of 16-byte strides\n",
              std::string(kvabench::text_name(t)).c_str(), p->module, 100.0 * high / b.size(),
              100.0 * strides / ((b.size() + 15) / 16));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const ListedPage& p : kva::single::kPages) g_pages.push_back(&p);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--plugin-dir=", 0) == 0) {
      g_plugin_dir = a.substr(13);
    } else if (a.rfind("--page=", 0) == 0) {
      const std::string name = a.substr(7);
      const ListedPage* p = find_page(name);
      if (p == nullptr) {
        std::fprintf(stderr, "kva_bench: --page=%s: not a code page module of this build\n", name.c_str());
        return 1;
      }
      g_pages = {p};
    } else {
      std::fprintf(stderr, "kva_bench: %s: unknown option\n", argv[i]);
      return 1;
    }
  }
  // towlower and towupper map nothing beyond ASCII in the C locale.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
  for (const ListedPage* p : g_pages) {
    if (icu_page(p) == nullptr) {
      std::fprintf(stderr, "kva_bench: %s: ICU has no such converter\n", icu_name(p).c_str());
      return 1;
    }
    const Plugin& plugin = code_page(p);
    if (!plugin.error.empty()) std::fprintf(stderr, "kva_bench: %s: %s\n", plugin.path.c_str(), plugin.error.c_str());
  }
  for (const Plugin* p : {&caselo(), &casehi()}) {
    if (!p->error.empty()) std::fprintf(stderr, "kva_bench: %s: %s\n", p->path.c_str(), p->error.c_str());
  }
  std::printf("KVA_ISA=%s\n", isa());
  for (Text t : kvabench::kAllTexts) {
    std::printf("text %-13s %zu units, %zu outside ASCII\n", std::string(kvabench::text_name(t)).c_str(),
                kvabench::kTextUnits, kvabench::non_ascii_units(t));
  }
  for (const ListedPage* p : g_pages)
    for (Text t : texts_of(p)) print_text(p, t);
  register_all();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
