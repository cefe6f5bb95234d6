// cpwest.h - CPWEST's own entry: the code page 1252 converter's info entry.
#ifndef KVA_CPWEST_CPWEST_H
#define KVA_CPWEST_CPWEST_H

#include "single.h"

KVA_ENTRY int16_t KVA_CALL KVAGetInfo_1252(uint16_t lib_version, CONVERT *convert);

namespace kva::cpwest {
inline constexpr unicode kSubUni = 0xFFFD; // U+FFFD REPLACEMENT CHARACTER
inline constexpr uint8_t kSubByte = 0x03;  // a control byte, neither '?' nor SUB
} // namespace kva::cpwest

#endif // KVA_CPWEST_CPWEST_H
