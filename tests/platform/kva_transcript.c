/*
 * kva_transcript.c - the fixed run of kva_transcript.h, and the .def reader
 * of the hosts. Plain C11 and stdio: it builds for 64-bit and 32-bit Linux
 * and for Windows alike.
 */
#include "kva_transcript.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* ---- the module-definition file ---------------------------------------- */

static char *trim(char *s) {
  char *e;
  while (*s == ' ' || *s == '\t') ++s;
  /* Trimming happens in the caller's buffer: the start moves forward, the end gets a new
     terminator, and the result points into the same string. The test against s stops the walk
     back, so a string of blanks becomes the empty string. */
  e = s + strlen(s);
  while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  *e = '\0';
  return s;
}

/* Reads line by line and returns 1 with def filled, or 0 after a message on stderr. The record is
   cleared first, so the check after the loop can tell a missing statement by its empty string or
   zero count. On failure def may be partly filled. */
int kva_read_def(const char *path, struct kva_def *def) {
  FILE *f = fopen(path, "r");
  char buf[512];
  int in_exports = 0;
  memset(def, 0, sizeof *def);
  if (f == NULL) {
    perror(path);
    return 0;
  }
  while (fgets(buf, sizeof buf, f) != NULL) {
    char *comment = strchr(buf, ';');
    char *line, word[64], name[64];
    int ordinal;
    /* The comment goes before anything is parsed, so a line that holds only a comment trims to
       nothing and is skipped without ending an EXPORTS block. */
    if (comment != NULL) *comment = '\0';
    line = trim(buf);
    if (*line == '\0' || sscanf(line, "%63s", word) != 1) continue;
    if (strcmp(word, "LIBRARY") == 0) {
      /* A LIBRARY line without a name stores nothing; library then stays empty and the final check
         rejects the file. */
      sscanf(line, "LIBRARY %63s", def->library);
      in_exports = 0;
    } else if (strcmp(word, "DESCRIPTION") == 0) {
      const char *open = strchr(line, '\'');
      const char *close = strrchr(line, '\'');
      size_t n;
      /* With a single quote mark strchr and strrchr find the same place, hence close == open. For
         'ab' the quotes are 3 apart and n is 2. Requiring n to be below the array size leaves room
         for the terminator. */
      if (open == NULL || close == open ||
          (n = (size_t)(close - open - 1)) >= sizeof def->description) {
        fprintf(stderr, "%s: DESCRIPTION wants 'text'\n", path);
        fclose(f);
        return 0;
      }
      memcpy(def->description, open + 1, n);
      def->description[n] = '\0';
      in_exports = 0;
    } else if (strcmp(word, "EXPORTS") == 0) {
      in_exports = 1;
    } else if (in_exports && strchr(line, '@') != NULL) {
      /* NAME = Source @n [RESIDENTNAME] */
      if (sscanf(line, "%63s = %*s @%d", name, &ordinal) != 2 ||
          def->export_count == KVA_DEF_MAX_EXPORTS) {
        fprintf(stderr, "%s: export line '%s' not read\n", path, line);
        fclose(f);
        return 0;
      }
      /* The scan gives 2 for a full line such as NAME = Source @3, because the suppressed %*s is
         not counted. The test above also guarantees a free slot here. */
      strcpy(def->export_name[def->export_count], name);
      def->export_ordinal[def->export_count] = ordinal;
      ++def->export_count;
    } else {
      /* Any other statement ends the export block, so a later line with an @ is ignored until
         EXPORTS appears again. */
      in_exports = 0;
    }
  }
  fclose(f);
  if (def->library[0] == '\0' || def->description[0] == '\0' || def->export_count == 0) {
    fprintf(stderr, "%s: wants LIBRARY, DESCRIPTION and EXPORTS\n", path);
    return 0;
  }
  return 1;
}

/* Gives the first export whose ordinal is 1, or NULL. The string lives inside def, so it is valid
   only as long as def is. */
const char *kva_def_info_name(const struct kva_def *def) {
  int k;
  for (k = 0; k < def->export_count; ++k)
    if (def->export_ordinal[k] == 1) return def->export_name[k];
  return NULL;
}

/* ---- the transcript ------------------------------------------------------ */

