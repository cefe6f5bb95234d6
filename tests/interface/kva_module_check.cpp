// kva_module_check MODULE.so MODULE.def [--marker TEXT]...
//
// Checks a built plug-in against its Win16 module-definition file, with the
// binutils on the machine and the dynamic loader:
//   - the defined dynamic symbols are exactly the .def's export names, all
//     functions, and no source name (KVAToUni ...) is exported;
//   - no undefined dynamic symbol, no NEEDED entry, no init or fini routine
//     (DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY, and
//     no such section), no text relocation;
//   - the read-only section .kva_module holds "MODULE=<LIBRARY>",
//     "DESCRIPTION=<description>" and every --marker TEXT;
//   - dlopen loads it with RTLD_NOW and dlsym finds every export.
// Prints one line per fault and exits 1, else one "ok" line and exits 0.
//
// Use from CMake (the target is defined in tests/interface):
//   add_test(NAME case.caselo.module
//            COMMAND kva_module_check $<TARGET_FILE:caselo_module>
//                    ${CMAKE_CURRENT_SOURCE_DIR}/../../plugins/caselo/CASELO.def)
// The .def is parsed here on its own, not by cmake/KvaDef.cmake, so that the
// two readings check each other.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef KVA_READELF
#define KVA_READELF "readelf"
#endif
#ifndef KVA_NM
#define KVA_NM "nm"
#endif

namespace {

struct ModuleDef {
  std::string library;
  std::string description;
  std::vector<std::string> exports;
  std::vector<std::string> sources;
};

int g_faults = 0;
std::string g_module;

void fault(const std::string &what) {
  std::fprintf(stderr, "kva_module_check: %s: %s\n", g_module.c_str(), what.c_str());
  ++g_faults;
}

std::string trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool read_def(const std::string &path, ModuleDef &def) {
  std::ifstream in(path);
  if (!in) {
    std::perror(path.c_str());
    return false;
  }
  std::string line;
  bool in_exports = false;
  while (std::getline(in, line)) {
    line = trim(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "LIBRARY") {
      words >> def.library;
      in_exports = false;
    } else if (first == "DESCRIPTION") {
      const auto open = line.find('\'');
      const auto close = line.rfind('\'');
      if (open == std::string::npos || close == open) {
        fault(path + ": DESCRIPTION without 'text'");
        return false;
      }
      def.description = line.substr(open + 1, close - open - 1);
      in_exports = false;
    } else if (first == "EXPORTS") {
      in_exports = true;
    } else if (in_exports && line.find('@') != std::string::npos) {
      // NAME = Source @n [RESIDENTNAME]
      std::string name = first, eq, source;
      words >> eq >> source;
      if (eq != "=") source = name;
      def.exports.push_back(name);
      def.sources.push_back(source);
    } else {
      in_exports = false;
    }
  }
  if (def.library.empty() || def.description.empty() || def.exports.empty()) {
    fault(path + ": want LIBRARY, DESCRIPTION and EXPORTS");
    return false;
  }
  return true;
}

std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The lines that a command writes on standard output.
bool run(const std::string &command, std::vector<std::string> &lines) {
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    fault(command + ": cannot run");
    return false;
  }
  lines.clear();
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  const int rc = pclose(p);
  if (rc != 0) {
    std::string text = command + ": failed";
    for (const auto &l : lines) text += "; " + l;
    fault(text);
    return false;
  }
  return true;
}

std::string join(const std::set<std::string> &names) {
  std::string s;
  for (const auto &n : names) s += (s.empty() ? "" : " ") + n;
  return s.empty() ? "(none)" : s;
}

void check_symbols(const std::string &module, const ModuleDef &def) {
  std::vector<std::string> lines;
  if (run(std::string(KVA_NM) + " -D --defined-only --format=posix " + shell_quote(module), lines)) {
    std::set<std::string> got;
    for (const auto &l : lines) {
      std::istringstream w(l);
      std::string name, type;
      w >> name >> type;
      got.insert(name);
      if (type != "T") fault("export " + name + ": type " + type + ", want T (a function)");
    }
    const std::set<std::string> want(def.exports.begin(), def.exports.end());
    if (got != want) fault("exports " + join(got) + ", want " + join(want));
  }
  if (run(std::string(KVA_NM) + " -D --undefined-only --format=posix " + shell_quote(module), lines)) {
    for (const auto &l : lines) fault("undefined dynamic symbol: " + l);
  }
}

