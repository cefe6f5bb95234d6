// cpwest_module.hpp - CPWEST.so from the build tree, loaded with dlopen
// (module.hpp), its entries as the exports give them: what every test here
// goes through.
#ifndef KVA_TESTS_CPWEST_MODULE_HPP
#define KVA_TESTS_CPWEST_MODULE_HPP

#include <exception>
#include <string>

#include "hex.hpp"
#include "module.hpp"

namespace kva::test {

struct CpwestModule {
  INFOFN info = nullptr;
  BASEFN to_uni = nullptr;
  BASEFN to_byte = nullptr;
  AUXFN aux = nullptr;
  std::string error_;
  const std::string &error() const { return error_; }
};

// One module for the whole test program.
inline const CpwestModule &cpwest() {
  static const CpwestModule module = [] {
    CpwestModule c;
    try {
      const Module &m = code_page_module("CPWEST", 1252);
      c.info = m.info;
      c.to_uni = reinterpret_cast<BASEFN>(m.symbol("KVATOUNI"));
      c.to_byte = reinterpret_cast<BASEFN>(m.symbol("KVATOBYTE"));
      c.aux = m.aux;
      if (!c.to_uni || !c.to_byte) c.error_ = "an export is missing";
    } catch (const std::exception &e) {
      c.error_ = e.what();
    }
    return c;
  }();
  return module;
}

} // namespace kva::test

#endif
