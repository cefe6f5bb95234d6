// The built CASELO.so and CASEHI.so, loaded with dlopen from the build tree
// and filled into a CONVERT record by their own info entries, as a host
// reaches them. Also the two maps read back through the loaded routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hex.hpp"
#include "kva.h"

namespace kva_case_test {

using kva::test::hex_unit;
using kva::test::hex_units;

struct CasePlugin {
  const char *name;       // "CASELO"
  std::string path;       // the built module
  const char *info_name;  // its info export, "KVAGETINFO_MON"
  void *handle = nullptr;
  INFOFN info = nullptr;
  AUXFN aux = nullptr;    // the KVAAUX export
  BASEFN map = nullptr;   // func1 as the info entry fills it
};

// Loaded once per process and never unloaded (tests/support/module.hpp); a
// load failure throws with the path and dlerror().
const CasePlugin &caselo();
const CasePlugin &casehi();

// Every unit 0..0xFFFF mapped one by one through the plug-in's func1; unit 0,
// the terminator, cannot pass the routine and is reported as itself.
using UnitMap = std::array<unicode, 0x10000>;
const UnitMap &loaded_map(const CasePlugin &p);

struct MapResult {
  int16_t status;
  uint16_t used;
  uint16_t emitted;
  std::vector<unicode> out;  // the first `emitted` output units
};

// One call of p.map on input (which must hold its own terminator, if any),
// into a fresh buffer of `size` units.
MapResult map_once(const CasePlugin &p, const std::vector<unicode> &input, int16_t inmax,
                   uint16_t size);

}  // namespace kva_case_test
