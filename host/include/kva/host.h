/*
 * kva/host.h - the kva host library for C hosts (C99 or later; C++ too).
 *
 * Load a KVA plug-in by path or by name, read what it is, and convert a
 * buffer or a stream through it with a policy for characters that have no
 * mapping. These functions are the C++ library of <kva/host.hpp> seen
 * through opaque handles: the same loader, the same converter, the same
 * rules.
 *
 *   kva_plugin *cp;
 *   if (kva_plugin_load_named("CPWEST", NULL, &cp) != KVA_OK)
 *     fprintf(stderr, "%s\n", kva_last_error());
 *   uint16_t text[4];
 *   size_t n;
 *   kva_convert(cp, KVA_TO_UNICODE, NULL, "caf\xE9", 4, text, 4, &n, NULL);
 *   kva_plugin_free(cp);
 *
 * Results. Every function but kva_version, kva_last_error and the two
 * _free functions returns a kva_result: KVA_OK, or the reason it did
 * nothing (or stopped). No function aborts, throws or prints; a null
 * handle or out-pointer gives KVA_ERR_ARGUMENT. After a result other than
 * KVA_OK, kva_last_error() gives a one-line message for it.
 *
 * Units. A code page plug-in converts bytes to 16-bit Unicode units
 * (KVA_TO_UNICODE, through its func1) and back (KVA_TO_BYTES, func2); a
 * Unicode map (KVA_MAP) converts 16-bit units to 16-bit units. Counts and
 * offsets are in the units of their side: bytes, or 16-bit units in the
 * machine's byte order. A 0 unit is converted like any other. Every input
 * unit gives at most one output unit, so room for as many output units as
 * there are input units is always enough.
 *
 * Threads. A kva_plugin may be used from any number of threads at once; a
 * kva_converter by one thread at a time. A converter keeps its plug-in
 * loaded, so the plug-in may be freed before the converters made from it.
 *
 * Link with -lkva_host (pkg-config kva-host), or in CMake with
 * kva::host_shared or kva::host (static) of find_package(kva).
 */
#ifndef KVA_HOST_H
#define KVA_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a call. */
typedef enum kva_result {
  KVA_OK = 0,
  KVA_ERR_ARGUMENT = 1,    /* a null pointer, or a value out of range */
  KVA_ERR_NOT_FOUND = 2,   /* no such plug-in file */
  KVA_ERR_NOT_PLUGIN = 3,  /* the file cannot be loaded, or it is not a KVA plug-in */
  KVA_ERR_TYPE = 4,        /* the plug-in does not convert in that direction */
  KVA_ERR_UNMAPPABLE = 5,  /* a character without a mapping, under KVA_STOP */
  KVA_ERR_OUTPUT_FULL = 6, /* kva_convert: the output does not hold the result */
  KVA_ERR_SINK = 7,        /* the sink asked to stop */
  KVA_ERR_PLUGIN = 8,      /* the plug-in broke the conversion contract */
  KVA_ERR_STOPPED = 9,     /* the converter stopped on an earlier error: reset it */
  KVA_ERR_NO_MEMORY = 10,
  KVA_ERR_INTERNAL = 11    /* anything else; see kva_last_error() */
} kva_result;

/* Which entry converts (kva_converter_new, kva_convert). */
enum {
  KVA_TO_UNICODE = 0, /* code page bytes to 16-bit units */
  KVA_TO_BYTES = 1,   /* 16-bit units to code page bytes */
  KVA_MAP = 2         /* 16-bit units through a Unicode map */
};

/* What happens to a character that has no mapping (kva_policy.action). */
enum {
  KVA_STOP = 0,       /* the conversion stops with KVA_ERR_UNMAPPABLE */
  KVA_SUBSTITUTE = 1, /* one substitute takes its place */
  KVA_SKIP = 2        /* it is left out */
};

/* The kinds of plug-in (kva_plugin_type), as in <kva/kva.h>. */
#define KVA_TYPE_CODEPAGE 1
#define KVA_TYPE_UNICODE_MAP 3

/* A policy; all zeros (or a null pointer) is KVA_STOP with the plug-in's
 * own substitutes. */
typedef struct kva_policy {
  int action;   /* KVA_STOP, KVA_SUBSTITUTE or KVA_SKIP */
  int has_sub;  /* non-zero: sub replaces the plug-in's own substitute */
  uint16_t sub; /* a 16-bit unit for KVA_TO_UNICODE, a byte (up to 0xFF) for KVA_TO_BYTES */
} kva_policy;

