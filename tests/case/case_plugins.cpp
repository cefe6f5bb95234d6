#include "case_plugins.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kva_case_test {
namespace {

CasePlugin load(const char *name, const char *path, const char *info_name) {
  CasePlugin p{name, path, info_name};
  p.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!p.handle) throw std::runtime_error(std::string(path) + ": " + dlerror());
  p.info = reinterpret_cast<INFOFN>(dlsym(p.handle, info_name));
  if (!p.info) throw std::runtime_error(std::string(path) + ": " + info_name + ": " + dlerror());
  p.aux = reinterpret_cast<AUXFN>(dlsym(p.handle, "KVAAUX"));
  if (!p.aux) throw std::runtime_error(std::string(path) + ": KVAAUX: " + dlerror());
  CONVERT rec;
  std::memset(&rec, 0, sizeof rec);
  if (p.info(1, &rec) != 0 || !rec.func1)
    throw std::runtime_error(std::string(path) + ": " + info_name + ": filled no func1");
  p.map = rec.func1;
  return p;
}

}  // namespace

const CasePlugin &caselo() {
  static const CasePlugin p = load("CASELO", KVA_CASELO_PATH, "KVAGETINFO_MON");
  return p;
}

const CasePlugin &casehi() {
  static const CasePlugin p = load("CASEHI", KVA_CASEHI_PATH, "KVAGETINFO_UPR");
  return p;
}

const UnitMap &loaded_map(const CasePlugin &p) {
  static std::mutex lock;
  static std::map<const CasePlugin *, std::unique_ptr<UnitMap>> maps;
  std::lock_guard<std::mutex> guard(lock);
  auto &m = maps[&p];
  if (!m) {
    m = std::make_unique<UnitMap>();
    (*m)[0] = 0;
    for (unsigned c = 1; c < 0x10000; ++c) {
      unicode in[2] = {static_cast<unicode>(c), 0};
      unicode out[2] = {0xDEAD, 0xDEAD};
      uint16_t used = 0, emitted = 0, bad = 0;
      int16_t st = p.map(in, out, 1, 1, &used, &emitted, &bad);
      if (st != KVA_STATUS_INPUT_LIMIT || used != 1 || emitted != 1 || out[1] != 0xDEAD)
        throw std::runtime_error(std::string(p.name) + ": " + hex_unit(c) + " does not map as one unit");
      (*m)[c] = out[0];
    }
  }
  return *m;
}

MapResult map_once(const CasePlugin &p, const std::vector<unicode> &input, int16_t inmax,
                   uint16_t size) {
  std::vector<unicode> out(size + 1u, 0xDEAD);
  MapResult r{};
  uint16_t bad = 0xBEEF;
  r.status = p.map(input.data(), out.data(), inmax, size, &r.used, &r.emitted, &bad);
  if (bad != 0xBEEF) throw std::runtime_error(std::string(p.name) + ": badSize was written");
  out.resize(r.emitted);
  r.out = out;
  return r;
}

std::string hex_unit(unsigned u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", u);
  return buf;
}

std::string hex_units(const std::vector<unicode> &v) {
  std::string s;
  for (unicode u : v) {
    if (!s.empty()) s += ' ';
    s += hex_unit(u);
  }
  return s;
}

}  // namespace kva_case_test
