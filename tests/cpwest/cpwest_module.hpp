// cpwest_module.hpp - CPWEST.so from the build tree, loaded with dlopen, its
// record filled by its own info entry: what every test here goes through.
#ifndef KVA_TESTS_CPWEST_MODULE_HPP
#define KVA_TESTS_CPWEST_MODULE_HPP

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kva.h"

#ifndef KVA_CPWEST_PATH
#error "KVA_CPWEST_PATH: the path of the built CPWEST.so"
#endif

namespace kva::test {

class CpwestModule {
public:
  CpwestModule() {
    handle_ = dlopen(KVA_CPWEST_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    info = reinterpret_cast<INFOFN>(dlsym(handle_, "KVAGETINFO_1252"));
    to_uni = reinterpret_cast<BASEFN>(dlsym(handle_, "KVATOUNI"));
    to_byte = reinterpret_cast<BASEFN>(dlsym(handle_, "KVATOBYTE"));
    aux = reinterpret_cast<AUXFN>(dlsym(handle_, "KVAAUX"));
    if (!info || !to_uni || !to_byte || !aux) error_ = "an export is missing";
  }
  ~CpwestModule() {
    if (handle_) dlclose(handle_);
  }
  CpwestModule(const CpwestModule &) = delete;
  CpwestModule &operator=(const CpwestModule &) = delete;

  const std::string &error() const { return error_; }

  INFOFN info = nullptr;
  BASEFN to_uni = nullptr;
  BASEFN to_byte = nullptr;
  AUXFN aux = nullptr;

private:
  void *handle_ = nullptr;
  std::string error_;
};

// One module for the whole test program.
inline CpwestModule &cpwest() {
  static CpwestModule module;
  return module;
}

inline std::string hex_units(const std::vector<unicode> &v) {
  std::string s;
  char buf[8];
  for (unicode u : v) {
    std::snprintf(buf, sizeof buf, "%s%04X", s.empty() ? "" : " ", u);
    s += buf;
  }
  return "[" + s + "]";
}

inline std::string hex_bytes(const std::vector<uint8_t> &v) {
  std::string s;
  char buf[8];
  for (uint8_t b : v) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
    s += buf;
  }
  return "[" + s + "]";
}

} // namespace kva::test

#endif