void check_dynamic(const std::string &module) {
  std::vector<std::string> lines;
  if (!run(std::string(KVA_READELF) + " -d -W " + shell_quote(module), lines)) return;
  static const char *const banned[] = {"(NEEDED)",     "(INIT)",          "(FINI)",
                                       "(INIT_ARRAY)", "(FINI_ARRAY)",    "(PREINIT_ARRAY)",
                                       "(TEXTREL)",    "(INIT_ARRAYSZ)",  "(FINI_ARRAYSZ)"};
  for (const auto &l : lines)
    for (const char *tag : banned)
      if (l.find(tag) != std::string::npos) fault("dynamic entry " + trim(l));
}

void check_sections(const std::string &module, const ModuleDef &def,
                    const std::vector<std::string> &markers) {
  std::vector<std::string> lines;
  if (!run(std::string(KVA_READELF) + " -S -W " + shell_quote(module), lines)) return;
  static const std::set<std::string> banned = {".init", ".fini", ".init_array", ".fini_array",
                                               ".preinit_array", ".ctors", ".dtors"};
  bool found = false;
  for (const auto &l : lines) {
    // "  [ 8] .kva_module  PROGBITS  addr off size es Flg Lk Inf Al"
    const auto close = l.find(']');
    if (l.find('[') == std::string::npos || close == std::string::npos) continue;
    std::istringstream w(l.substr(close + 1));
    std::string name, type, addr, off, size, es, flags;
    w >> name >> type >> addr >> off >> size >> es >> flags;
    if (banned.count(name)) fault("section " + name + ": an init or fini routine");
    if (name == ".kva_module") {
      found = true;
      if (flags.find('A') == std::string::npos || flags.find('W') != std::string::npos)
        fault("section .kva_module: flags " + flags + ", want allocated and read-only");
    }
  }
  if (!found) {
    fault("no section .kva_module");
    return;
  }
  if (!run(std::string(KVA_READELF) + " -p .kva_module " + shell_quote(module), lines)) return;
  std::set<std::string> strings;
  for (const auto &l : lines) {
    // "  [     0]  MODULE=CPWEST" (binutils; llvm-readelf: "[     0] MODULE=CPWEST")
    const auto open = l.find_first_not_of(' ');
    const auto close = l.find(']');
    if (open == std::string::npos || l[open] != '[' || close == std::string::npos) continue;
    const auto text = l.find_first_not_of(' ', close + 1);
    if (text != std::string::npos) strings.insert(l.substr(text));
  }
  std::vector<std::string> want = {"MODULE=" + def.library, "DESCRIPTION=" + def.description};
  want.insert(want.end(), markers.begin(), markers.end());
  for (const auto &s : want)
    if (!strings.count(s)) fault("section .kva_module lacks \"" + s + "\"");
}

void check_loader(const std::string &module, const ModuleDef &def) {
  // A path without a slash would be searched for; this one is loaded as given.
  const std::string path = module.find('/') == std::string::npos ? "./" + module : module;
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fault(std::string("dlopen: ") + dlerror());
    return;
  }
  for (const auto &name : def.exports)
    if (!dlsym(h, name.c_str())) fault("dlsym " + name + ": " + dlerror());
  for (const auto &source : def.sources)
    if (std::find(def.exports.begin(), def.exports.end(), source) == def.exports.end() &&
        dlsym(h, source.c_str()))
      fault("source name " + source + " is exported too");
  if (dlclose(h) != 0) fault(std::string("dlclose: ") + dlerror());
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kva_module_check MODULE.so MODULE.def [--marker TEXT]...\n");
    return 2;
  }
  g_module = argv[1];
  std::vector<std::string> markers;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--marker" && i + 1 < argc) {
      markers.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "kva_module_check: %s: unknown argument\n", argv[i]);
      return 2;
    }
  }
  ModuleDef def;
  if (!read_def(argv[2], def)) return 1;
  check_symbols(g_module, def);
  check_dynamic(g_module);
  check_sections(g_module, def, markers);
  check_loader(g_module, def);
  if (g_faults != 0) return 1;
  std::printf("kva_module_check: %s: ok, %zu exports, module %s\n", g_module.c_str(),
              def.exports.size(), def.library.c_str());
  return 0;
}
