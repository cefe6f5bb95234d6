// Compiled with -m32 -fsyntax-only by the test interface.layout32: where
// pointers are 4 bytes, kva.h gives the byte-packed 70-byte record.
#include "kva_layout.hpp"

static_assert(sizeof(void *) == 4, "compile this file with -m32");
#ifndef KVA_RECORD_PACKED
#error "kva.h did not choose the packed layout"
#endif
static_assert(kva::test::layout_matches(), "the packed CONVERT layout differs from the table");
static_assert(offsetof(CONVERT, subUni) % 2 == 1, "subUni sits at an odd offset");