enum { kLineMax = 4096, kShowMismatches = 8 };

/* Checking reads an existing transcript; writing truncates whatever is at path. When this returns
   0 the file is null, and the other transcript functions must not be called on t. */
int kva_transcript_open(struct kva_transcript *t, const char *path, int checking) {
  t->file = fopen(path, checking ? "r" : "w");
  t->checking = checking;
  t->line = 0;
  t->mismatches = 0;
  if (t->file == NULL) {
    perror(path);
    return 0;
  }
  return 1;
}

static void show(const char *what, const char *text) {
  fprintf(stderr, "  %s %.300s%s\n", what, text, strlen(text) > 300 ? " ..." : "");
}

/* Every difference is counted, but only the first eight are printed, so one early shift in the
   transcript does not flood the output. */
static void mismatch(struct kva_transcript *t, const char *got, const char *want) {
  if (t->mismatches++ < kShowMismatches) {
    fprintf(stderr, "transcript line %ld differs:\n", t->line);
    show("got: ", got);
    show("want:", want);
  }
}

/* Each call stands for exactly one transcript line, so the formatted text must not contain a
   newline. Writing appends it; checking compares it with the next line of the file. There is no
   resynchronising: one line too many makes the following lines compare against their neighbours. */
void kva_line(struct kva_transcript *t, const char *format, ...) {
  /* The two spare bytes matter: got holds at most 4095 characters, and the same line read back
     with "\r\n" and the terminator needs 4098. */
  char got[kLineMax], want[kLineMax + 2];
  va_list ap;
  va_start(ap, format);
  vsnprintf(got, sizeof got, format, ap);
  va_end(ap);
  ++t->line;
  if (!t->checking) {
    fprintf(t->file, "%s\n", got);
    return;
  }
  if (fgets(want, sizeof want, t->file) == NULL) {
    mismatch(t, got, "(end of the expected transcript)");
    return;
  }
  /* Cutting at the first CR or LF lets a transcript with either kind of line ending match, as well
     as a last line without one. */
  want[strcspn(want, "\r\n")] = '\0';
  if (strcmp(got, want) != 0) mismatch(t, got, want);
}

/* Ends the run and returns the number of mismatches, which the host turns into its exit status. A
   failed write is reported through the same number, as 1. */
long kva_transcript_close(struct kva_transcript *t) {
  char rest[kLineMax + 2];
  /* Lines left over mean that this run stopped early. Only one is read, so any number of them adds
     a single mismatch. */
  if (t->checking && fgets(rest, sizeof rest, t->file) != NULL) {
    ++t->line;
    rest[strcspn(rest, "\r\n")] = '\0';
    mismatch(t, "(end of this run's transcript)", rest);
  }
  /* Output is buffered, so a full disk may show only at the flush or at fclose; both are tested
     before the transcript counts as written. */
  if (!t->checking && (ferror(t->file) || fflush(t->file) != 0)) {
    perror("transcript: write failed");
    t->mismatches = 1;
  }
  if (fclose(t->file) != 0 && !t->checking) {
    perror("transcript: close failed");
    t->mismatches = 1;
  }
  if (t->checking && t->mismatches > 0)
    fprintf(stderr, "%ld of %ld transcript lines differ\n", t->mismatches, t->line);
  return t->mismatches;
}

/* Writes one line for each non-empty string in a block of NUL-separated text. Runs of NULs, such
   as padding, give no line. For the 7 bytes "A=1", NUL, NUL, "B", NUL, i goes 0, 4, 5, 7 and the
   lines are A=1 and B. The explicit length in the format keeps a last string without a NUL from
   being read past size. */
void kva_run_section(struct kva_transcript *t, const unsigned char *data, size_t size) {
  size_t i = 0;
  while (i < size) {
    size_t n = 0;
    while (i + n < size && data[i + n] != 0) ++n;
    if (n > 0) kva_line(t, "section %.*s", (int)n, (const char *)data + i);
    i += n + 1;
  }
}

/* ---- the record ------------------------------------------------------------ */

/* Every field of the record in order, with its offset in the byte-packed
 * 70-byte layout of 4-byte-pointer platforms, written out here from the
 * record's definition (not from kva.h), and its width. Where pointers are 4
 * bytes the hosts check these offsets against the compiled header and use
 * them; where they are 8, the header's natural offsets are used. */
