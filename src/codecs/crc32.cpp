// CRC-32 of ZIP: reflected polynomial 0xEDB88320, one table lookup per byte.
// The users preset CrcRegister to all ones and complement it when done.
//
// CrcTable is the classic byte-at-a-time table. updateCrc goes through the
// data as five interleaved lanes of words ("braiding"): each lane keeps a
// register of its own, which a word advances past the four words of the
// other lanes in one step of a lookup per byte (CrcBraid). The five lanes'
// lookups are independent of each other, so the processor overlaps them
// instead of waiting for one lookup before the next. The last five words
// fold the lanes back into one register, and the words after them go into
// it, a word at a time with a lookup per byte (CrcSlice); the last bytes one
// at a time. The result is bit for bit that of the byte-at-a-time rule.
//
// A word is 8 bytes where the machine has 64-bit registers and 4 bytes where
// it has 32-bit ones: there five 64-bit words would need ten registers of
// the seven it has, and the code that moves them through memory instead was
// twice the size.
#include "codecs/crc32.h"

#include "codecs/hot_helper.h"

uint32_t CrcTable[256];
uint32_t CrcRegister;

static const unsigned Lanes = 5;
#ifndef CRC_WORD_BYTES              // the tests build the other width too
#if UINTPTR_MAX > 0xFFFFFFFFu
#define CRC_WORD_BYTES 8
#else
#define CRC_WORD_BYTES 4
#endif
#endif
static const unsigned WordBytes = CRC_WORD_BYTES;

// CrcBraid[k][i]: the register after byte i at offset k of a word, followed
// by the rest of that word and the other lanes' words (zeros).
static uint32_t CrcBraid[WordBytes][256];

// CrcSlice[k][i]: the register after byte i followed by k zero bytes.
static uint32_t CrcSlice[WordBytes][256];

// The register r after `zeros` zero bytes.
static uint32_t afterZeros(uint32_t r, unsigned zeros) {
    for (; zeros > 0; zeros--)
        r = CrcTable[r & 0xFF] ^ (r >> 8);
    return r;
}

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
        CrcSlice[0][i] = CrcTable[i];
        for (unsigned k = 1; k < WordBytes; k++)
            CrcSlice[k][i] = afterZeros(CrcSlice[k - 1][i], 1);
        CrcBraid[WordBytes - 1][i] = afterZeros(CrcTable[i], (Lanes - 1) * WordBytes);
        for (unsigned k = WordBytes - 1; k > 0; k--)
            CrcBraid[k - 1][i] = afterZeros(CrcBraid[k][i], 1);
    }
}


#if CRC_WORD_BYTES == 8
typedef uint64_t Word;

HOT_HELPER Word littleEndianWord(const uint8_t* p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
           static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
           static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

// One lane's word (its register already folded in) carried past the other
// lanes' words.
HOT_HELPER uint32_t braidWord(Word w) {
    // Two 32-bit halves: their bytes come out with fewer instructions.
    const uint32_t low = static_cast<uint32_t>(w), high = static_cast<uint32_t>(w >> 32);
    return CrcBraid[0][low & 0xFF] ^ CrcBraid[1][(low >> 8) & 0xFF] ^
           CrcBraid[2][(low >> 16) & 0xFF] ^ CrcBraid[3][low >> 24] ^
           CrcBraid[4][high & 0xFF] ^ CrcBraid[5][(high >> 8) & 0xFF] ^
           CrcBraid[6][(high >> 16) & 0xFF] ^ CrcBraid[7][high >> 24];
}

// The register after the bytes of w, starting from 0: each byte's share
// looked up at once.
HOT_HELPER uint32_t crcWord(Word w) {
    const uint32_t low = static_cast<uint32_t>(w), high = static_cast<uint32_t>(w >> 32);
    return CrcSlice[7][low & 0xFF] ^ CrcSlice[6][(low >> 8) & 0xFF] ^
           CrcSlice[5][(low >> 16) & 0xFF] ^ CrcSlice[4][low >> 24] ^
           CrcSlice[3][high & 0xFF] ^ CrcSlice[2][(high >> 8) & 0xFF] ^
           CrcSlice[1][(high >> 16) & 0xFF] ^ CrcSlice[0][high >> 24];
}
#elif CRC_WORD_BYTES == 4
typedef uint32_t Word;

HOT_HELPER Word littleEndianWord(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

HOT_HELPER uint32_t braidWord(Word w) {
    return CrcBraid[0][w & 0xFF] ^ CrcBraid[1][(w >> 8) & 0xFF] ^ CrcBraid[2][(w >> 16) & 0xFF] ^
           CrcBraid[3][w >> 24];
}

HOT_HELPER uint32_t crcWord(Word w) {
    return CrcSlice[3][w & 0xFF] ^ CrcSlice[2][(w >> 8) & 0xFF] ^ CrcSlice[1][(w >> 16) & 0xFF] ^
           CrcSlice[0][w >> 24];
}
#else
#error "CRC_WORD_BYTES is 4 or 8"
#endif

void updateCrc(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = CrcRegister;   // a local, so the loops keep it in a register
    uint32_t blocks = count / (Lanes * WordBytes);
    if (blocks > 0) {
        // Every block but the last: each lane advances on its own.
        uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
        for (; blocks > 1; blocks--, bytes += Lanes * WordBytes) {
            Word w0 = c0 ^ littleEndianWord(bytes), w1 = c1 ^ littleEndianWord(bytes + WordBytes),
                 w2 = c2 ^ littleEndianWord(bytes + 2 * WordBytes),
                 w3 = c3 ^ littleEndianWord(bytes + 3 * WordBytes),
                 w4 = c4 ^ littleEndianWord(bytes + 4 * WordBytes);
            c0 = braidWord(w0);
            c1 = braidWord(w1);
            c2 = braidWord(w2);
            c3 = braidWord(w3);
            c4 = braidWord(w4);
        }
        // The last block folds the lanes into one register, word by word.
        crc = crcWord(c0 ^ littleEndianWord(bytes));
        crc = crcWord(c1 ^ crc ^ littleEndianWord(bytes + WordBytes));
        crc = crcWord(c2 ^ crc ^ littleEndianWord(bytes + 2 * WordBytes));
        crc = crcWord(c3 ^ crc ^ littleEndianWord(bytes + 3 * WordBytes));
        crc = crcWord(c4 ^ crc ^ littleEndianWord(bytes + 4 * WordBytes));
        bytes += Lanes * WordBytes;
        count %= Lanes * WordBytes;
    }
    for (; count >= WordBytes; count -= WordBytes, bytes += WordBytes)
        crc = crcWord(crc ^ littleEndianWord(bytes));
    for (; count > 0; count--)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcRegister = crc;
}
