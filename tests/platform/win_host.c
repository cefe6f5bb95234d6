/*
 * win_host.c - loads a plug-in DLL as a Windows host does and checks it:
 *
 *   win_host TRANSCRIPT MODULE.dll MODULE.def
 *
 *   - LoadLibrary loads it; GetProcAddress finds every export of the .def by
 *     name and by ordinal, both give the same address, and the ordinal after
 *     the last one gives none;
 *   - its export directory names it NAME.dll, it imports nothing, and its
 *     section .kva_mod holds the module's strings;
 *   - its VERSIONINFO resource says FileDescription = the .def's
 *     description, InternalName = NAME, and Marker1, Marker2 ... = the marker
 *     strings of .kva_mod, in order;
 *   - the transcript of the 64-bit Linux module (kva_transcript.h), line by
 *     line: the module's strings, the info entry on a pattern-filled record,
 *     the auxiliary entry and every conversion through the record.
 * Exit status 0 when everything agrees, 1 on a difference, 2 on a usage or
 * load error.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kva_transcript.h"

static int faults = 0;

static void fault(const char *dll, const char *what, const char *detail) {
  fprintf(stderr, "%s: %s%s%s\n", dll, what, detail ? ": " : "", detail ? detail : "");
  ++faults;
}

static const IMAGE_NT_HEADERS *nt_headers(HMODULE h) {
  const unsigned char *base = (const unsigned char *)h;
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  return (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
}

/* The loaded image's section called name (8 characters at most). */
static const unsigned char *image_section(HMODULE h, const char *name, size_t *size) {
  const IMAGE_NT_HEADERS *nt = nt_headers(h);
  const IMAGE_SECTION_HEADER *s = IMAGE_FIRST_SECTION(nt);
  WORD k;
  for (k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++s) {
    if (strncmp((const char *)s->Name, name, IMAGE_SIZEOF_SHORT_NAME) == 0) {
      *size = s->Misc.VirtualSize;
      return (const unsigned char *)h + s->VirtualAddress;
    }
  }
  return NULL;
}

static void check_exports(const char *dll, HMODULE h, const struct kva_def *def) {
  int k, last = 0;
  for (k = 0; k < def->export_count; ++k) {
    FARPROC by_name = GetProcAddress(h, def->export_name[k]);
    FARPROC by_ordinal = GetProcAddress(h, MAKEINTRESOURCEA(def->export_ordinal[k]));
    char what[128];
    snprintf(what, sizeof what, "%s @%d", def->export_name[k], def->export_ordinal[k]);
    if (by_name == NULL) fault(dll, what, "not found by name");
    if (by_ordinal == NULL) fault(dll, what, "not found by ordinal");
    if (by_name != by_ordinal) fault(dll, what, "name and ordinal give different addresses");
    if (def->export_ordinal[k] > last) last = def->export_ordinal[k];
  }
  if (GetProcAddress(h, MAKEINTRESOURCEA(last + 1)) != NULL)
    fault(dll, "an export beyond the last ordinal", NULL);
}

