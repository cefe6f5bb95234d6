// plugin.cpp - loading a plug-in: the file examined, then dlopen, the info
// entry, the record.
//
// The loader maps a file's segments as its program headers say; a segment
// that reaches past the end of the file faults (SIGBUS) on first touch, a
// FIFO blocks the open, and an object's constructors run before dlopen
// returns. So the file is examined first, with bounded reads of its own
// descriptor: a regular file, an ELF shared object of this host's class,
// byte order and machine, every segment inside the file, and a dynamic
// section without the entries that a KVA plug-in never has (it imports
// nothing and has no initialisation or termination routine). Only then does
// dlopen see it.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "kva/host.hpp"

namespace kva {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__i386__)
constexpr uint16_t kHostMachine = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t kHostMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kHostMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kHostMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kHostMachine = EM_S390;
#else
#error "kva_host: give this machine's ELF e_machine value (elf.h EM_*) here"
#endif
constexpr unsigned char kHostClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kHostData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::string machine_name(uint16_t m) {
  switch (m) {
  case EM_X86_64: return "x86-64";
  case EM_386: return "i386";
  case EM_AARCH64: return "AArch64";
  case EM_ARM: return "ARM";
  case EM_RISCV: return "RISC-V";
  case EM_PPC64: return "PowerPC64";
  case EM_S390: return "S/390";
  default: return "machine " + std::to_string(m);
  }
}

// A file examined: "cannot load: why" for a file that is no loadable object
// of this host, "not a KVA plug-in: why" for one that breaks the contract.
struct Refusal {
  std::string what;
};

Refusal cannot_load(const std::string &why) { return {"cannot load: " + why}; }
Refusal not_plugin(const std::string &why) { return {"not a KVA plug-in: " + why}; }

// A file opened for examination: every read is bounded by the size it had
// when opened, so a short or growing file reads as what it was.
class File {
public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  int fd() const { return fd_; }
  uint64_t size = 0;
  bool inside(uint64_t offset, uint64_t n) const { return n <= size && offset <= size - n; }
  bool read(uint64_t offset, void *buf, std::size_t n) const {
    if (!inside(offset, n)) return false;
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
      const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }
  bool read(uint64_t offset, uint64_t n, std::string &out) const {
    if (n > (64u << 20) || !inside(offset, n)) return false;
    out.resize(n);
    return read(offset, out.data(), n);
  }

private:
  int fd_;
};

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

struct Image {
  ElfW(Ehdr) header;
  std::vector<ElfW(Phdr)> segments;
};

// Where a virtual address of the loaded image comes from in the file: the
// offset and the bytes that the file holds from there to the end of its
// segment (0 past the file part, where the loader fills zeros).
struct Backing {
  bool mapped = false;
  uint64_t offset = 0, bytes = 0;
};

Backing backing(const Image &image, uint64_t vaddr) {
  for (const auto &s : image.segments) {
    if (s.p_type != PT_LOAD || vaddr < s.p_vaddr || vaddr - s.p_vaddr >= s.p_memsz) continue;
    const uint64_t into = vaddr - s.p_vaddr;
    return {true, s.p_offset + into, into < s.p_filesz ? s.p_filesz - into : 0};
  }
  return {};
}

Image read_image(const File &f) {
  Image image;
  ElfW(Ehdr) &h = image.header;
  const std::string end = "the end of the file at " + std::to_string(f.size);
  if (f.size == 0) throw cannot_load("an empty file");
  unsigned char ident[EI_NIDENT] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<uint64_t>(f.size, EI_NIDENT));
  if (!f.read(0, ident, have)) throw cannot_load("cannot read it");
  if (have < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0) throw cannot_load("not an ELF object");
  if (f.size < sizeof h)
    throw cannot_load("truncated: " + std::to_string(f.size) + " bytes, less than an ELF header");
  if (!f.read(0, &h, sizeof h)) throw cannot_load("cannot read its ELF header");
  if (h.e_ident[EI_CLASS] != kHostClass)
    throw cannot_load(std::string(h.e_ident[EI_CLASS] == ELFCLASS32   ? "a 32-bit"
                                  : h.e_ident[EI_CLASS] == ELFCLASS64 ? "a 64-bit"
                                                                      : "an unknown class of") +
                      " ELF object; this host is " + std::to_string(__ELF_NATIVE_CLASS) + "-bit");
  if (h.e_ident[EI_DATA] != kHostData)
    throw cannot_load("an ELF object of the other byte order");
  if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT)
    throw cannot_load("an ELF object of unknown version " + std::to_string(h.e_version));
  if (h.e_type != ET_DYN)
    throw cannot_load(std::string(h.e_type == ET_EXEC  ? "an executable"
                                  : h.e_type == ET_REL ? "a relocatable object"
                                  : h.e_type == ET_CORE ? "a core file"
                                                        : "an ELF file of type " + std::to_string(h.e_type)) +
                      ", not a shared object");
  if (h.e_machine != kHostMachine)
    throw cannot_load("an object for " + machine_name(h.e_machine) + "; this host is " +
                      machine_name(kHostMachine));
  if (h.e_phnum == 0 || h.e_phnum == PN_XNUM) throw cannot_load("no program headers");
  if (h.e_phentsize != sizeof(ElfW(Phdr)))
    throw cannot_load("program headers of " + std::to_string(h.e_phentsize) + " bytes, not " +
                      std::to_string(sizeof(ElfW(Phdr))));
  const uint64_t table = uint64_t{h.e_phnum} * sizeof(ElfW(Phdr));
  if (!f.inside(h.e_phoff, table))
    throw cannot_load("truncated: its program headers reach past " + end);
  image.segments.resize(h.e_phnum);
  if (!f.read(h.e_phoff, image.segments.data(), table)) throw cannot_load("cannot read its program headers");
  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    const auto &s = image.segments[i];
    if (!f.inside(s.p_offset, s.p_filesz))
      throw cannot_load("truncated: segment " + std::to_string(i) + " reaches past " + end);
  }
  return image;
}

