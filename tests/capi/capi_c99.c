/*
 * capi_c99: kva/host.h from a C99 program (-std=c99 -Wpedantic), linked
 * against the static or the shared host library: loading by name, what a
 * plug-in is, a buffer and a stream under each policy, and the results of
 * failures. Prints each failed check and exits 1 if any failed.
 *
 *   capi_c99 PLUGIN_DIR TEST_PLUGIN_DIR
 */
#include <kva/host.h>

#include <stdio.h>
#include <string.h>

/* Raised by CHECK, which reports a failed condition and carries on, so one run can show several
   failures; main turns a non-zero count into exit status 1. */
static int failures;

/* The do/while (0) makes the macro a single statement. cond is evaluated once, so a call placed in
   it runs once, and && keeps strcmp from reading a name that a failed call did not set. */
#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      ++failures;                                                                                  \
      fprintf(stderr, "%s:%d: failed: %s (last error: %s)\n", __FILE__, __LINE__, #cond,           \
              kva_last_error());                                                                   \
    }                                                                                              \
  } while (0)

/* The context of append: n counts the units held so far and must start at 0, because new units go
   in behind it. */
struct units {
  uint16_t u[16];
  size_t n;
};

/* count is in units, not bytes, and the size is fixed at two bytes a unit, so this sink suits
   unicode output only. */
static int append(void *context, const void *units, size_t count) {
  struct units *out = context;
  /* Tested before the copy, so a refused piece leaves the record as it was: with 15 units held,
     one more fits and two are refused. */
  if (out->n + count > 16) return 1;
  memcpy(out->u + out->n, units, count * sizeof(uint16_t));
  out->n += count;
  return 0;
}

/* The lengths are compared first, so memcmp never reads past the end of want. */
static int same(const uint16_t *got, size_t n, const uint16_t *want, size_t m) {
  return n == m && memcmp(got, want, n * sizeof *got) == 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: capi_c99 PLUGIN_DIR TEST_PLUGIN_DIR\n");
    return 2;
  }
  const char *dir = argv[1], *test_dir = argv[2];

  /* What the plug-in is. */
  kva_plugin *cp = NULL;
  CHECK(kva_plugin_load_named("cpwest", dir, &cp) == KVA_OK);
  /* The later checks need a loaded plug-in, so the program ends here with the failure status. */
  if (!cp) return 1;
  const char *name = NULL, *description = NULL;
  uint16_t type = 0, version = 0;
  int16_t answer = 0;
  CHECK(kva_plugin_module_name(cp, &name) == KVA_OK && strcmp(name, "CPWEST") == 0);
  CHECK(kva_plugin_description(cp, &description) == KVA_OK &&
        strcmp(description, "Brevant Unicode conversion API for code page 1252") == 0);
  CHECK(kva_plugin_type(cp, &type) == KVA_OK && type == KVA_TYPE_CODEPAGE);
  CHECK(kva_plugin_conv_version(cp, &version) == KVA_OK && version == 3);
  /* Two results are tested: the return value says that the call was made, answer holds what the
     plug-in replied. */
  CHECK(kva_plugin_aux(cp, 1, &answer) == KVA_OK && answer == 1);

  /* A buffer: "café" and a byte without a mapping, under each policy. */
  {
    /* 0x81 sits at offset 4 with '!' behind it, which shows whether a policy went on after the bad
       byte. */
    static const unsigned char in[] = {'c', 'a', 'f', 0xE9, 0x81, '!'};
    const uint16_t stop[] = {'c', 'a', 'f', 0xE9};
    const uint16_t sub[] = {'c', 'a', 'f', 0xE9, 0xFFFD, '!'};
    const uint16_t skip[] = {'c', 'a', 'f', 0xE9, '!'};
    /* With 0 in the middle field the plug-in's own substitute is used, hence 0xFFFD in sub. */
    const kva_policy substitute = {KVA_SUBSTITUTE, 0, 0}, skipping = {KVA_SKIP, 0, 0};
    uint16_t out[8];
    size_t n = 0;
    kva_unmappable bad = {0, 0, 0};
    /* A null policy acts as KVA_STOP: n counts the four units written before the bad byte. */
    CHECK(kva_convert(cp, KVA_TO_UNICODE, NULL, in, sizeof in, out, 8, &n, &bad) == KVA_ERR_UNMAPPABLE);
    CHECK(same(out, n, stop, 4) && bad.offset == 4 && bad.value == 0x81 && bad.length == 1);
    CHECK(kva_convert(cp, KVA_TO_UNICODE, &substitute, in, sizeof in, out, 8, &n, NULL) == KVA_OK);
    CHECK(same(out, n, sub, 6));
    CHECK(kva_convert(cp, KVA_TO_UNICODE, &skipping, in, sizeof in, out, 8, &n, NULL) == KVA_OK);
    CHECK(same(out, n, skip, 5));
    CHECK(kva_convert(cp, KVA_TO_UNICODE, &skipping, in, sizeof in, out, 2, &n, NULL) == KVA_ERR_OUTPUT_FULL);
    /* n is the room needed, not the two units that fitted, so out must not be compared over n
       units here. */
    CHECK(n == 5);
  }

  /* A stream through a map, in two pieces. */
  {
    kva_plugin *map = NULL;
    kva_converter *c = NULL;
    CHECK(kva_plugin_load_named("FAKEMAP", test_dir, &map) == KVA_OK);
    CHECK(kva_converter_new(map, KVA_MAP, NULL, &c) == KVA_OK);
    /* Freed before the first feed: the converter has to keep the plug-in loaded by itself. */
    kva_plugin_free(map);
    const uint16_t in[] = {'k', 'v', 'a', '!'}, want[] = {'K', 'V', 'A', '!'};
    struct units out = {{0}, 0};
    uint64_t taken = 0;
    CHECK(kva_converter_feed(c, in, 1, append, &out) == KVA_OK);
    CHECK(kva_converter_feed(c, in + 1, 3, append, &out) == KVA_OK);
    CHECK(kva_converter_finish(c, append, &out) == KVA_OK);
    CHECK(kva_converter_units_in(c, &taken) == KVA_OK && taken == 4);
    CHECK(same(out.u, out.n, want, 4));
    kva_converter_free(c);
  }

  /* Failures are results. */
  {
    kva_plugin *p = NULL;
    kva_converter *c = NULL;
    CHECK(kva_plugin_load_named("NOPE", dir, &p) == KVA_ERR_NOT_FOUND && p == NULL);
    /* strstr returns its first argument only when the match is at the start, so this tests a
       prefix and leaves the folder open. */
    CHECK(strstr(kva_last_error(), "NOPE: no plug-in NOPE.so in ") == kva_last_error());
    CHECK(kva_plugin_load_named("FOREIGN", test_dir, &p) == KVA_ERR_NOT_PLUGIN && p == NULL);
    CHECK(kva_converter_new(cp, KVA_MAP, NULL, &c) == KVA_ERR_TYPE && c == NULL);
    CHECK(kva_plugin_type(NULL, &type) == KVA_ERR_ARGUMENT);
    CHECK(kva_converter_feed(NULL, "x", 1, append, NULL) == KVA_ERR_ARGUMENT);
  }

  kva_plugin_free(cp);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
