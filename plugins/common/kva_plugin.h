/*
 * kva_plugin.h - what a plug-in's own sources need beside kva.h.
 * Not installed: host authors need kva.h alone.
 */
#ifndef KVA_KVA_PLUGIN_H
#define KVA_KVA_PLUGIN_H

#include "kva.h"

/* An entry named in the plug-in's .def, declared
 *   KVA_ENTRY int16_t KVA_CALL Name(...);
 * ELF modules compile with hidden visibility and export through symbol
 * assignments (EXPORT = SourceName) that take the visibility of the source
 * symbol, so the entries alone stay default; the version script then keeps
 * only the upper-case names global. A DLL exports what its .def names and
 * nothing else, so there the entries need no attribute (and GCC knows no
 * visibility on PE). */
#if defined(_WIN32)
#define KVA_ENTRY_VISIBILITY
#else
#define KVA_ENTRY_VISIBILITY __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define KVA_ENTRY extern "C" KVA_ENTRY_VISIBILITY
#else
#define KVA_ENTRY KVA_ENTRY_VISIBILITY
#endif

/* The read-only section that records a module's name, description and
 * marker strings (readelf -p .kva_module NAME.so). PE keeps 8 characters of
 * a section name in an image, so a DLL calls it .kva_mod (objdump -s -j
 * .kva_mod NAME.dll). */
#if defined(_WIN32)
#define KVA_MODULE_SECTION ".kva_mod"
#else
#define KVA_MODULE_SECTION ".kva_module"
#endif

#endif /* KVA_KVA_PLUGIN_H */
