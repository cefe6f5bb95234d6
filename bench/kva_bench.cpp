// kva_bench: the conversion entries of the built plug-ins beside iconv, ICU
// and the C library, on generated texts of 1 Mi characters each.
//
//   kva_bench [--plugin-dir=DIR] [--page=MODULE] [benchmark options]
//
// The plug-ins are loaded with dlopen, as a host loads them: from DIR
// (MODULE.so, CASELO.so, CASEHI.so) when given, else from the build tree.
// The code page entries run on MODULE, CPWEST unless --page names another
// code page module of the build (CPCYRL, CPGREK ...), on each text that the
// page can encode.
// Their entries are called in chunks of at most 32767 input units, each chunk
// ending with KVA_STATUS_INPUT_LIMIT. The peers get the whole text in one call,
// their best case. After the run a summary gives units per second and the
// ratio of each KVA entry to each peer, with the speed targets.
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

// The code page of the code page benchmarks (--page).
const kva::single::ListedPage* g_page = &kva::single::kPages[0];

#if KVA_BENCH_REFERENCE
int16_t to_uni_reference(const void *in, void *out, int16_t inmax, uint16_t size, uint16_t *used,
                         uint16_t *emitted, uint16_t *bad) {
  return kva::single::to_uni_reference(g_page->page->tables, in, out, inmax, size, used, emitted, bad);
}
int16_t to_byte_reference(const void *in, void *out, int16_t inmax, uint16_t size, uint16_t *used,
                          uint16_t *emitted, uint16_t *bad) {
  return kva::single::to_byte_reference(g_page->page->tables, in, out, inmax, size, used, emitted, bad);
}
#endif

std::string page_number() { return std::to_string(g_page->page->number); }

}  // namespace