struct field {
  const char *name;
  unsigned packed; /* offset in the 70-byte record */
  unsigned width;  /* 0: a pointer */
  size_t offset;   /* this build's offset (offsetof) */
};

/* The name string and the offsetof come from one token, so an entry cannot be labelled with
   another field's offset. */
#define FIELD(name, packed, width)                                                                 \
  { #name, packed, width, offsetof(CONVERT, name) }
/* The order of this table is the order of the field lines in the transcript, so moving an entry
   changes the expected output. In the packed layout each offset is the previous one plus its
   width, with 4 for a pointer: func1 at 0x0C is followed by func2 at 0x10. */
static const struct field fields[] = {
    FIELD(tag, 0x00, 4),
    FIELD(lib_version, 0x04, 2),
    FIELD(usageCount, 0x06, 2),
    FIELD(conv_version, 0x08, 2),
    FIELD(type, 0x0A, 2),
    FIELD(func1, 0x0C, 0),
    FIELD(func2, 0x10, 0),
    FIELD(func3, 0x14, 0),
    FIELD(auxfn, 0x18, 0),
    FIELD(originalSubUni, 0x1C, 2),
    FIELD(originalSubByte, 0x1E, 1),
    FIELD(subUni, 0x1F, 2),
    FIELD(subByte, 0x21, 1),
    FIELD(noMapByteAction, 0x22, 2),
    FIELD(noMapUniAction, 0x24, 2),
    FIELD(scanByteAction, 0x26, 2),
    FIELD(scanUniAction, 0x28, 2),
    FIELD(noMapByteFunc, 0x2A, 0),
    FIELD(noMapUniFunc, 0x2E, 0),
    FIELD(scanByteFunc, 0x32, 0),
    FIELD(scanUniFunc, 0x36, 0),
    FIELD(parseByteFunc, 0x3A, 0),
    FIELD(parseUniFunc, 0x3E, 0),
    FIELD(codepage, 0x42, 2),
    FIELD(dllHandle, 0x44, 2),
};
#undef FIELD
/* The last field, dllHandle, starts at 0x44 and takes 2 bytes, which gives 0x46, or 70. */
enum { kFields = sizeof fields / sizeof fields[0], kPackedSize = 0x46 };

static unsigned field_width(const struct field *f) {
  return f->width ? f->width : (unsigned)sizeof(void *);
}

static size_t field_offset(const struct field *f) {
  return sizeof(void *) == 4 ? f->packed : f->offset;
}

/* On 4-byte-pointer platforms the hand-written packed layout must be the
 * compiled one. */
static int layout_agrees(struct kva_transcript *t) {
  size_t k;
  /* With wider pointers there is nothing to compare. Agreement writes no line at all, so the
     transcript stays the same for both pointer sizes. */
  if (sizeof(void *) != 4) return 1;
  if (sizeof(CONVERT) != kPackedSize) {
    kva_line(t, "record is %u bytes, want the packed %u", (unsigned)sizeof(CONVERT), kPackedSize);
    return 0;
  }
  for (k = 0; k < kFields; ++k) {
    if (fields[k].offset != fields[k].packed) {
      kva_line(t, "record field %s at %u, want %u", fields[k].name, (unsigned)fields[k].offset,
               fields[k].packed);
      return 0;
    }
  }
  return 1;
}

/* Assembles the value from bytes because a packed field can sit at an odd address, as subUni does
   at 0x1F. The bytes 34 12 give 0x1234. */
static uint32_t read_le(const unsigned char *p, unsigned width) {
  uint32_t v = 0;
  unsigned i;
  for (i = 0; i < width && i < 4; ++i) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

/* The two patterns are complements at every position, for example A5 and 5A at offset 0. A byte
   that info stores can therefore equal at most one of them, which is what lets run_info detect
   every write. */
static unsigned char pattern_byte(int which, size_t i) {
  unsigned char b = (unsigned char)(0xA5u + 7u * (unsigned)i);
  return which ? (unsigned char)~b : b;
}

/* The record as bytes: the hosts fill and inspect it byte by byte. */
typedef union {
  CONVERT record;
  unsigned char bytes[sizeof(CONVERT)];
} record_bytes;

/* Calls info on two records filled with different patterns and reports
 * every field whose bytes changed in either; keeps the first record. */
static int run_info(struct kva_transcript *t, INFOFN info, uint16_t lib_version,
                    record_bytes *keep) {
  record_bytes r[2];
  int16_t status[2];
  int which, ok = 1;
  size_t k, i;
  unsigned char covered[sizeof(CONVERT)] = {0};
  for (which = 0; which < 2; ++which) {
    for (i = 0; i < sizeof(CONVERT); ++i) r[which].bytes[i] = pattern_byte(which, i);
    status[which] = info(lib_version, &r[which].record);
  }
  kva_line(t, "info lib_version=%u status %d %d", lib_version, status[0], status[1]);
  for (k = 0; k < kFields; ++k) {
    const struct field *f = &fields[k];
    const size_t off = field_offset(f);
    const unsigned w = field_width(f);
    int changed = 0, same;
    for (i = off; i < off + w; ++i) {
      covered[i] = 1;
      /* One record alone could miss a write: storing A5 at offset 0 looks untouched in the first
         record but differs from the 5A in the second. */
      changed |= r[0].bytes[i] != pattern_byte(0, i) || r[1].bytes[i] != pattern_byte(1, i);
    }
    if (!changed) continue;
    /* A field stored whole holds the same value in both records. A byte that was left alone still
       has its two complementary patterns, so the comparison fails and the field counts as written
       in part. */
    same = memcmp(r[0].bytes + off, r[1].bytes + off, w) == 0;
    if (!same) {
      kva_line(t, "field %s written in part", f->name);
      ok = 0;
    } else if (f->width == 0) {
      void *p;
      memcpy(&p, r[0].bytes + off, sizeof p);
      /* Addresses differ from one load to the next and between platforms, so the transcript
         records only whether the pointer is null. */
      kva_line(t, "field %s %s", f->name, p != NULL ? "set" : "null");
    } else {
      kva_line(t, "field %s %x", f->name, (unsigned)read_le(r[0].bytes + off, w));
    }
  }
  /* Bytes that belong to no field exist only where the compiler pads the record. They must keep
     their pattern; a change adds a line that an unpadded build would not write. */
  for (i = 0; i < sizeof(CONVERT); ++i) {
    if (!covered[i] && (r[0].bytes[i] != pattern_byte(0, i) || r[1].bytes[i] != pattern_byte(1, i)))
      kva_line(t, "padding byte changed");
  }
  {
    /* A second call on the same record stores the same values again. */
    record_bytes again = r[0];
    /* The call works on a copy, so the record handed back to the caller is still the one from the
       first call. */
    int16_t s = info(lib_version, &again.record);
    kva_line(t, "info again status %d record %s", s,
             memcmp(again.bytes, r[0].bytes, sizeof(CONVERT)) == 0 ? "unchanged" : "changed");
  }
  *keep = r[0];
  return ok;
}

/* Gives NULL both for a null pointer in the record and for a name that is not in the table. */
static void *record_pointer(const record_bytes *r, const char *name) {
  size_t k;
  void *p = NULL;
  for (k = 0; k < kFields; ++k)
    if (strcmp(fields[k].name, name) == 0)
      memcpy(&p, r->bytes + field_offset(&fields[k]), sizeof p);
  return p;
}

static unsigned record_u16(const record_bytes *r, const char *name) {
  size_t k;
  for (k = 0; k < kFields; ++k)
    if (strcmp(fields[k].name, name) == 0)
      return (unsigned)read_le(r->bytes + field_offset(&fields[k]), 2);
  return 0;
}

/* Calls aux twice for each id, with NULL and with a buffer of known bytes, so that the transcript
   shows both the two statuses and whether the buffer was changed. */
static void run_aux(struct kva_transcript *t, AUXFN aux) {
  static const uint16_t ids[] = {0, 1, 2, 3, 0x7FFF, 0x8000, 0xFFFF};
  size_t k;
  for (k = 0; k < sizeof ids / sizeof ids[0]; ++k) {
    unsigned char data[16], before[16];
    int16_t with_null, with_data;
    memset(data, 0x5C, sizeof data);
    memcpy(before, data, sizeof data);
    with_null = aux(ids[k], NULL);
    with_data = aux(ids[k], data);
    kva_line(t, "aux %u -> %d %d pdata %s", ids[k], with_null, with_data,
             memcmp(data, before, sizeof data) == 0 ? "untouched" : "written");
  }
}

/* ---- the conversions ------------------------------------------------------- */

/* Unit buffers of either width, aligned to 64 bytes so that the offsets
 * below place strides at known alignments on every platform. */
enum { kBufferUnits = 1024, kMaxLength = 200, kCanary = 4 };
/* Both buffers are shared by the table and the cases, and each call prepares them afresh. The
   largest use is 3 + 204 + 4 = 211 units of output, well inside 1024. */
static _Alignas(64) unsigned char in_buffer[kBufferUnits * 2];
static _Alignas(64) unsigned char out_buffer[kBufferUnits * 2];

/* The index counts units, not bytes. Two-byte units are copied in the machine's own byte order, as
   a uint16_t would be stored. */
static void put_unit(unsigned char *buf, unsigned width, size_t i, unsigned v) {
  if (width == 1) {
    buf[i] = (unsigned char)v;
  } else {
    const uint16_t u = (uint16_t)v;
    memcpy(buf + 2 * i, &u, 2);
  }
}

static unsigned get_unit(const unsigned char *buf, unsigned width, size_t i) {
  uint16_t u;
  if (width == 1) return buf[i];
  memcpy(&u, buf + 2 * i, 2);
  return u;
}

/* One conversion entry of the module. run_table allocates and fills the two lists, run_cases draws
   its input from them, and kva_run_module frees them afterwards. */
struct direction {
  const char *name;
  BASEFN fn;
  unsigned in_width, out_width; /* bytes per unit */
  /* Results of the single-unit table: mapped and unmappable inputs. */
  unsigned *mapped, *unmappable;
  size_t mapped_count, unmappable_count;
};

/* Converts each unit value on its own, followed by a zero, and sorts the values into the lists by
   result. Zero itself is left out because it ends a string. */
static void run_table(struct kva_transcript *t, struct direction *d) {
  const unsigned last = d->in_width == 1 ? 0xFF : 0xFFFF;
  unsigned v;
  d->mapped = malloc(sizeof(unsigned) * (last + 1));
  d->unmappable = malloc(sizeof(unsigned) * (last + 1));
  d->mapped_count = d->unmappable_count = 0;
  if (d->mapped == NULL || d->unmappable == NULL) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  kva_line(t, "table %s: unit -> output status used emitted badSize", d->name);
  for (v = 1; v <= last; ++v) {
    /* These start values make a result that the function never stored visible: used or emitted
       would print as 56797 and bad as beef. */
    uint16_t used = 0xDDDD, emitted = 0xDDDD, bad = 0xBEEF;
    int16_t status;
    memset(out_buffer, 0xEE, 8);
    memset(in_buffer, 0, 8);
    put_unit(in_buffer, d->in_width, 0, v);
    status = d->fn(in_buffer, out_buffer, 2, 2, &used, &emitted, &bad);
    kva_line(t, "%x %x %d %u %u %x", v, get_unit(out_buffer, d->out_width, 0), status, used,
             emitted, bad);
    /* Values are added in rising order, and pick_mapped relies on that. A value with any other
       outcome goes into neither list. */
    if (status == KVA_STATUS_OK && emitted == 1) d->mapped[d->mapped_count++] = v;
    if (status == KVA_STATUS_UNMAPPABLE) d->unmappable[d->unmappable_count++] = v;
  }
}

/* A fixed generator in 32-bit wrapping arithmetic gives the same sequence on every platform, which
   rand would not. The low bits of such a generator repeat quickly, so they are shifted out. */
static uint32_t lcg(uint32_t *state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

/* A mapped unit, three times in four from the ASCII range where it has
 * mapped units (the fast paths' strides), else from all of them. */
static unsigned pick_mapped(const struct direction *d, uint32_t *state) {
  /* The list is sorted, so counting its leading entries below 0x80 gives the size of the ASCII
     part. The list must not be empty, since its length is used as a divisor; run_cases checks
     that. */
  size_t ascii = 0;
  while (ascii < d->mapped_count && d->mapped[ascii] < 0x80) ++ascii;
  if (ascii > 0 && lcg(state) % 4 != 0) return d->mapped[lcg(state) % ascii];
  return d->mapped[lcg(state) % d->mapped_count];
}

static void hex_units(char *line, size_t room, const char *head, const unsigned char *buf,
                      unsigned width, size_t from, size_t count) {
  /* A unit takes at most 5 characters, a space and four digits, plus the terminator, which is the
     6 in the loop's test. The longest dump, 208 units, needs about 1040 characters and fits a
     transcript line. */
  size_t i, n = (size_t)snprintf(line, room, "%s", head);
  for (i = 0; i < count && n + 6 < room; ++i)
    n += (size_t)snprintf(line + n, room - n, " %x", get_unit(buf, width, from + i));
}

struct string_case {
  size_t n;          /* units before the terminator */
  size_t in_offset;  /* units from the aligned buffer start */
  size_t out_offset; /* units; ignored in place */
  int16_t inmax;
  uint16_t size;
  long bad_at; /* position of an unmappable unit, or -1 */
  int in_place;
};

static void run_case(struct kva_transcript *t, const struct direction *d,
                     const struct string_case *c, uint32_t *state) {
  char line[kLineMax];
  unsigned char *in, *out;
  size_t i, dump;
  uint16_t used = 0xDDDD, emitted = 0xDDDD, bad = 0xBEEF;
  int16_t status;
  /* Everything around the string is 0x41 rather than zero, so a conversion that ran past the
     terminator would go on and show in the counts or the output. */
  for (i = 0; i < sizeof in_buffer / d->in_width; ++i) put_unit(in_buffer, d->in_width, i, 0x41);
  memset(out_buffer, 0xEE, sizeof out_buffer);
  for (i = 0; i < c->n; ++i) {
    /* A bad_at of -1 matches no index, so all units are then mapped ones. The generator's state
       carries over between cases: adding or reordering cases changes the input of those after it. */
    const unsigned v = (long)i == c->bad_at ? d->unmappable[lcg(state) % d->unmappable_count]
                                            : pick_mapped(d, state);
    put_unit(in_buffer, d->in_width, c->in_offset + i, v);
  }
  put_unit(in_buffer, d->in_width, c->in_offset + c->n, 0);
  in = in_buffer + c->in_offset * d->in_width;
  out = c->in_place ? in : out_buffer + c->out_offset * d->out_width;
  kva_line(t, "case %s n=%u in@%u out@%u inmax=%d size=%u%s", d->name, (unsigned)c->n,
           (unsigned)c->in_offset, c->in_place ? (unsigned)c->in_offset : (unsigned)c->out_offset,
           c->inmax, c->size, c->in_place ? " in place" : "");
  /* The input is written out before the call because an in-place conversion overwrites it. */
  hex_units(line, sizeof line, "in", in, d->in_width, 0, c->n);
  kva_line(t, "%s", line);
  status = d->fn(in, out, c->inmax, c->size, &used, &emitted, &bad);
  kva_line(t, "-> %d %u %u %x", status, used, emitted, bad);
  /* Four units past the stated output size are dumped as well, so a write beyond the limit changes
     the transcript. */
  dump = (size_t)c->size + kCanary;
  hex_units(line, sizeof line, "out", out, d->out_width, 0, dump);
  kva_line(t, "%s", line);
}

static void run_cases(struct kva_transcript *t, const struct direction *d) {
  static const size_t lengths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 100, 200};
  static const size_t in_offsets[] = {0, 1, 5};
  static const size_t out_offsets[] = {0, 3};
  /* The seed is set again for each direction, so the cases of one do not depend on how many
     numbers the other drew. */
  uint32_t state = 0x4B5641u; /* "KVA" */
  size_t li, ii, oi;
  if (d->mapped_count == 0) {
    kva_line(t, "cases %s: no mapped unit", d->name);
    return;
  }
  for (li = 0; li < sizeof lengths / sizeof lengths[0]; ++li) {
    const size_t n = lengths[li];
    for (ii = 0; ii < sizeof in_offsets / sizeof in_offsets[0]; ++ii) {
      for (oi = 0; oi < sizeof out_offsets / sizeof out_offsets[0]; ++oi) {
        /* inmax and size: room to spare; inmax exactly n (stops before the
         * terminator); size exactly n and one short; half of each; then an
         * unmappable unit in the middle; then in place. */
        const struct string_case base = {
            n, in_offsets[ii], out_offsets[oi], -1, (uint16_t)(n + 4), -1, 0};
        /* Nine is the most that the lines below can fill; conditions drop some of them. For n = 7
           the sizes tried are 11, 7, 6 and 3, and inmax is -1, 7 and 3. */
        struct string_case c[9];
        size_t k, count = 0;
        for (k = 0; k < 9; ++k) c[k] = base;
        c[count++].inmax = -1;
        c[count].inmax = (int16_t)n, ++count;
        c[count].size = (uint16_t)n, ++count;
        /* Without the test, n = 0 would wrap to a size of 65535. */
        if (n > 0) c[count].size = (uint16_t)(n - 1), ++count;
        c[count].inmax = (int16_t)(n / 2), ++count;
        c[count].size = (uint16_t)(n / 2), ++count;
        if (n > 0 && d->unmappable_count > 0) c[count].bad_at = (long)(n / 2), ++count;
        /* In place works only when output units are no wider than input units; otherwise the
           output would overrun input not yet read. The output offset is ignored there, so one pass
           of the inner loop is enough. */
        if (d->out_width <= d->in_width && oi == 0) {
          c[count].in_place = 1, ++count;
          if (n > 0 && d->unmappable_count > 0)
            c[count].in_place = 1, c[count].bad_at = (long)(n / 3), ++count;
        }
        for (k = 0; k < count; ++k) run_case(t, d, &c[k], &state);
      }
    }
  }
}

/* Runs the fixed sequence: layout, info, aux, one table per direction, then the string cases. It
   returns 0 when the record is unusable and the run has to stop; differences from the transcript
   are not reported here but counted in t. */
int kva_run_module(struct kva_transcript *t, INFOFN info) {
  static const uint16_t versions[] = {0, 121, 0xFFFF};
  record_bytes r;
  struct direction dirs[2];
  size_t k, count = 0;
  unsigned type;
  AUXFN aux;
  int ok = layout_agrees(t);
  /* Each round overwrites r, so the rest of the run uses the record from the last version, 0xFFFF. */
  for (k = 0; ok && k < sizeof versions / sizeof versions[0]; ++k)
    ok = run_info(t, info, versions[k], &r);
  if (!ok) return 0;
  type = record_u16(&r, "type");
  memset(dirs, 0, sizeof dirs);
  /* The record's pointers, read from its bytes (memcpy: a data pointer's
   * bytes into a function pointer of the same size). */
  if (type == KVA_TYPE_CODEPAGE) {
    /* The names double as keys for record_pointer, so they must match entries of the field table.
       The widths decide how many values run_table tries: 255 for bytes, 65535 for two-byte units. */
    dirs[0].name = "func1", dirs[0].in_width = 1, dirs[0].out_width = 2;
    dirs[1].name = "func2", dirs[1].in_width = 2, dirs[1].out_width = 1;
    count = 2;
  } else if (type == KVA_TYPE_UNICODE_MAP) {
    dirs[0].name = "func1", dirs[0].in_width = 2, dirs[0].out_width = 2;
    count = 1;
  } else {
    kva_line(t, "type %u unknown", type);
    return 0;
  }
  {
    void *p = record_pointer(&r, "auxfn");
    if (p == NULL) {
      kva_line(t, "auxfn null");
      return 0;
    }
    memcpy(&aux, &p, sizeof aux);
    run_aux(t, aux);
  }
  for (k = 0; k < count; ++k) {
    void *p = record_pointer(&r, dirs[k].name);
    if (p == NULL) {
      kva_line(t, "%s null", dirs[k].name);
      return 0;
    }
    memcpy(&dirs[k].fn, &p, sizeof dirs[k].fn);
    run_table(t, &dirs[k]);
  }
  /* The cases wait until all tables are written, which fixes the order of the transcript, and the
     lists are released only after their last use. */
  for (k = 0; k < count; ++k) {
    run_cases(t, &dirs[k]);
    free(dirs[k].mapped);
    free(dirs[k].unmappable);
  }
  return 1;
}
