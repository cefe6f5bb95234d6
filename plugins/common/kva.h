/*
 * kva.h - the KVA character conversion plug-in interface.
 *
 * Shared by the plug-ins (CPWEST, CASELO, CASEHI) and by every host that
 * loads them. A host loads a plug-in, calls its info entry with its library
 * version and a CONVERT record that it owns, then calls the conversion entries
 * through func1 (and func2 for a code page converter) and the auxiliary entry
 * through auxfn, from as many threads as it likes: the plug-ins keep no state.
 *
 * Record layout. The field order and the width of every non-pointer field
 * below are fixed on every platform. Where pointers are 4 bytes wide the
 * record is byte-packed and exactly 70 bytes long, each field following the
 * one before it without a gap (so subUni sits at the odd offset 0x1F); this
 * is the layout of the original 16-bit far-pointer build. Where pointers are
 * 8 bytes wide the record is a plain C struct with natural alignment and no
 * packing, 120 bytes long. Both layouts are asserted at compile time below;
 * KVA_RECORD_PACKED is defined where the packed one applies. The header needs
 * C11 or C++11 (for the static assertions).
 *
 * Calling convention. Every entry and every function type of the record is
 * declared KVA_CALL: on 32-bit Windows that is __stdcall, the platform's
 * convention for exported functions (the callee pops its parameters: 28 bytes
 * for a conversion entry, 8 for an info or auxiliary entry); everywhere else
 * it is the platform's default and KVA_CALL is empty. A host declares its
 * own pointers to the entries with these types, or with KVA_CALL.
 *
 * Conversion contract (every BASEFN): the entry converts units from input to
 * output until inmax reaches 0, size reaches 0, the next input unit is 0, or a
 * unit has no mapping. The status is tested in this order: inmax 0 gives
 * KVA_STATUS_INPUT_LIMIT, a 0 unit next gives 0, else KVA_STATUS_OUTPUT_FULL;
 * a unit without a mapping ends the call at once with KVA_STATUS_UNMAPPABLE,
 * counted in *used and not in *emitted, and *badSize = 1. *badSize is written
 * on no other exit. *used and *emitted are written on every exit. The
 * terminator is never consumed or copied and the output is never terminated.
 * inmax and size are 16-bit counts compared with 0 only: a negative inmax
 * stops after 65536 + inmax units. No plug-in tests a pointer: input must
 * hold a 0-terminated string or at least inmax units, output must have room
 * for size units, and the three count pointers must be writable.
 */
#ifndef KVA_KVA_H
#define KVA_KVA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A 16-bit UCS-2 code unit, in the machine's byte order in buffers. */
typedef uint16_t unicode;

/* Interface version that the plug-ins implement (conv_version). */
#define KVA_CONV_VERSION 3

/* Kinds of plug-in (type). */
#define KVA_TYPE_CODEPAGE 1    /* func1: bytes to unicode, func2: unicode to bytes */
#define KVA_TYPE_UNICODE_MAP 3 /* func1: unicode to unicode */

/* Status codes: 16-bit signed results of the entries. */
#define KVA_STATUS_OK 0
#define KVA_STATUS_UNSUPPORTED (-526) /* auxiliary function not offered */
#define KVA_STATUS_INPUT_LIMIT (-529) /* inmax counted down to 0 */
#define KVA_STATUS_OUTPUT_FULL (-530) /* output room used up before the terminator */
#define KVA_STATUS_UNMAPPABLE (-532)  /* an input unit has no mapping */

/* The entries' calling convention (see the head of this file). */
#if defined(_WIN32) && !defined(_WIN64)
#define KVA_CALL __stdcall
#else
#define KVA_CALL
#endif

struct CONVERT;

/* A conversion entry. input and output are untyped: bytes on the byte side of
 * a code page converter, unicode units everywhere else. inmax and *used count
 * input units, size and *emitted output units. */
typedef int16_t (KVA_CALL *BASEFN)(const void *input, void *output, int16_t inmax,
                                   uint16_t size, uint16_t *used, uint16_t *emitted,
                                   uint16_t *badSize);

/* The auxiliary entry: the answer is the result itself; pdata may be null. */
typedef int16_t (KVA_CALL *AUXFN)(uint16_t funcID, void *pdata);

/* The info entry, exported by every plug-in under a name of its own. */
typedef int16_t (KVA_CALL *INFOFN)(uint16_t lib_version, struct CONVERT *convert);

/* Callbacks of the host. The plug-ins neither set nor call them. */
typedef int16_t (KVA_CALL *NMBYTE)(struct CONVERT *convert,
                                   unicode *, uint16_t, uint16_t *, uint8_t *, uint16_t);
typedef int16_t (KVA_CALL *NMUNI)(struct CONVERT *convert,
                                  uint8_t *, uint16_t, uint16_t *, unicode *, uint16_t);
typedef uint8_t *(KVA_CALL *SCBYTE)(struct CONVERT *convert, uint8_t *, int16_t);
typedef unicode *(KVA_CALL *SCUNI)(struct CONVERT *convert, unicode *, int16_t);
typedef int16_t (KVA_CALL *PRBYTE)(struct CONVERT *convert,
                                   unicode *, uint16_t, uint16_t *, uint8_t *, uint16_t *);
typedef int16_t (KVA_CALL *PRUNI)(struct CONVERT *convert,
                                  uint8_t *, uint16_t, uint16_t *, unicode *, uint16_t *);

#if UINTPTR_MAX == 0xFFFFFFFFu
#define KVA_RECORD_PACKED 1
#pragma pack(push, 1)
#endif

/* The conversion record. The host allocates and owns it; an info entry writes
 * only the fields marked "info" and reads none. */
