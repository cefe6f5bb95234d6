// cpwest.cpp - CPWEST: the single-byte converter bound to code page 1252's
// tables (tables_1252.cpp), its info entry and its marker strings.
#include "cpwest.h"

// The module's constant data opens with its markers, which no code reads.
[[gnu::section(KVA_MODULE_SECTION), gnu::used]] static const char cpwest_markers[] =
    "VeRsIoN=1.00, CPWESTW16\0"
    "NoTiCe=Code page 1252 to and from Unicode, without 0x80, 0x8E and 0x9E";

int16_t KVA_CALL KVAGetInfo_1252(uint16_t /*lib_version: ignored*/, CONVERT *convert) {
  kva::single::fill_info(convert, kva::cpwest::kSubUni, kva::cpwest::kSubByte);
  return KVA_STATUS_OK;
}
