// foreign.cpp - FOREIGN, an ordinary shared object: it needs the C library
// (DT_NEEDED), has a constructor and no KVAGETINFO_* export. Its constructor
// says so, on standard error and in the environment, were it ever run.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void announce() {
  setenv("KVA_FOREIGN_CONSTRUCTOR_RAN", "1", 1);
  std::fputs("FOREIGN: constructor ran\n", stderr);
}

} // namespace

extern "C" int foreign_entry(int x) { return x + 1; }