/* The character that stopped a conversion under KVA_STOP. */
typedef struct kva_unmappable {
  uint64_t offset; /* input units before it, over the whole stream */
  uint32_t value;  /* the byte, the 16-bit unit, or the code point of a surrogate pair */
  uint32_t length; /* input units it takes: 1, or 2 for a surrogate pair */
} kva_unmappable;

typedef struct kva_plugin kva_plugin;
typedef struct kva_converter kva_converter;

/* Receives output units (bytes for KVA_TO_BYTES, 16-bit units otherwise) in
 * pieces of any size; returns 0 to go on, anything else to stop the
 * conversion with KVA_ERR_SINK. It must not call the converter. */
typedef int (*kva_sink)(void *context, const void *units, size_t count);

/* The kit's version, e.g. "1.21". */
const char *kva_version(void);

/* The message of this thread's last call that did not return KVA_OK: one
 * line without a program name, e.g. "CPWEST.so: cannot load: ...". Valid
 * until this thread's next such call; "" before any. */
const char *kva_last_error(void);

/* Loads the plug-in at path and calls its info entry. */
kva_result kva_plugin_load(const char *path, kva_plugin **plugin);

/* Loads dir/NAME.so, or else the same with NAME in upper case (cpwest finds
 * CPWEST.so); a null dir is the installed plug-in folder (kva_plugin_dir).
 * name is not empty and has no '/'; a dir given is not empty. */
kva_result kva_plugin_load_named(const char *name, const char *dir, kva_plugin **plugin);

/* The installed plug-in folder: PREFIX/lib/kva beside the shared library
 * wherever the install was moved, or the folder the kit was configured
 * with. */
kva_result kva_plugin_dir(const char **dir);

/* Unloads the plug-in once its last converter is freed; null is ignored. */
void kva_plugin_free(kva_plugin *plugin);

/* What the plug-in is. The strings live as long as the plug-in. */
kva_result kva_plugin_path(const kva_plugin *plugin, const char **path);
kva_result kva_plugin_module_name(const kva_plugin *plugin, const char **name);
kva_result kva_plugin_description(const kva_plugin *plugin, const char **description);
kva_result kva_plugin_type(const kva_plugin *plugin, uint16_t *type);
/* The interface version the plug-in implements (3). */
kva_result kva_plugin_conv_version(const kva_plugin *plugin, uint16_t *version);
/* The auxiliary entry's answer to func_id. */
kva_result kva_plugin_aux(const kva_plugin *plugin, uint16_t func_id, int16_t *answer);

/* A stream conversion in one direction; policy may be null. */
kva_result kva_converter_new(const kva_plugin *plugin, int direction, const kva_policy *policy,
                             kva_converter **converter);

/* Converts count input units, passing the output to sink; pieces may be of
 * any size (a surrogate pair split between two pieces is one character).
 * On KVA_ERR_UNMAPPABLE the output before the character has been passed
 * on and kva_converter_unmappable() tells which it is; nothing after it
 * has been taken, and the next feed goes on right after it: feed the rest
 * of the stream from its unit offset + length. After any other error the
 * converter is stopped (KVA_ERR_STOPPED) until kva_converter_reset(). */
kva_result kva_converter_feed(kva_converter *converter, const void *units, size_t count,
                              kva_sink sink, void *context);

/* Ends the stream: converts what waits for more input (a high surrogate at
 * the end of the last piece). The converter may then start a new stream. */
kva_result kva_converter_finish(kva_converter *converter, kva_sink sink, void *context);

/* The character of the last KVA_ERR_UNMAPPABLE; KVA_ERR_ARGUMENT if the
 * converter has not stopped on one since its last reset. */
kva_result kva_converter_unmappable(const kva_converter *converter, kva_unmappable *bad);

/* Input units taken since the start or the last reset (less any that wait). */
kva_result kva_converter_units_in(const kva_converter *converter, uint64_t *units);

/* Forgets the stream: a fresh start, offsets from 0 again. */
kva_result kva_converter_reset(kva_converter *converter);

void kva_converter_free(kva_converter *converter);

/* Converts a whole buffer of in_count units. *out_count receives the
 * number of output units of the conversion (up to the character that
 * stopped it, under KVA_STOP), of which the first out_room are written to
 * output; when they are more than out_room the result is
 * KVA_ERR_OUTPUT_FULL, so a call with out_room 0 (output may then be null)
 * measures. bad, if not null, receives the character of a
 * KVA_ERR_UNMAPPABLE. */
kva_result kva_convert(const kva_plugin *plugin, int direction, const kva_policy *policy,
                       const void *input, size_t in_count, void *output, size_t out_room,
                       size_t *out_count, kva_unmappable *bad);

#ifdef __cplusplus
}
#endif

#endif /* KVA_HOST_H */