static void check_image(const char *dll, HMODULE h, const struct kva_def *def) {
  const unsigned char *base = (const unsigned char *)h;
  const IMAGE_NT_HEADERS *nt = nt_headers(h);
  const IMAGE_DATA_DIRECTORY *dirs = nt->OptionalHeader.DataDirectory;
  const IMAGE_DATA_DIRECTORY *exp = &dirs[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_DATA_DIRECTORY *imp = &dirs[IMAGE_DIRECTORY_ENTRY_IMPORT];
  char want[80];
  snprintf(want, sizeof want, "%s.dll", def->library);
  if (exp->Size == 0) {
    fault(dll, "no export directory", NULL);
  } else {
    const IMAGE_EXPORT_DIRECTORY *e = (const IMAGE_EXPORT_DIRECTORY *)(base + exp->VirtualAddress);
    const char *name = (const char *)(base + e->Name);
    if (strcmp(name, want) != 0) fault(dll, "the export directory names another module", name);
    if (e->NumberOfFunctions != (DWORD)def->export_count ||
        e->NumberOfNames != (DWORD)def->export_count)
      fault(dll, "export count differs from the .def", NULL);
  }
  if (imp->Size != 0 && ((const IMAGE_IMPORT_DESCRIPTOR *)(base + imp->VirtualAddress))->Name != 0)
    fault(dll, "imports a DLL",
          (const char *)(base +
                         ((const IMAGE_IMPORT_DESCRIPTOR *)(base + imp->VirtualAddress))->Name));
  if (nt->OptionalHeader.AddressOfEntryPoint != 0) fault(dll, "has an entry point", NULL);
}

/* A string of the version resource's U.S. English, UTF-16 table, or NULL. */
static const char *version_string(void *info, const char *key) {
  char path[128];
  void *value = NULL;
  UINT length = 0;
  snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", key);
  if (!VerQueryValueA(info, path, &value, &length) || length == 0) return NULL;
  return (const char *)value;
}

static void check_version(const char *dll, const struct kva_def *def, const unsigned char *section,
                          size_t size) {
  DWORD ignored = 0, length = GetFileVersionInfoSizeA(dll, &ignored);
  void *info;
  const char *got;
  size_t i = 0;
  int marker = 0;
  char key[32];
  if (length == 0) {
    fault(dll, "no version resource", NULL);
    return;
  }
  info = malloc(length);
  if (info == NULL || !GetFileVersionInfoA(dll, 0, length, info)) {
    fault(dll, "version resource not read", NULL);
    free(info);
    return;
  }
  got = version_string(info, "FileDescription");
  if (got == NULL || strcmp(got, def->description) != 0)
    fault(dll, "FileDescription is not the .def's description", got);
  got = version_string(info, "InternalName");
  if (got == NULL || strcmp(got, def->library) != 0)
    fault(dll, "InternalName is not the module name", got);
  /* MarkerN: the section's strings but MODULE= and DESCRIPTION=, in order. */
  while (section != NULL && i < size) {
    const char *s = (const char *)section + i;
    const size_t n = strnlen(s, size - i);
    if (n > 0 && strncmp(s, "MODULE=", 7) != 0 && strncmp(s, "DESCRIPTION=", 12) != 0) {
      snprintf(key, sizeof key, "Marker%d", ++marker);
      got = version_string(info, key);
      if (got == NULL || strcmp(got, s) != 0) fault(dll, key, got ? got : "missing");
    }
    i += n + 1;
  }
  snprintf(key, sizeof key, "Marker%d", marker + 1);
  if (version_string(info, key) != NULL) fault(dll, key, "a marker that the module section lacks");
  free(info);
}

int main(int argc, char **argv) {
  struct kva_def def;
  struct kva_transcript t;
  const unsigned char *section;
  size_t section_size = 0;
  HMODULE h;
  FARPROC proc;
  INFOFN info;
  long mismatches;
  const char *dll;

  if (argc != 4) {
    fprintf(stderr, "usage: win_host TRANSCRIPT MODULE.dll MODULE.def\n");
    return 2;
  }
  dll = argv[2];
  if (!kva_read_def(argv[3], &def) || kva_def_info_name(&def) == NULL) return 2;
  h = LoadLibraryA(dll);
  if (h == NULL) {
    fprintf(stderr, "%s: LoadLibrary failed, error %lu\n", dll, (unsigned long)GetLastError());
    return 2;
  }
  check_exports(dll, h, &def);
  check_image(dll, h, &def);
  section = image_section(h, ".kva_mod", &section_size);
  if (section == NULL) fault(dll, "no .kva_mod section", NULL);
  check_version(dll, &def, section, section_size);

  if (!kva_transcript_open(&t, argv[1], 1)) return 2;
  kva_line(&t, "module %s, info entry %s", def.library, kva_def_info_name(&def));
  if (section != NULL) kva_run_section(&t, section, section_size);
  proc = GetProcAddress(h, MAKEINTRESOURCEA(1));
  memcpy(&info, &proc, sizeof info);
  if (info == NULL || !kva_run_module(&t, info)) ++faults;
  mismatches = kva_transcript_close(&t);
  FreeLibrary(h);
  if (faults > 0 || mismatches > 0) return 1;
  printf("%s: exports, image, version resource and %ld transcript lines agree\n", dll, t.line);
  return 0;
}
