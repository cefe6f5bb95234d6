/* kva.h compiled as C (its static assertions included), natively and, in the
 * test interface.layout32_c, with -m32. */
#include "kva.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(CONVERT) == 70, "packed record");
#else
_Static_assert(sizeof(CONVERT) == 120, "natural record");
#endif
_Static_assert(sizeof(unicode) == 2, "16-bit units");

/* The entry types accept the plug-ins' signatures. */
static int16_t base(const void *in, void *out, int16_t inmax, uint16_t size, uint16_t *used,
                    uint16_t *emitted, uint16_t *bad) {
  (void)in; (void)out; (void)inmax; (void)size; (void)used; (void)emitted; (void)bad;
  return KVA_STATUS_OK;
}
static int16_t aux(uint16_t id, void *p) { (void)id; (void)p; return KVA_STATUS_UNSUPPORTED; }
static int16_t info(uint16_t v, struct CONVERT *c) {
  (void)v;
  c->func1 = base;
  c->auxfn = aux;
  return 0;
}
INFOFN kva_header_c_info = info;
