/*
 * kva_upper: a C host of the KVA plug-ins, on the C interface of the host
 * library. Upper-cases a code page 1252 file: CPWEST decodes it to 16-bit
 * Unicode, CASEHI maps that to upper case, CPWEST encodes it again (a
 * capital that code page 1252 lacks becomes '?'). The result goes to
 * standard output; a byte without a mapping stops the run with its offset.
 *
 *   kva_upper [-d DIR] [FILE]
 *
 * Built against an installed kit through pkg-config:
 *   cc -std=c99 kva_upper.c $(pkg-config --cflags --libs kva-host) -o kva_upper
 */
#include <kva/host.h>

#include <stdio.h>
#include <string.h>

/* What the decoder's sink needs: the map, the encoder and the output. */
struct upper {
  kva_plugin *casehi;
  kva_converter *encoder;
  uint16_t mapped[4096];
  char why[512]; /* why a sink stopped */
};

/* Writes the encoder's bytes to standard output. */
static int write_bytes(void *context, const void *units, size_t count) {
  (void)context;
  return fwrite(units, 1, count, stdout) == count ? 0 : 1;
}

/* Maps the decoder's units to upper case and feeds them to the encoder. */
static int upper_units(void *context, const void *units, size_t count) {
  struct upper *u = context;
  const uint16_t *in = units;
  while (count > 0) {
    size_t n = count < 4096 ? count : 4096, mapped;
    kva_result r = kva_convert(u->casehi, KVA_MAP, NULL, in, n, u->mapped, n, &mapped, NULL);
    if (r == KVA_OK) r = kva_converter_feed(u->encoder, u->mapped, mapped, write_bytes, NULL);
    if (r != KVA_OK) {
      snprintf(u->why, sizeof u->why, "%s", r == KVA_ERR_SINK ? "standard output: write error" : kva_last_error());
      return 1;
    }
    in += n;
    count -= n;
  }
  return 0;
}

/* Converts in to standard output; 0 on success, else 1 with a message. */
static int upper_case(FILE *in, const char *name, kva_plugin *cpwest, struct upper *u) {
  kva_converter *decoder = NULL;
  const kva_policy question_mark = {KVA_SUBSTITUTE, 1, '?'};
  kva_result r = kva_converter_new(cpwest, KVA_TO_UNICODE, NULL, &decoder);
  if (r == KVA_OK) r = kva_converter_new(cpwest, KVA_TO_BYTES, &question_mark, &u->encoder);
  if (r != KVA_OK) {
    fprintf(stderr, "kva_upper: %s\n", kva_last_error());
    kva_converter_free(decoder);
    return 1;
  }
  static char block[65536];
  size_t n;
  while (r == KVA_OK && (n = fread(block, 1, sizeof block, in)) > 0)
    r = kva_converter_feed(decoder, block, n, upper_units, u);
  if (r == KVA_OK) r = kva_converter_finish(decoder, upper_units, u);
  if (r == KVA_OK) r = kva_converter_finish(u->encoder, write_bytes, NULL);

  int status = 1;
  kva_unmappable bad;
  if (r == KVA_ERR_UNMAPPABLE && kva_converter_unmappable(decoder, &bad) == KVA_OK)
    fprintf(stderr, "kva_upper: %s: byte 0x%02X at offset %llu has no mapping in CPWEST\n", name,
            (unsigned)bad.value, (unsigned long long)bad.offset);
  else if (r == KVA_ERR_SINK)
    fprintf(stderr, "kva_upper: %s\n", u->why[0] ? u->why : "standard output: write error");
  else if (r != KVA_OK)
    fprintf(stderr, "kva_upper: %s: %s\n", name, kva_last_error());
  else if (ferror(in))
    fprintf(stderr, "kva_upper: %s: read error\n", name);
  else if (fflush(stdout) != 0 || ferror(stdout))
    fprintf(stderr, "kva_upper: standard output: write error\n");
  else
    status = 0;
  kva_converter_free(decoder);
  kva_converter_free(u->encoder);
  return status;
}

int main(int argc, char **argv) {
  const char *dir = NULL, *file = NULL;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "-d") == 0) {
    dir = argv[arg + 1];
    arg += 2;
  }
  if (arg < argc) file = argv[arg++];
  if (arg != argc) {
    fprintf(stderr, "usage: kva_upper [-d DIR] [FILE]\n");
    return 2;
  }

  /* By name from the installed plug-in folder, or from DIR. */
  kva_plugin *cpwest = NULL;
  static struct upper u;
  if (kva_plugin_load_named("CPWEST", dir, &cpwest) != KVA_OK ||
      kva_plugin_load_named("CASEHI", dir, &u.casehi) != KVA_OK) {
    fprintf(stderr, "kva_upper: %s\n", kva_last_error());
    kva_plugin_free(cpwest);
    return 1;
  }
  FILE *in = file ? fopen(file, "rb") : stdin;
  int status = 1;
  if (!in)
    perror(file);
  else
    status = upper_case(in, file ? file : "standard input", cpwest, &u);
  if (in && in != stdin) fclose(in);
  kva_plugin_free(u.casehi);
  kva_plugin_free(cpwest);
  return status;
}
