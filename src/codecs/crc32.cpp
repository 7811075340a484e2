// CRC-32 of ZIP: reflected polynomial 0xEDB88320, one table lookup per byte.
// The users preset CrcRegister to all ones and complement it when done.
#include "codecs/crc32.h"

uint32_t CrcTable[256];
uint32_t CrcRegister;

void buildCrcTable() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = 0;
        for (unsigned bit = 0; bit < 8; bit++) {
            uint32_t in = (i >> bit) & 1;
            value = ((value ^ in) & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        CrcTable[i] = value;
    }
}

void updateCrc(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = CrcRegister;   // a local, so the loop keeps it in a register
    const uint8_t* end = bytes + count;
    while (bytes != end)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcRegister = crc;
}
