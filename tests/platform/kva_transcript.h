/*
 * kva_transcript.h - one fixed run of a loaded plug-in, written down line by
 * line, so that two builds of the same module on different platforms can be
 * compared: the 64-bit Linux module writes the transcript (elf_host --write),
 * and every other build (32-bit Linux, Windows DLLs) runs the same steps and
 * compares each line with it (--check).
 *
 * The run, for the module whose info entry the host found:
 *   - the strings of the module section (MODULE=, DESCRIPTION=, markers), as
 *     the host read them from the module file or image;
 *   - the info entry on a record filled with two patterns, for three library
 *     versions: its status, and every field whose bytes changed, by name, with
 *     its value (pointer fields as "set"); bytes of no field that changed;
 *   - the auxiliary entry (through auxfn) for a few function numbers;
 *   - each conversion entry (func1, func2 through the record) on every single
 *     input unit (1-255 for bytes, 1-65535 for units): output unit, status,
 *     used, emitted, badSize;
 *   - each conversion entry on a fixed series of strings built from those
 *     results (mapped units mostly ASCII, some not, an unmappable one in
 *     some), at several input and output alignments, with inmax and size
 *     cutting them short, and in place where the output is not wider: status,
 *     counts and the whole output region with canaries beyond it.
 * Nothing in a line depends on the record's layout, the pointer width or the
 * platform.
 */
#ifndef KVA_TRANSCRIPT_H
#define KVA_TRANSCRIPT_H

#include <stdio.h>

#include "kva.h"

/* The module-definition file as the hosts read it, on their own. */
#define KVA_DEF_MAX_EXPORTS 16
struct kva_def {
  char library[64];
  char description[256];
  int export_count;
  char export_name[KVA_DEF_MAX_EXPORTS][64];
  int export_ordinal[KVA_DEF_MAX_EXPORTS];
};

/* Reads path; on failure prints "path: what" on stderr and returns 0. */
int kva_read_def(const char *path, struct kva_def *def);

/* The export at ordinal 1 (the info entry), or NULL. */
const char *kva_def_info_name(const struct kva_def *def);

/* Where the transcript goes: written to a file, or compared line by line with
 * one. */
struct kva_transcript {
  FILE *file;
  int checking;
  long line;
  long mismatches;
};

/* Opens path for --write (checking 0) or --check (checking 1). */
int kva_transcript_open(struct kva_transcript *t, const char *path, int checking);

/* One line (printf format, no newline). */
void kva_line(struct kva_transcript *t, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Ends the transcript: in --check, a missing or extra line is a mismatch.
 * Returns the number of mismatches (0 when written). */
long kva_transcript_close(struct kva_transcript *t);

/* The strings of a module section: NUL-terminated, one after the other;
 * empty strings (padding) are skipped. */
void kva_run_section(struct kva_transcript *t, const unsigned char *data, size_t size);

/* The whole run from the info entry on. Returns 0 when the info entry left
 * no usable record (the transcript says why). */
int kva_run_module(struct kva_transcript *t, INFOFN info);

#endif /* KVA_TRANSCRIPT_H */
