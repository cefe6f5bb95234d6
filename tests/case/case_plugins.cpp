/*
 * Loads each case plug-in on first use and runs its mapping routine for the tests. The accessors
 * keep one static record per plug-in, and loaded_map caches by that record's address, so a copied
 * record would get a map of its own. Both mapping helpers throw when the routine's results break
 * their checks.
 */
#include "case_plugins.hpp"

#include "module.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kva_case_test {
namespace {

CasePlugin load(const char *name, const char *info_name) {
  const kva::test::Module &m = kva::test::module(name, info_name);
  CasePlugin p{name, m.path, info_name};
  p.handle = m.handle;
  p.info = m.info;
  p.aux = m.aux;
  p.map = m.record.func1;
  return p;
}

}  // namespace

const CasePlugin &caselo() {
  static const CasePlugin p = load("CASELO", "KVAGETINFO_MON");
  return p;
}

const CasePlugin &casehi() {
  static const CasePlugin p = load("CASEHI", "KVAGETINFO_UPR");
  return p;
}

const UnitMap &loaded_map(const CasePlugin &p) {
  static std::mutex lock;
  static std::map<const CasePlugin *, std::unique_ptr<UnitMap>> maps;
  // Held while the map is filled, so a concurrent first caller waits for it.
  std::lock_guard<std::mutex> guard(lock);
  auto &m = maps[&p];
  if (!m) {
    m = std::make_unique<UnitMap>();
    (*m)[0] = 0;
    for (unsigned c = 1; c < 0x10000; ++c) {
      unicode in[2] = {static_cast<unicode>(c), 0};
      unicode out[2] = {0xDEAD, 0xDEAD};
      uint16_t used = 0, emitted = 0, bad = 0;
      // With inmax 1 the routine stops before the terminator, hence the input-limit status
      // expected below; out[1] must keep its 0xDEAD.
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
  // The extra unit keeps data() usable at size 0; 1u makes size 65535 give 65536.
  std::vector<unicode> out(size + 1u, 0xDEAD);
  MapResult r{};
  uint16_t bad = 0xBEEF;
  r.status = p.map(input.data(), out.data(), inmax, size, &r.used, &r.emitted, &bad);
  if (bad != 0xBEEF) throw std::runtime_error(std::string(p.name) + ": badSize was written");
  out.resize(r.emitted);
  r.out = out;
  return r;
}

}  // namespace kva_case_test
