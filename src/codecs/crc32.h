// CRC-32 of ZIP (reflected 0xEDB88320, preset all ones, complemented).
#pragma once

#include <stdint.h>

extern uint32_t CrcTable[256];
extern uint32_t CrcRegister;

void buildCrcTable();
void updateCrc(const uint8_t* bytes, uint32_t count);

#if defined(__x86_64__)
// Set by buildCrcTable where the processor multiplies polynomials
// (PCLMULQDQ): updateCrc then folds runs of 64 bytes and more. The tests
// clear it to compare with the tables.
extern bool CrcFolding;
#endif
