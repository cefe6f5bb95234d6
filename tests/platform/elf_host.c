/*
 * elf_host.c - loads an ELF plug-in and writes or checks its transcript
 * (kva_transcript.h):
 *
 *   elf_host --write TRANSCRIPT MODULE.so MODULE.def
 *   elf_host --check TRANSCRIPT MODULE.so MODULE.def
 *
 * The 64-bit Linux build writes the transcripts that the other builds check.
 * It also checks that dlsym finds every export of the .def. It uses nothing
 * beyond the C library (dlopen is in libc since glibc 2.34), so the 32-bit
 * build needs no 32-bit package beyond gcc-multilib. Exit status 0 when
 * everything agrees, 1 on a difference, 2 on a usage or load error.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kva_transcript.h"

/* The module file, whole. */
static unsigned char *read_file(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  unsigned char *data = NULL;
  size_t room = 0, n = 0, got;
  if (f == NULL) {
    perror(path);
    return NULL;
  }
  do {
    if (n == room) {
      unsigned char *bigger = realloc(data, room = room ? 2 * room : 65536);
      if (bigger == NULL) {
        free(data);
        fclose(f);
        fprintf(stderr, "%s: out of memory\n", path);
        return NULL;
      }
      data = bigger;
    }
    got = fread(data + n, 1, room - n, f);
    n += got;
  } while (got > 0);
  if (ferror(f)) {
    perror(path);
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = n;
  return data;
}

static uint64_t le(const unsigned char *p, unsigned width) {
  uint64_t v = 0;
  unsigned i;
  for (i = 0; i < width; ++i) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

/* The section called name of a little-endian ELF file of either class, read
 * from its section headers; NULL when there is none. */
static const unsigned char *elf_section(const unsigned char *f, size_t size, const char *name,
                                        size_t *section_size) {
  int wide;
  uint64_t shoff, sh_entry, count, strndx, str_off, k;
  if (size < 0x40 || memcmp(f, "\177ELF", 4) != 0 || f[5] != 1) return NULL;
  wide = f[4] == 2;
  shoff = le(f + (wide ? 0x28 : 0x20), wide ? 8 : 4);
  sh_entry = le(f + (wide ? 0x3A : 0x2E), 2);
  count = le(f + (wide ? 0x3C : 0x30), 2);
  strndx = le(f + (wide ? 0x3E : 0x32), 2);
  if (shoff > size || count > (size - shoff) / (sh_entry ? sh_entry : 1) || strndx >= count)
    return NULL;
#define SH(i, field32, field64, w32, w64)                                                          \
  le(f + shoff + (i)*sh_entry + (wide ? (field64) : (field32)), wide ? (w64) : (w32))
  str_off = SH(strndx, 0x10, 0x18, 4, 8);
  for (k = 0; k < count; ++k) {
    const uint64_t name_off = SH(k, 0x00, 0x00, 4, 4);
    const uint64_t off = SH(k, 0x10, 0x18, 4, 8), sz = SH(k, 0x14, 0x20, 4, 8);
    if (str_off + name_off >= size) continue;
    if (strncmp((const char *)f + str_off + name_off, name, size - str_off - name_off) == 0 &&
        off <= size && sz <= size - off) {
      *section_size = (size_t)sz;
      return f + off;
    }
  }
#undef SH
  return NULL;
}

int main(int argc, char **argv) {
  struct kva_def def;
  struct kva_transcript t;
  const char *info_name;
  unsigned char *file;
  const unsigned char *section;
  size_t file_size, section_size = 0;
  void *module, *sym;
  INFOFN info;
  int k, faults = 0;
  long mismatches;

  if (argc != 5 || (strcmp(argv[1], "--write") != 0 && strcmp(argv[1], "--check") != 0)) {
    fprintf(stderr, "usage: elf_host --write|--check TRANSCRIPT MODULE.so MODULE.def\n");
    return 2;
  }
  if (!kva_read_def(argv[4], &def) || (info_name = kva_def_info_name(&def)) == NULL) {
    fprintf(stderr, "%s: no info entry at ordinal 1\n", argv[4]);
    return 2;
  }
  module = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s: %s\n", argv[3], dlerror());
    return 2;
  }
  for (k = 0; k < def.export_count; ++k) {
    if (dlsym(module, def.export_name[k]) == NULL) {
      fprintf(stderr, "%s: %s: %s\n", argv[3], def.export_name[k], dlerror());
      ++faults;
    }
  }
  if ((file = read_file(argv[3], &file_size)) == NULL) return 2;
  section = elf_section(file, file_size, ".kva_module", &section_size);
  if (section == NULL) {
    fprintf(stderr, "%s: no .kva_module section\n", argv[3]);
    ++faults;
  }
  if (!kva_transcript_open(&t, argv[2], strcmp(argv[1], "--check") == 0)) return 2;
  kva_line(&t, "module %s, info entry %s", def.library, info_name);
  if (section != NULL) kva_run_section(&t, section, section_size);
  free(file);
  sym = dlsym(module, info_name);
  memcpy(&info, &sym, sizeof info);
  if (info == NULL || !kva_run_module(&t, info)) ++faults;
  mismatches = kva_transcript_close(&t);
  dlclose(module);
  if (faults > 0 || mismatches > 0) return 1;
  printf("%s: %s: %ld lines %s\n", argv[3], argv[1] + 2, t.line,
         t.checking ? "agree with the transcript" : "written");
  return 0;
}
