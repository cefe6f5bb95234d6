// Which levels this processor runs (levels.hpp). The tests may ask the
// processor; the modules never do.
#include <algorithm>

#include "levels.hpp"

namespace kvadiff {

#if !defined(KVA_TEST_X86_LEVELS)
// Not an x86 target: the portable level alone is built.
const Level *level_x86_64() { return nullptr; }
const Level *level_x86_64_v2() { return nullptr; }
const Level *level_x86_64_v3() { return nullptr; }
#endif

bool runs(unsigned level) {
#if defined(__x86_64__) || defined(__i386__)
  switch (level) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("sse2");
    case 2:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
    case 3:
      return runs(2) && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
  }
  return false;
#else
  return level == 0;
#endif
}

std::vector<const Level *> runnable_levels() {
  std::vector<const Level *> v;
  for (const Level *l : {level_portable(), level_x86_64(), level_x86_64_v2(), level_x86_64_v3()}) {
    if (l == nullptr || !runs(l->level) || !runs(l->case_level)) continue;
    const bool seen = std::any_of(v.begin(), v.end(), [l](const Level *o) {
      return o->level == l->level && o->case_level == l->case_level;
    });
    if (!seen) v.push_back(l);
  }
  return v;
}

}  // namespace kvadiff
