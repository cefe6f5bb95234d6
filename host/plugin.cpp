// plugin.cpp - loading a plug-in: dlopen, the info entry, the record.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kva/host.hpp"

namespace kva {
namespace {

// What the host reads from the module file itself: the dynamic symbols, to
// find the info entry by name, and the .kva_module strings. The file is read
// with bounds checks, as it may be anything.
struct ModuleFile {
  std::vector<std::string> info_entries; // dynamic symbols named KVAGETINFO_*
  std::string module, description;
};

class File {
public:
  explicit File(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  bool ok() const { return fd_ >= 0; }
  bool read(uint64_t offset, void *buf, std::size_t n) const {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
      const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }
  bool read(uint64_t offset, uint64_t size, std::string &out) const {
    if (size > (64u << 20)) return false;
    out.resize(size);
    return read(offset, out.data(), size);
  }

private:
  int fd_;
};

// Reads what it can; a file that is not an ELF object of the host's own
// class gives an empty result, and dlopen has already refused it.
ModuleFile read_module_file(const std::string &path) {
  ModuleFile m;
  File f(path);
  if (!f.ok()) return m;
  ElfW(Ehdr) eh;
  if (!f.read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return m;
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

} // namespace

Plugin Plugin::load(const std::string &path, const std::string &info_entry) {
  Plugin p;
  p.path_ = path;
  // A name without a slash would be searched for on the library path.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  p.handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p.handle_) {
    const char *why = dlerror();
    throw Error(path + ": cannot load: " + (why ? why : "unknown reason"));
  }
  const ModuleFile file = read_module_file(path);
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
  if (status != KVA_STATUS_OK) refuse("returned " + std::to_string(status));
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