// The entries of the dynamic section that the loader acts on, up to DT_NULL,
// read where the loader reads them: at the address of PT_DYNAMIC in the
// loaded image.
void check_dynamic(const File &f, const Image &image) {
  std::vector<ElfW(Dyn)> entries;
  bool found = false;
  for (const auto &s : image.segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    found = true;
    const Backing b = backing(image, s.p_vaddr);
    if (!b.mapped) throw cannot_load("its dynamic section lies outside its loaded segments");
    for (uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= b.bytes; at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) d;
      if (!f.read(b.offset + at, &d, sizeof d)) throw cannot_load("cannot read its dynamic section");
      if (d.d_tag == DT_NULL) break;
      entries.push_back(d);
    }
  }
  if (!found) throw cannot_load("no dynamic section");

  uint64_t strtab = 0;
  bool have_strtab = false;
  for (const auto &d : entries)
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr, have_strtab = true;
  auto name_at = [&](uint64_t index) -> std::string {
    if (!have_strtab) return "";
    const Backing b = backing(image, strtab);
    if (!b.mapped || index >= b.bytes) return "";
    std::string s;
    if (!f.read(b.offset + index, std::min<uint64_t>(b.bytes - index, 256), s)) return "";
    return s.substr(0, s.find('\0'));
  };
  for (const auto &d : entries) {
    switch (d.d_tag) {
    case DT_NEEDED:
    case DT_AUXILIARY:
    case DT_FILTER: {
      const char *tag = d.d_tag == DT_NEEDED ? "DT_NEEDED" : d.d_tag == DT_FILTER ? "DT_FILTER" : "DT_AUXILIARY";
      const std::string name = name_at(d.d_un.d_val);
      throw not_plugin("it loads " + (name.empty() ? std::string("another object") : name) + " (" + tag +
                       "); a plug-in imports nothing");
    }
    case DT_INIT:
    case DT_INIT_ARRAY:
    case DT_PREINIT_ARRAY:
      throw not_plugin(std::string("it has an initialisation routine (") +
                       (d.d_tag == DT_INIT ? "DT_INIT" : d.d_tag == DT_INIT_ARRAY ? "DT_INIT_ARRAY" : "DT_PREINIT_ARRAY") +
                       "); a plug-in has none");
    case DT_FINI:
    case DT_FINI_ARRAY:
      throw not_plugin(std::string("it has a termination routine (") +
                       (d.d_tag == DT_FINI ? "DT_FINI" : "DT_FINI_ARRAY") + "); a plug-in has none");
    default:
      break;
    }
  }
}

// What the host reads from the module file beside the loader's view: the
// dynamic symbols, to find the info entry by name, and the .kva_module
// strings. A file without section headers gives none.
struct ModuleFile {
  std::vector<std::string> info_entries; // dynamic symbols named KVAGETINFO_*
  std::string module, description;
};

