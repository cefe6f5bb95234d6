// host_support.hpp - what the host suites share: files, a scratch folder,
// hex listings, and copies of a built module with a byte patched.
#ifndef KVA_HOST_SUPPORT_HPP
#define KVA_HOST_SUPPORT_HPP

#include <elf.h>
#include <link.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kva_host_test {

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

inline std::string hex(std::string_view s) {
  std::string out;
  char buf[8];
  for (char c : s) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", unsigned{static_cast<unsigned char>(c)});
    out += buf;
  }
  return "[" + out + "]";
}

inline std::string hex(std::u16string_view s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned{u});
    out += buf;
  }
  return "[" + out + "]";
}

// A folder of its own under /tmp, removed with what it holds.
class Scratch {
public:
  Scratch() {
    char tmpl[] = "/tmp/kva-host-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
  std::string dir_;
};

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

#endif // KVA_HOST_SUPPORT_HPP
