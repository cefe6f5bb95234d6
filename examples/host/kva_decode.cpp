// kva_decode: a minimal C++ host of the KVA plug-ins. Decodes a code page
// file to UTF-8 on standard output through a code page plug-in (CPWEST by
// default), stopping at the first byte that has no mapping.
//
//   kva_decode [PLUGIN.so] FILE
#include <kva/host.hpp>
#include <kva/kva.h>
#include <kva/utf.hpp>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: kva_decode [PLUGIN.so] FILE\n");
    return 2;
  }
  const std::string plugin_path = argc == 3 ? argv[1] : KVA_PLUGIN_DIR "/CPWEST.so";
  const char *file = argv[argc - 1];
  try {
    const kva::Plugin plugin = kva::Plugin::load(plugin_path);
    if (plugin.type() != KVA_TYPE_CODEPAGE) {
      std::fprintf(stderr, "kva_decode: %s: not a code page plug-in\n", plugin_path.c_str());
      return 1;
    }
    kva::Converter converter(plugin, kva::Direction::to_unicode);
    kva::utf::Utf8Encoder encoder;
    std::string utf8;
    const kva::Sink sink = [&](const void *units, std::size_t count) {
      encoder.encode(static_cast<const unicode *>(units), count, utf8);
      std::fwrite(utf8.data(), 1, utf8.size(), stdout);
      utf8.clear();
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::perror(file);
      return 1;
    }
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      converter.feed(block, static_cast<std::size_t>(in.gcount()), sink);
    }
    if (in.bad()) {
      std::fprintf(stderr, "kva_decode: %s: read error\n", file);
      return 1;
    }
    converter.finish(sink);
    encoder.finish();
  } catch (const kva::Error &e) {
    std::fprintf(stderr, "kva_decode: %s: %s\n", file, e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("kva_decode: standard output");
    return 1;
  }
  return 0;
}
