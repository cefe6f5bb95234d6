// host_c.cpp - the C interface of kva/host.h over the C++ library.
//
// Each function checks its pointers, calls the C++ library and turns every
// exception into a kva_result at this boundary (guarded()); the loading and
// conversion rules themselves are the C++ library's alone.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "kva/host.h"
#include "kva/host.hpp"
#include "kva/version.h"

// The C header repeats the plug-in types of kva.h (it must not need C11);
// a different value here would be a macro redefinition, an error.
static_assert(KVA_TYPE_CODEPAGE == 1 && KVA_TYPE_UNICODE_MAP == 3);

#ifndef KVA_PLUGIN_DIR
#error "KVA_PLUGIN_DIR: the installed plug-in folder, set by host/CMakeLists.txt"
#endif
#ifndef KVA_LIB_TO_PLUGINS
#error "KVA_LIB_TO_PLUGINS: the plug-in folder relative to the library's, set by host/CMakeLists.txt"
#endif

struct kva_plugin {
  std::shared_ptr<const kva::Plugin> plugin;
};

struct kva_converter {
  std::shared_ptr<const kva::Plugin> plugin; // keeps the entries loaded
  kva::Direction direction;
  kva::Policy policy;
  std::optional<kva::Converter> converter;
  uint64_t base = 0; // stream units before the converter's start
  bool stopped = false;
  std::optional<kva_unmappable> bad;
};

