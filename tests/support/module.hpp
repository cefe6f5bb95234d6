// module.hpp - a plug-in of the build tree loaded with dlopen as a host loads
// it: its info entry called on a record of zeros, the record's entries and
// the module's exports at hand. Loaded once per process and never unloaded.
#ifndef KVA_TESTS_MODULE_HPP
#define KVA_TESTS_MODULE_HPP

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kva.h"

#ifndef KVA_PLUGIN_BUILD_DIR
#error "KVA_PLUGIN_BUILD_DIR: the build tree's plug-in folder (lib/kva)"
#endif

namespace kva::test {

struct Module {
  std::string name;      // "CPWEST"
  std::string path;      // the built NAME.so
  std::string info_name; // its info export, "KVAGETINFO_1252"
  void *handle = nullptr;
  INFOFN info = nullptr;
  AUXFN aux = nullptr;   // the KVAAUX export
  CONVERT record{};      // as the info entry filled it from zeros
  // The export of that name, or null.
  void *symbol(const char *export_name) const { return dlsym(handle, export_name); }
};

inline std::string module_path(const std::string &name) {
  return std::string(KVA_PLUGIN_BUILD_DIR) + "/" + name + ".so";
}

// The module NAME.so of the build tree with its info entry info_name; a
// failure to load or to fill the record throws with the path and the reason.
inline const Module &module(const std::string &name, const std::string &info_name) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Module>> loaded;
  std::lock_guard<std::mutex> guard(lock);
  auto &m = loaded[name];
  if (m) return *m;
  auto p = std::make_unique<Module>();
  p->name = name;
  p->path = module_path(name);
  p->info_name = info_name;
  p->handle = dlopen(p->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p->handle) throw std::runtime_error(p->path + ": " + dlerror());
  p->info = reinterpret_cast<INFOFN>(dlsym(p->handle, info_name.c_str()));
  p->aux = reinterpret_cast<AUXFN>(dlsym(p->handle, "KVAAUX"));
  if (!p->info || !p->aux) throw std::runtime_error(p->path + ": " + info_name + " or KVAAUX is missing");
  std::memset(&p->record, 0, sizeof p->record);
  if (p->info(1, &p->record) != 0 || !p->record.func1)
    throw std::runtime_error(p->path + ": " + info_name + ": filled no func1");
  m = std::move(p);
  return *m;
}

// A code page module: its info entry is KVAGETINFO_<number>.
inline const Module &code_page_module(const std::string &name, unsigned number) {
  return module(name, "KVAGETINFO_" + std::to_string(number));
}

} // namespace kva::test

#endif
