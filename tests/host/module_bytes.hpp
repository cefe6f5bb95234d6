// module_bytes.hpp - a built module read as bytes, for the loader's tests:
// its ELF and program headers, where its segments end, and a copy with an
// entry of its dynamic section replaced.
#ifndef KVA_HOST_MODULE_BYTES_HPP
#define KVA_HOST_MODULE_BYTES_HPP

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kva_host_test {

// The header of a module read from its bytes, for the tests that patch it.
inline ElfW(Ehdr) elf_header(const std::string &so) {
  ElfW(Ehdr) h;
  std::memcpy(&h, so.data(), sizeof h);
  return h;
}

inline ElfW(Phdr) program_header(const std::string &so, std::size_t i) {
  const ElfW(Ehdr) h = elf_header(so);
  ElfW(Phdr) p;
  std::memcpy(&p, so.data() + h.e_phoff + i * sizeof p, sizeof p);
  return p;
}

// Where the last segment's file part ends.
inline std::size_t segments_end(const std::string &so) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < elf_header(so).e_phnum; ++i) {
    const ElfW(Phdr) p = program_header(so, i);
    end = std::max<std::size_t>(end, p.p_offset + p.p_filesz);
  }
  return end;
}

// so with the last entry of its dynamic section before DT_NULL replaced by
// (tag, value). The loader must refuse the copy before it reads anything of
// what the entry points at.
inline std::string with_dynamic_entry(std::string so, int64_t tag, uint64_t value) {
  for (std::size_t i = 0; i < elf_header(so).e_phnum; ++i) {
    const ElfW(Phdr) p = program_header(so, i);
    if (p.p_type != PT_DYNAMIC) continue;
    std::size_t last = p.p_offset;
    for (std::size_t at = p.p_offset; at + sizeof(ElfW(Dyn)) <= p.p_offset + p.p_filesz; at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) d;
      std::memcpy(&d, so.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      last = at;
    }
    ElfW(Dyn) d;
    d.d_tag = static_cast<decltype(d.d_tag)>(tag);
    d.d_un.d_val = static_cast<decltype(d.d_un.d_val)>(value);
    std::memcpy(so.data() + last, &d, sizeof d);
    return so;
  }
  throw std::runtime_error("no PT_DYNAMIC");
}

} // namespace kva_host_test

#endif // KVA_HOST_MODULE_BYTES_HPP
