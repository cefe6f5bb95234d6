// single_props.cpp - writes a code page's FastProps ([single-plain] in
// single_fast.hpp) from its linked tables, at build time:
//
//   single_props OUT.cpp
//
// For each direction it finds the runs of plain values among 1..255 (toUni[b]
// == b; lookup_byte(u) == u) and keeps the two longest, so that the fast
// paths never hold a fact about one code page that its tables do not give.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "single_fast.hpp"

namespace {

using kva::single::PlainRange;

template <class Plain> void longest_runs(Plain plain, PlainRange (&out)[2]) {
  std::vector<PlainRange> runs;
  for (unsigned v = 1; v <= 255; ++v) {
    if (!plain(v)) continue;
    if (!runs.empty() && runs.back().last + 1u == v) {
      runs.back().last = static_cast<uint8_t>(v);
    } else {
      runs.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
    }
  }
  out[0] = out[1] = PlainRange{1, 0};  // empty
  for (const PlainRange &r : runs) {
    const unsigned len = r.last - r.first + 1u;
    auto length = [](PlainRange x) { return x.first > x.last ? 0u : x.last - x.first + 1u; };
    if (len > length(out[0])) {
      out[1] = out[0];
      out[0] = r;
    } else if (len > length(out[1])) {
      out[1] = r;
    }
  }
  if (out[1].first <= out[1].last && out[1].first < out[0].first) {
    const PlainRange t = out[0];
    out[0] = out[1];
    out[1] = t;
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "single_props: usage: single_props OUT.cpp\n");
    return 1;
  }
  const kva::single::Tables &t = kva::single::linked_tables;
  PlainRange uni[2], byte[2];
  longest_runs([&](unsigned b) { return kva::single::lookup_unit(t, static_cast<uint8_t>(b)) == b; }, uni);
  longest_runs([&](unsigned u) { return kva::single::lookup_byte(t, static_cast<unicode>(u)) == u; }, byte);

  std::FILE *f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Generated at build time by single_props.cpp from the linked code page's tables; "
               "do not edit.\n"
               "#include \"single_fast.hpp\"\n\n"
               "namespace kva::single {\n\n"
               "// {to_uni}, {to_byte}: the two longest runs of plain values in each direction.\n"
               "const FastProps fast_props = {{{0x%02X, 0x%02X}, {0x%02X, 0x%02X}}, "
               "{{0x%02X, 0x%02X}, {0x%02X, 0x%02X}}};\n\n"
               "} // namespace kva::single\n",
               uni[0].first, uni[0].last, uni[1].first, uni[1].last, byte[0].first, byte[0].last,
               byte[1].first, byte[1].last);
  if (std::ferror(f) != 0) {
    std::fprintf(stderr, "single_props: %s: write failed: %s\n", argv[1], std::strerror(errno));
    std::fclose(f);
    return 1;
  }
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "single_props: %s: close failed: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
