/*
 * kva_plugin.h - what a plug-in's own sources need beside kva.h.
 * Not installed: host authors need kva.h alone.
 */
#ifndef KVA_KVA_PLUGIN_H
#define KVA_KVA_PLUGIN_H

#include "kva.h"

/* An entry named in the plug-in's .def. Modules compile with hidden
 * visibility and export through symbol assignments (EXPORT = SourceName) that
 * take the visibility of the source symbol, so the entries alone stay
 * default; the version script then keeps only the upper-case names global. */
#ifdef __cplusplus
#define KVA_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define KVA_ENTRY __attribute__((visibility("default")))
#endif

/* The read-only section that records a module's name, description and
 * marker strings (readelf -p .kva_module NAME.so). */
#define KVA_MODULE_SECTION ".kva_module"

#endif /* KVA_KVA_PLUGIN_H */