namespace {

using kvabench::Text;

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

const Plugin& code_page() {
  static const std::string file = std::string(g_page->module) + ".so";
  static const Plugin p = load_plugin(plugin_path(file.c_str(), (KVA_BENCH_PLUGIN_DIR "/" + file).c_str()),
                                      "KVAGETINFO_" + page_number());
  return p;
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

std::string icu_name() { return "windows-" + page_number(); }
std::string iconv_name() { return "CP" + page_number(); }

UConverter* icu_page() {
  static UConverter* cnv = [] {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(icu_name().c_str(), &err);
    return U_SUCCESS(err) ? c : nullptr;
  }();
  return cnv;
}

// The text in the page's bytes, encoded by ICU without fallbacks or
// substitutes; empty when the page cannot encode all of it.
const std::string& page_bytes(Text t) {
  static std::map<Text, std::string> cache;
  auto it = cache.find(t);
  if (it != cache.end()) return it->second;
  std::string& s = cache[t];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(icu_name().c_str(), &err);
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
const std::u16string& expected_units(Text t) {
  static std::map<Text, std::u16string> cache;
  auto& s = cache[t];
  if (s.empty()) {
    s.resize(N + 1);
    UErrorCode err = U_ZERO_ERROR;
    const std::string& in = page_bytes(t);
    ucnv_toUChars(icu_page(), s.data(), static_cast<int32_t>(s.size()), in.data(), static_cast<int32_t>(N), &err);
    s.resize(N);
  }
  return s;
}

bool same_units(const char16_t* out, Text t) {
  return std::memcmp(out, expected_units(t).data(), N * 2) == 0;
}
bool same_bytes(const char* out, Text t) { return std::memcmp(out, page_bytes(t).data(), N) == 0; }

void to_uni(benchmark::State& state, Text t, const std::string& impl) {
  const std::string& in = page_bytes(t);
  char16_t* out = units_out().data();
  if (impl == "KVA") {
    if (!code_page().error.empty())
      return state.SkipWithError((std::string(g_page->module) + ": " + code_page().error).c_str());
    BASEFN fn = code_page().record.func1;
    run(state, N, [&] { return host_convert(fn, in.data(), out, N); }, [&] { return same_units(out, t); });
#if KVA_BENCH_REFERENCE
  } else if (impl == "reference") {
    run(state, N, [&] { return host_convert(to_uni_reference, in.data(), out, N); },
        [&] { return same_units(out, t); });
#endif
  } else if (impl == "iconv") {
    Iconv cv("UCS-2LE", iconv_name().c_str());
    run(
        state, N, [&] { return iconv_convert(cv.cd, in.data(), N, out, 2 * N); }, [&] { return same_units(out, t); });
  } else if (impl == "ICU") {
    run(state, N, [&] {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(icu_page(), out, static_cast<int32_t>(N + 1), in.data(), static_cast<int32_t>(N), &err);
      return U_SUCCESS(err) && n == static_cast<int32_t>(N);
    }, [&] { return same_units(out, t); });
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

void to_byte(benchmark::State& state, Text t, const std::string& impl) {
  const char16_t* in = kvabench::text_units(t).data();
  char* out = bytes_out().data();
  if (impl == "KVA") {
    if (!code_page().error.empty())
      return state.SkipWithError((std::string(g_page->module) + ": " + code_page().error).c_str());
    BASEFN fn = code_page().record.func2;
    run(state, 2 * N, [&] { return host_convert(fn, in, out, N); }, [&] { return same_bytes(out, t); });
#if KVA_BENCH_REFERENCE
  } else if (impl == "reference") {
    run(state, 2 * N, [&] { return host_convert(to_byte_reference, in, out, N); },
        [&] { return same_bytes(out, t); });
#endif
  } else if (impl == "iconv") {
    Iconv cv(iconv_name().c_str(), "UCS-2LE");
    run(
        state, 2 * N, [&] { return iconv_convert(cv.cd, in, 2 * N, out, N); }, [&] { return same_bytes(out, t); });
  } else if (impl == "ICU") {
    run(state, 2 * N, [&] {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_fromUChars(icu_page(), out, static_cast<int32_t>(N + 1), in, static_cast<int32_t>(N), &err);
      return U_SUCCESS(err) && n == static_cast<int32_t>(N);
    }, [&] { return same_bytes(out, t); });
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

struct Op {
  const char* name;
  std::vector<Text> texts;
  std::vector<std::string> impls;  // KVA first, then its peers and limits
};

const std::vector<Op>& ops() {
  static const std::vector<Op> kOps = {
      {"ToUni", {Text::English, Text::FrenchGerman, Text::Greek, Text::Cyrillic},
       {"KVA", "ICU", "iconv", "reference", "widen", "memcpy"}},
      {"ToByte", {Text::English, Text::FrenchGerman, Text::Greek, Text::Cyrillic},
       {"KVA", "ICU", "iconv", "reference", "narrow", "memcpy"}},
      {"ToLower", {Text::English, Text::FrenchGerman, Text::Mixed}, {"KVA", "u_strTo", "u_to", "towcase", "reference", "memcpy"}},
      {"ToUpper", {Text::English, Text::FrenchGerman, Text::Mixed}, {"KVA", "u_strTo", "u_to", "towcase", "reference", "memcpy"}},
  };
  return kOps;
}

void register_all() {
  for (const Op& op : ops()) {
    const bool code_page_op = std::string(op.name) == "ToUni" || std::string(op.name) == "ToByte";
    for (Text t : op.texts) {
      if (code_page_op && page_bytes(t).empty()) continue;
      for (const std::string& impl : op.impls) {
        if (impl == "reference" && !KVA_BENCH_REFERENCE) continue;
        std::string name = std::string(op.name) + "/" + std::string(kvabench::text_name(t)) + "/" + impl;
        std::string opname = op.name;
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [opname, t, impl](benchmark::State& s) {
          if (opname == "ToUni") to_uni(s, t, impl);
          else if (opname == "ToByte") to_byte(s, t, impl);
          else to_case(s, t, impl, opname == "ToLower");
        });
        b->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

struct Target {
  const char* op;
  Text text;
  const char* peer;
  double ratio;
};

const Target kTargets[] = {
    {"ToUni", Text::English, "ICU", 2.0},         {"ToUni", Text::English, "iconv", 6.0},
    {"ToUni", Text::FrenchGerman, "ICU", 1.2},    {"ToByte", Text::English, "ICU", 6.0},
    {"ToByte", Text::FrenchGerman, "ICU", 4.0},   {"ToLower", Text::Mixed, "u_strTo", 8.0},
    {"ToLower", Text::Mixed, "u_to", 5.0},        {"ToUpper", Text::Mixed, "u_strTo", 8.0},
    {"ToUpper", Text::Mixed, "u_to", 5.0},
};

// Keeps units per second of every run: the median when repetitions give
// aggregates, else the last plain run.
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
        if (r.aggregate_name == "median") median_[name] = it->second.value;
      } else {
        last_[name] = it->second.value;
      }
    }
  }

  double rate(const std::string& name) const {
    if (auto it = median_.find(name); it != median_.end()) return it->second;
    if (auto it = last_.find(name); it != last_.end()) return it->second;
    return 0;
  }

  void print_summary() const {
    std::printf("\nSummary: million units per second (%s), KVA's ratio to each in brackets\n",
                median_.empty() ? "single runs" : "medians of the repetitions");
    for (const Op& op : ops()) {
      for (Text t : op.texts) {
        std::string base = std::string(op.name) + "/" + std::string(kvabench::text_name(t)) + "/";
        double kva = rate(base + "KVA");
        if (kva == 0 && rate(base + op.impls[1]) == 0) continue;
        std::printf("%-8s %-13s", op.name, std::string(kvabench::text_name(t)).c_str());
        for (const std::string& impl : op.impls) {
          double v = rate(base + impl);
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
    }
    if (g_page->page->number != 1252) return;  // the targets are CPWEST's
    std::printf("\nTargets (KVA / peer):\n");
    for (const Target& g : kTargets) {
      std::string base = std::string(g.op) + "/" + std::string(kvabench::text_name(g.text)) + "/";
      double kva = rate(base + "KVA"), peer = rate(base + g.peer);
      if (kva == 0 || peer == 0) {
        std::printf("  %-8s %-13s vs %-8s >= %.1fx: not measured\n", g.op,
                    std::string(kvabench::text_name(g.text)).c_str(), g.peer, g.ratio);
        continue;
      }
      double r = kva / peer;
      std::printf("  %-8s %-13s vs %-8s >= %.1fx: %.2fx %s\n", g.op, std::string(kvabench::text_name(g.text)).c_str(),
                  g.peer, g.ratio, r, r >= g.ratio ? "met" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> median_, last_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--plugin-dir=", 0) == 0) {
      g_plugin_dir = a.substr(13);
    } else if (a.rfind("--page=", 0) == 0) {
      const std::string name = a.substr(7);
      g_page = nullptr;
      for (const kva::single::ListedPage& p : kva::single::kPages)
        if (name == p.module) g_page = &p;
      if (g_page == nullptr) {
        std::fprintf(stderr, "kva_bench: --page=%s: not a code page module of this build\n", name.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr, "kva_bench: %s: unknown option\n", argv[i]);
      return 1;
    }
  }
  // towlower and towupper map nothing beyond ASCII in the C locale.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
  if (icu_page() == nullptr) {
    std::fprintf(stderr, "kva_bench: %s: ICU has no such converter\n", icu_name().c_str());
    return 1;
  }
  for (const Plugin* p : {&code_page(), &caselo(), &casehi()}) {
    if (!p->error.empty()) std::fprintf(stderr, "kva_bench: %s: %s\n", p->path.c_str(), p->error.c_str());
  }
  std::printf("code page %s of %s\n", page_number().c_str(), g_page->module);
  for (Text t : {Text::English, Text::FrenchGerman, Text::Greek, Text::Cyrillic, Text::Mixed}) {
    std::printf("text %-13s %zu units, %zu outside ASCII%s\n", std::string(kvabench::text_name(t)).c_str(),
                kvabench::kTextUnits, kvabench::non_ascii_units(t),
                page_bytes(t).empty() ? "" : (", in code page " + page_number()).c_str());
  }
  register_all();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
