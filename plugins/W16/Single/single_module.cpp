// single_module.cpp - a code page module: the single-byte converter bound to
// one page, with its info, conversion and auxiliary entries and its marker
// strings. kva_single_page (SinglePage.cmake) builds it once per page with
//   KVA_PAGE_NUMBER   the page's number, 1252: the info entry is
//                     KVAGetInfo_<number>, the page kva::single::cp<number>;
//   KVA_PAGE_HEADER   its generated header, "page_1252.h".
#include "single_fast.hpp"

#if !defined(KVA_PAGE_NUMBER) || !defined(KVA_PAGE_HEADER)
#error "KVA_PAGE_NUMBER and KVA_PAGE_HEADER name the page of this module"
#endif
#include KVA_PAGE_HEADER

#define KVA_PASTE2(a, b) a##b
#define KVA_PASTE(a, b) KVA_PASTE2(a, b)
#define KVA_INFO_ENTRY KVA_PASTE(KVAGetInfo_, KVA_PAGE_NUMBER)

namespace this_page = kva::single::KVA_PASTE(cp, KVA_PAGE_NUMBER);

// The module's constant data opens with its markers, which no code reads.
[[gnu::section(KVA_MODULE_SECTION), gnu::used]] static const auto kva_page_markers =
    this_page::markers;

KVA_ENTRY int16_t KVA_CALL KVA_INFO_ENTRY(uint16_t lib_version, CONVERT *convert);
KVA_ENTRY int16_t KVA_CALL KVAToUni(const void *input, void *output, int16_t inmax,
                                    uint16_t size, uint16_t *used, uint16_t *emitted,
                                    uint16_t *badSize);
KVA_ENTRY int16_t KVA_CALL KVAToByte(const void *input, void *output, int16_t inmax,
                                     uint16_t size, uint16_t *used, uint16_t *emitted,
                                     uint16_t *badSize);
KVA_ENTRY int16_t KVA_CALL KVAAux(uint16_t funcID, void *pdata);

int16_t KVA_CALL KVA_INFO_ENTRY(uint16_t /*lib_version: ignored*/, CONVERT *convert) {
  kva::single::fill_info(convert, KVAToUni, KVAToByte, KVAAux);
  return KVA_STATUS_OK;
}

int16_t KVA_CALL KVAToUni(const void *input, void *output, int16_t inmax, uint16_t size,
                          uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  return kva::single::to_uni_fast_entry(this_page::page, input, output, inmax, size, used, emitted,
                                        badSize);
}

int16_t KVA_CALL KVAToByte(const void *input, void *output, int16_t inmax, uint16_t size,
                           uint16_t *used, uint16_t *emitted, uint16_t *badSize) {
  return kva::single::to_byte_fast_entry(this_page::page, input, output, inmax, size, used,
                                         emitted, badSize);
}

int16_t KVA_CALL KVAAux(uint16_t funcID, void * /*pdata: never touched*/) {
  return kva::single::aux_answer(funcID);
}