namespace {

thread_local std::string last_error;

// Thrown by the sink adapter to unwind out of the C++ converter.
struct SinkStop {};

// A failure found here, with its result.
struct Failure {
  kva_result result;
  std::string what;
};

kva_result fail(kva_result result, std::string what) {
  try {
    last_error = std::move(what);
  } catch (...) {
    last_error.clear(); // no memory for the message; the result still says it
  }
  return result;
}

// Runs body, which returns KVA_OK or throws; every exception becomes a
// result and a message. An exception that escapes a conversion is a broken
// plug-in unless it is one of the known ones.
template <class Body>
kva_result guarded(kva_result kva_error_result, Body &&body) noexcept {
  try {
    return body();
  } catch (const Failure &f) {
    return fail(f.result, f.what);
  } catch (const std::bad_alloc &) {
    return fail(KVA_ERR_NO_MEMORY, "out of memory");
  } catch (const kva::Error &e) {
    return fail(kva_error_result, e.what());
  } catch (const std::exception &e) {
    return fail(KVA_ERR_INTERNAL, e.what());
  } catch (...) {
    return fail(KVA_ERR_INTERNAL, "unknown exception");
  }
}

void need(const void *p, const char *what) {
  if (!p) throw Failure{KVA_ERR_ARGUMENT, std::string(what) + ": null pointer"};
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

kva_plugin *make_plugin(const std::string &path) {
  if (!exists(path)) {
    const int why = errno;
    throw Failure{KVA_ERR_NOT_FOUND, path + ": " + std::strerror(why)};
  }
  auto p = std::make_unique<kva_plugin>();
  p->plugin = std::make_shared<const kva::Plugin>(kva::Plugin::load(path));
  return p.release();
}

// The folder of the shared object that holds this code, or "" when it is
// linked into the program itself (the static library).
std::string own_library_folder() {
  Dl_info info;
  link_map *map = nullptr;
  if (!dladdr1(reinterpret_cast<void *>(&own_library_folder), &info,
               reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) ||
      !map || !map->l_name || !map->l_name[0])
    return "";
  char *real = realpath(map->l_name, nullptr);
  if (!real) return "";
  std::string path(real);
  std::free(real);
  return path.substr(0, path.find_last_of('/'));
}

const std::string &default_plugin_dir() {
  static const std::string dir = [] {
    const std::string lib = own_library_folder();
    if (!lib.empty()) {
      const std::string beside = lib + "/" + KVA_LIB_TO_PLUGINS;
      if (is_folder(beside)) return beside;
    }
    return std::string(KVA_PLUGIN_DIR);
  }();
  return dir;
}

kva::Direction direction_of(int direction) {
  switch (direction) {
  case KVA_TO_UNICODE: return kva::Direction::to_unicode;
  case KVA_TO_BYTES: return kva::Direction::to_bytes;
  case KVA_MAP: return kva::Direction::map;
  default: throw Failure{KVA_ERR_ARGUMENT, "direction " + std::to_string(direction) + ": want KVA_TO_UNICODE, KVA_TO_BYTES or KVA_MAP"};
  }
}

kva::Policy policy_of(const kva_policy *policy, kva::Direction direction) {
  kva::Policy p;
  if (!policy) return p;
  switch (policy->action) {
  case KVA_STOP: p.action = kva::Unmappable::stop; break;
  case KVA_SUBSTITUTE: p.action = kva::Unmappable::substitute; break;
  case KVA_SKIP: p.action = kva::Unmappable::skip; break;
  default:
    throw Failure{KVA_ERR_ARGUMENT, "policy action " + std::to_string(policy->action) +
                                        ": want KVA_STOP, KVA_SUBSTITUTE or KVA_SKIP"};
  }
  if (policy->has_sub) {
    if (direction == kva::Direction::to_bytes) {
      if (policy->sub > 0xFF)
        throw Failure{KVA_ERR_ARGUMENT,
                      "policy sub " + std::to_string(policy->sub) + ": a byte substitute is 0 to 255"};
      p.sub_byte = static_cast<uint8_t>(policy->sub);
    } else {
      p.sub_uni = policy->sub;
    }
  }
  return p;
}

// A fresh C++ converter; the plug-in's type decides whether it can take the
// direction, and the C++ converter says so by an Error. Until one is in
// place the converter is stopped.
void restart(kva_converter &c) {
  c.stopped = true;
  c.converter.reset();
  try {
    c.converter.emplace(*c.plugin, c.direction, c.policy);
  } catch (const kva::Error &e) {
    throw Failure{KVA_ERR_TYPE, e.what()};
  }
  c.stopped = false;
}

// Runs step (a feed or a finish of the C++ converter) with the C sink and
// turns the ways it can end into the converter's state.
template <class Step>
kva_result run(kva_converter *c, kva_sink sink, void *context, Step &&step) {
  return guarded(KVA_ERR_PLUGIN, [&]() -> kva_result {
    need(c, "converter");
    if (!sink) throw Failure{KVA_ERR_ARGUMENT, "sink: null pointer"};
    if (c->stopped) throw Failure{KVA_ERR_STOPPED, "the converter stopped on an earlier error; reset it"};
    const kva::Sink adapter = [&](const void *units, std::size_t n) {
      if (sink(context, units, n) != 0) throw SinkStop{};
    };
    try {
      step(*c->converter, adapter);
    } catch (const kva::UnmappableError &e) {
      const uint32_t length = e.value > 0xFFFF ? 2 : 1;
      c->bad = kva_unmappable{c->base + e.index, e.value, length};
      // Everything up to the character is taken, nothing after it: the
      // stream goes on in a fresh converter.
      c->base += e.index + length;
      restart(*c);
      return fail(KVA_ERR_UNMAPPABLE, e.what());
    } catch (const SinkStop &) {
      c->stopped = true;
      return fail(KVA_ERR_SINK, "the sink stopped the conversion");
    } catch (...) {
      c->stopped = true;
      throw;
    }
    return KVA_OK;
  });
}

} // namespace

extern "C" {

const char *kva_version(void) { return KVA_VERSION; }

const char *kva_last_error(void) { return last_error.c_str(); }

kva_result kva_plugin_load(const char *path, kva_plugin **plugin) {
  return guarded(KVA_ERR_NOT_PLUGIN, [&] {
    need(plugin, "plugin");
    *plugin = nullptr;
    need(path, "path");
    if (!*path) throw Failure{KVA_ERR_ARGUMENT, "path: empty"};
    *plugin = make_plugin(path);
    return KVA_OK;
  });
}

kva_result kva_plugin_load_named(const char *name, const char *dir, kva_plugin **plugin) {
  return guarded(KVA_ERR_NOT_PLUGIN, [&] {
    need(plugin, "plugin");
    *plugin = nullptr;
    need(name, "name");
    const std::string n(name);
    if (n.empty() || n.find('/') != std::string::npos)
      throw Failure{KVA_ERR_ARGUMENT, "name \"" + n + "\": want a plug-in name without '/'"};
    if (dir && !*dir) throw Failure{KVA_ERR_ARGUMENT, "dir: empty"};
    const std::string folder = dir ? std::string(dir) : default_plugin_dir();
    std::string path = folder + "/" + n + ".so";
    if (!exists(path)) {
      std::string upper = n;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      const std::string alt = folder + "/" + upper + ".so";
      if (upper == n || !exists(alt))
        throw Failure{KVA_ERR_NOT_FOUND, n + ": no plug-in " + n + ".so in " + folder};
      path = alt;
    }
    *plugin = make_plugin(path);
    return KVA_OK;
  });
}

kva_result kva_plugin_dir(const char **dir) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(dir, "dir");
    *dir = default_plugin_dir().c_str();
    return KVA_OK;
  });
}

void kva_plugin_free(kva_plugin *plugin) { delete plugin; }

kva_result kva_plugin_path(const kva_plugin *plugin, const char **path) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(path, "path");
    *path = plugin->plugin->path().c_str();
    return KVA_OK;
  });
}

kva_result kva_plugin_module_name(const kva_plugin *plugin, const char **name) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(name, "name");
    *name = plugin->plugin->module_name().c_str();
    return KVA_OK;
  });
}

