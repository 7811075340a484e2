// CRC-32 of ZIP: reflected polynomial 0xEDB88320, one table lookup per byte.
// The users preset CrcRegister to all ones and complement it when done.
//
// CrcTable is the classic byte-at-a-time table. updateCrc goes through eight
// bytes per step with seven more tables derived from it ("slicing by 8"):
// still one lookup per byte, but the eight lookups of a step are
// independent instead of each waiting for the one before, which makes the
// checksum of every flushed buffer several times cheaper. The result is
// bit for bit that of the byte-at-a-time rule.
#include "codecs/crc32.h"

uint32_t CrcTable[256];
uint32_t CrcRegister;

// CrcSlices[k][i]: the register after i followed by k zero bytes.
static uint32_t CrcSlices[8][256];

void buildCrcTable() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = 0;
        for (unsigned bit = 0; bit < 8; bit++) {
            uint32_t in = (i >> bit) & 1;
            value = ((value ^ in) & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        CrcTable[i] = value;
    }
    for (uint32_t i = 0; i < 256; i++) {
        CrcSlices[0][i] = CrcTable[i];
        for (unsigned k = 1; k < 8; k++)
            CrcSlices[k][i] = CrcTable[CrcSlices[k - 1][i] & 0xFF] ^ (CrcSlices[k - 1][i] >> 8);
    }
}

static inline uint32_t littleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void updateCrc(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = CrcRegister;   // a local, so the loops keep it in a register
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t low = crc ^ littleEndian32(bytes);
        uint32_t high = littleEndian32(bytes + 4);
        crc = CrcSlices[7][low & 0xFF] ^ CrcSlices[6][(low >> 8) & 0xFF] ^
              CrcSlices[5][(low >> 16) & 0xFF] ^ CrcSlices[4][low >> 24] ^
              CrcSlices[3][high & 0xFF] ^ CrcSlices[2][(high >> 8) & 0xFF] ^
              CrcSlices[1][(high >> 16) & 0xFF] ^ CrcSlices[0][high >> 24];
    }
    for (; count > 0; count--)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcRegister = crc;
}