ModuleFile read_module_file(const File &f, const ElfW(Ehdr) &eh) {
  ModuleFile m;
  if (eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return m;
  std::vector<ElfW(Shdr)> sh(eh.e_shnum);
  if (!f.read(eh.e_shoff, sh.data(), sh.size() * sizeof(ElfW(Shdr)))) return m;
  std::string names;
  if (!f.read(sh[eh.e_shstrndx].sh_offset, sh[eh.e_shstrndx].sh_size, names)) return m;
  auto name_of = [&](const ElfW(Shdr) &s) {
    return s.sh_name < names.size() ? std::string(names.c_str() + s.sh_name) : std::string();
  };
  for (const auto &s : sh) {
    if (s.sh_type == SHT_DYNSYM && s.sh_entsize == sizeof(ElfW(Sym)) && s.sh_link < sh.size()) {
      std::string strtab, syms;
      if (!f.read(sh[s.sh_link].sh_offset, sh[s.sh_link].sh_size, strtab) ||
          !f.read(s.sh_offset, s.sh_size, syms))
        continue;
      for (std::size_t i = 0; i + sizeof(ElfW(Sym)) <= syms.size(); i += sizeof(ElfW(Sym))) {
        ElfW(Sym) sym;
        std::memcpy(&sym, syms.data() + i, sizeof sym);
        if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.size()) continue;
        const std::string name(strtab.c_str() + sym.st_name);
        if (name.rfind("KVAGETINFO_", 0) == 0) m.info_entries.push_back(name);
      }
    } else if (name_of(s) == ".kva_module" && s.sh_type == SHT_PROGBITS) {
      std::string data;
      if (!f.read(s.sh_offset, s.sh_size, data)) continue;
      for (std::size_t p = 0; p < data.size();) {
        const std::size_t end = std::min(data.find('\0', p), data.size());
        const std::string_view entry(data.data() + p, end - p);
        if (entry.rfind("MODULE=", 0) == 0) m.module = entry.substr(7);
        if (entry.rfind("DESCRIPTION=", 0) == 0) m.description = entry.substr(12);
        p = end + 1;
      }
    }
  }
  return m;
}

std::string file_stem(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  return name;
}

// Opens path for examination without blocking (a FIFO) and without opening
// anything but a regular file (a device could act on an open).
int open_regular(const std::string &path, uint64_t &size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw cannot_load(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw cannot_load(kind_of(st.st_mode) + ", not a regular file");
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw cannot_load(std::strerror(errno));
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    close(fd);
    throw cannot_load(S_ISREG(st.st_mode) ? std::strerror(e) : kind_of(st.st_mode) + ", not a regular file");
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

} // namespace

Plugin Plugin::load(const std::string &path, const std::string &info_entry) {
  Plugin p;
  p.path_ = path;
  ModuleFile file;
  try {
    uint64_t size = 0;
    File f(open_regular(path, size));
    f.size = size;
    const Image image = read_image(f);
    check_dynamic(f, image);
    file = read_module_file(f, image.header);
    // A name without a slash would be searched for on the library path.
    // (The loader is given the path, not this descriptor's /proc/self/fd
    // name: it takes an object of the same name for one already loaded.)
    const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    p.handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p.handle_) {
      const char *why = dlerror();
      throw cannot_load(why ? why : "unknown reason");
    }
  } catch (const Refusal &r) {
    throw Error(path + ": " + r.what);
  }
  p.module_ = file.module.empty() ? file_stem(path) : file.module;
  p.description_ = file.description;
  if (!info_entry.empty()) {
    p.info_entry_ = info_entry;
  } else if (file.info_entries.size() == 1) {
    p.info_entry_ = file.info_entries.front();
  } else if (file.info_entries.empty()) {
    throw Error(path + ": not a KVA plug-in: no info entry (no KVAGETINFO_* export)");
  } else {
    throw Error(path + ": not a KVA plug-in: " + std::to_string(file.info_entries.size()) +
                " KVAGETINFO_* exports");
  }
  dlerror();
  void *sym = dlsym(p.handle_, p.info_entry_.c_str());
  if (!sym) {
    const char *why = dlerror();
    throw Error(path + ": no info entry " + p.info_entry_ + ": " + (why ? why : "null"));
  }
  INFOFN info = reinterpret_cast<INFOFN>(sym);
  std::memset(&p.record_, 0, sizeof p.record_);
  p.record_.lib_version = kLibVersion;
  const int16_t status = info(kLibVersion, &p.record_);
  const CONVERT &r = p.record_;
  auto refuse = [&](const std::string &why) {
    throw Error(path + ": not a KVA plug-in: " + p.info_entry_ + " " + why);
  };
  if (status != KVA_STATUS_OK) refuse("returned " + std::to_string(status) + ", not 0");
  if (r.conv_version != KVA_CONV_VERSION)
    refuse("gave interface version " + std::to_string(r.conv_version) + ", want " +
           std::to_string(KVA_CONV_VERSION));
  if (r.type != KVA_TYPE_CODEPAGE && r.type != KVA_TYPE_UNICODE_MAP)
    refuse("gave an unknown type " + std::to_string(r.type));
  if (!r.func1 || !r.auxfn || (r.type == KVA_TYPE_CODEPAGE && !r.func2))
    refuse("left a conversion or auxiliary entry empty");
  return p;
}

Plugin::Plugin(Plugin &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      module_(std::move(other.module_)), description_(std::move(other.description_)),
      info_entry_(std::move(other.info_entry_)), record_(other.record_) {}

Plugin &Plugin::operator=(Plugin &&other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    module_ = std::move(other.module_);
    description_ = std::move(other.description_);
    info_entry_ = std::move(other.info_entry_);
    record_ = other.record_;
  }
  return *this;
}

Plugin::~Plugin() {
  // A module that fails to unload stays mapped; nothing else to do here.
  if (handle_) dlclose(handle_);
}

} // namespace kva