kva_result kva_plugin_description(const kva_plugin *plugin, const char **description) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(description, "description");
    *description = plugin->plugin->description().c_str();
    return KVA_OK;
  });
}

kva_result kva_plugin_type(const kva_plugin *plugin, uint16_t *type) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(type, "type");
    *type = plugin->plugin->type();
    return KVA_OK;
  });
}

kva_result kva_plugin_conv_version(const kva_plugin *plugin, uint16_t *version) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(version, "version");
    *version = plugin->plugin->conv_version();
    return KVA_OK;
  });
}

kva_result kva_plugin_aux(const kva_plugin *plugin, uint16_t func_id, int16_t *answer) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(plugin, "plugin");
    need(answer, "answer");
    *answer = plugin->plugin->aux(func_id);
    return KVA_OK;
  });
}

kva_result kva_converter_new(const kva_plugin *plugin, int direction, const kva_policy *policy,
                             kva_converter **converter) {
  return guarded(KVA_ERR_TYPE, [&] {
    need(converter, "converter");
    *converter = nullptr;
    need(plugin, "plugin");
    auto c = std::make_unique<kva_converter>();
    c->plugin = plugin->plugin;
    c->direction = direction_of(direction);
    c->policy = policy_of(policy, c->direction);
    restart(*c);
    *converter = c.release();
    return KVA_OK;
  });
}

kva_result kva_converter_feed(kva_converter *converter, const void *units, size_t count,
                              kva_sink sink, void *context) {
  if (count != 0 && !units) return fail(KVA_ERR_ARGUMENT, "units: null pointer");
  return run(converter, sink, context, [&](kva::Converter &c, const kva::Sink &s) {
    c.feed(units, count, s);
  });
}

kva_result kva_converter_finish(kva_converter *converter, kva_sink sink, void *context) {
  return run(converter, sink, context, [&](kva::Converter &c, const kva::Sink &s) {
    c.finish(s);
    // A new stream may follow; its offsets go on from here.
    converter->base += c.units_in();
    restart(*converter);
  });
}

kva_result kva_converter_unmappable(const kva_converter *converter, kva_unmappable *bad) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(converter, "converter");
    need(bad, "bad");
    if (!converter->bad) throw Failure{KVA_ERR_ARGUMENT, "the converter has not stopped on a character"};
    *bad = *converter->bad;
    return KVA_OK;
  });
}

kva_result kva_converter_units_in(const kva_converter *converter, uint64_t *units) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(converter, "converter");
    need(units, "units");
    *units = converter->base + (converter->converter ? converter->converter->units_in() : 0);
    return KVA_OK;
  });
}

kva_result kva_converter_reset(kva_converter *converter) {
  return guarded(KVA_ERR_INTERNAL, [&] {
    need(converter, "converter");
    converter->base = 0;
    converter->bad.reset();
    restart(*converter);
    return KVA_OK;
  });
}

void kva_converter_free(kva_converter *converter) { delete converter; }

kva_result kva_convert(const kva_plugin *plugin, int direction, const kva_policy *policy,
                       const void *input, size_t in_count, void *output, size_t out_room,
                       size_t *out_count, kva_unmappable *bad) {
  return guarded(KVA_ERR_PLUGIN, [&] {
    need(out_count, "out_count");
    *out_count = 0;
    need(plugin, "plugin");
    if (in_count != 0) need(input, "input");
    if (out_room != 0) need(output, "output");
    const kva::Direction d = direction_of(direction);
    const kva::Policy p = policy_of(policy, d);
    std::optional<kva::Converter> conv;
    try {
      conv.emplace(*plugin->plugin, d, p);
    } catch (const kva::Error &e) {
      throw Failure{KVA_ERR_TYPE, e.what()};
    }
    const std::size_t width = conv->out_width();
    std::size_t total = 0;
    const kva::Sink sink = [&](const void *units, std::size_t n) {
      if (total < out_room) {
        const std::size_t fits = std::min(n, out_room - total);
        std::memcpy(static_cast<char *>(output) + total * width, units, fits * width);
      }
      total += n;
    };
    try {
      conv->feed(input, in_count, sink);
      conv->finish(sink);
    } catch (const kva::UnmappableError &e) {
      *out_count = total;
      if (bad) *bad = kva_unmappable{e.index, e.value, e.value > 0xFFFF ? 2u : 1u};
      return fail(KVA_ERR_UNMAPPABLE, e.what());
    }
    *out_count = total;
    if (total > out_room)
      return fail(KVA_ERR_OUTPUT_FULL, "the output holds " + std::to_string(out_room) + " of " +
                                           std::to_string(total) + " units");
    return KVA_OK;
  });
}

} // extern "C"