typedef struct CONVERT {
  int32_t tag;             /* the host's */
  uint16_t lib_version;    /* the host library's version */
  int16_t usageCount;      /* the host's */
  uint16_t conv_version;   /* info: KVA_CONV_VERSION */
  uint16_t type;           /* info: KVA_TYPE_CODEPAGE or KVA_TYPE_UNICODE_MAP */
  BASEFN func1;            /* info: first conversion entry */
  BASEFN func2;            /* info (code page converters): second conversion entry */
  BASEFN func3;            /* offered by no plug-in of this kit */
  AUXFN auxfn;             /* info: the auxiliary entry */
  unicode originalSubUni;  /* info (code page converters): default substitute in unicode output */
  uint8_t originalSubByte; /* info (code page converters): default substitute in byte output */
  unicode subUni;          /* the host's */
  uint8_t subByte;         /* the host's */
  int16_t noMapByteAction; /* the host's */
  int16_t noMapUniAction;  /* the host's */
  int16_t scanByteAction;  /* the host's */
  int16_t scanUniAction;   /* the host's */
  NMBYTE noMapByteFunc;    /* the host's */
  NMUNI noMapUniFunc;      /* the host's */
  SCBYTE scanByteFunc;     /* the host's */
  SCUNI scanUniFunc;       /* the host's */
  PRBYTE parseByteFunc;    /* the host's */
  PRUNI parseUniFunc;      /* the host's */
  uint16_t codepage;       /* the host's */
  uint16_t dllHandle;      /* the host's */
} CONVERT;

#ifdef KVA_RECORD_PACKED
#pragma pack(pop)
#endif

#ifdef __cplusplus
#define KVA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KVA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define KVA_ASSERT_OFFSET(field, off) \
  KVA_STATIC_ASSERT(offsetof(CONVERT, field) == (off), "CONVERT." #field " is not at " #off)

#ifdef KVA_RECORD_PACKED
KVA_STATIC_ASSERT(sizeof(CONVERT) == 0x46, "the packed CONVERT record is 70 bytes");
KVA_ASSERT_OFFSET(tag, 0x00);
KVA_ASSERT_OFFSET(lib_version, 0x04);
KVA_ASSERT_OFFSET(usageCount, 0x06);
KVA_ASSERT_OFFSET(conv_version, 0x08);
KVA_ASSERT_OFFSET(type, 0x0A);
KVA_ASSERT_OFFSET(func1, 0x0C);
KVA_ASSERT_OFFSET(func2, 0x10);
KVA_ASSERT_OFFSET(func3, 0x14);
KVA_ASSERT_OFFSET(auxfn, 0x18);
KVA_ASSERT_OFFSET(originalSubUni, 0x1C);
KVA_ASSERT_OFFSET(originalSubByte, 0x1E);
KVA_ASSERT_OFFSET(subUni, 0x1F);
KVA_ASSERT_OFFSET(subByte, 0x21);
KVA_ASSERT_OFFSET(noMapByteAction, 0x22);
KVA_ASSERT_OFFSET(noMapUniAction, 0x24);
KVA_ASSERT_OFFSET(scanByteAction, 0x26);
KVA_ASSERT_OFFSET(scanUniAction, 0x28);
KVA_ASSERT_OFFSET(noMapByteFunc, 0x2A);
KVA_ASSERT_OFFSET(noMapUniFunc, 0x2E);
KVA_ASSERT_OFFSET(scanByteFunc, 0x32);
KVA_ASSERT_OFFSET(scanUniFunc, 0x36);
KVA_ASSERT_OFFSET(parseByteFunc, 0x3A);
KVA_ASSERT_OFFSET(parseUniFunc, 0x3E);
KVA_ASSERT_OFFSET(codepage, 0x42);
KVA_ASSERT_OFFSET(dllHandle, 0x44);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KVA_STATIC_ASSERT(sizeof(CONVERT) == 120, "the natural 64-bit CONVERT record is 120 bytes");
KVA_ASSERT_OFFSET(tag, 0);
KVA_ASSERT_OFFSET(lib_version, 4);
KVA_ASSERT_OFFSET(usageCount, 6);
KVA_ASSERT_OFFSET(conv_version, 8);
KVA_ASSERT_OFFSET(type, 10);
KVA_ASSERT_OFFSET(func1, 16);
KVA_ASSERT_OFFSET(func2, 24);
KVA_ASSERT_OFFSET(func3, 32);
KVA_ASSERT_OFFSET(auxfn, 40);
KVA_ASSERT_OFFSET(originalSubUni, 48);
KVA_ASSERT_OFFSET(originalSubByte, 50);
KVA_ASSERT_OFFSET(subUni, 52);
KVA_ASSERT_OFFSET(subByte, 54);
KVA_ASSERT_OFFSET(noMapByteAction, 56);
KVA_ASSERT_OFFSET(noMapUniAction, 58);
KVA_ASSERT_OFFSET(scanByteAction, 60);
KVA_ASSERT_OFFSET(scanUniAction, 62);
KVA_ASSERT_OFFSET(noMapByteFunc, 64);
KVA_ASSERT_OFFSET(noMapUniFunc, 72);
KVA_ASSERT_OFFSET(scanByteFunc, 80);
KVA_ASSERT_OFFSET(scanUniFunc, 88);
KVA_ASSERT_OFFSET(parseByteFunc, 96);
KVA_ASSERT_OFFSET(parseUniFunc, 104);
KVA_ASSERT_OFFSET(codepage, 112);
KVA_ASSERT_OFFSET(dllHandle, 114);
#endif

#undef KVA_ASSERT_OFFSET

#ifdef __cplusplus
}
#endif

#endif /* KVA_KVA_H */
