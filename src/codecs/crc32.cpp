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

// Both tables have a row per byte of a word: row k for the byte at offset
// k. CrcBraid[k][i]: the register after byte i at offset k, followed by the
// rest of that word and the other lanes' words (zeros). CrcSlice[k][i]: the
// register after byte i at offset k, followed by the rest of that word.
static uint32_t CrcBraid[WordBytes][256];
static uint32_t CrcSlice[WordBytes][256];

// The register r after `zeros` zero bytes.
static uint32_t afterZeros(uint32_t r, unsigned zeros) {
    for (; zeros > 0; zeros--)
        r = CrcTable[r & 0xFF] ^ (r >> 8);
    return r;
}

// Column i of a table whose last row holds last: each row before it has
// one zero byte more to go.
static void fillColumn(uint32_t (*rows)[256], uint32_t i, uint32_t last) {
    rows[WordBytes - 1][i] = last;
    for (unsigned k = WordBytes - 1; k > 0; k--)
        rows[k - 1][i] = afterZeros(rows[k][i], 1);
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
        fillColumn(CrcSlice, i, CrcTable[i]);
        fillColumn(CrcBraid, i, afterZeros(CrcTable[i], (Lanes - 1) * WordBytes));
    }
}

#if CRC_WORD_BYTES == 8
typedef uint64_t Word;
HOT_HELPER Word loadWord(const uint8_t* p) { return loadLittleEndian64(p); }
#elif CRC_WORD_BYTES == 4
typedef uint32_t Word;
HOT_HELPER Word loadWord(const uint8_t* p) { return loadLittleEndian32(p); }
#else
#error "CRC_WORD_BYTES is 4 or 8"
#endif

// The shares of v's four bytes, byte k looked up in rows[k], at once.
HOT_HELPER uint32_t lookUpBytes(const uint32_t (*rows)[256], uint32_t v) {
    return rows[0][v & 0xFF] ^ rows[1][(v >> 8) & 0xFF] ^ rows[2][(v >> 16) & 0xFF] ^ rows[3][v >> 24];
}

// The same for every byte of a word. An 8-byte word goes as two 32-bit
// halves: their bytes come out with fewer instructions.
HOT_HELPER uint32_t lookUpWord(const uint32_t (*rows)[256], Word w) {
#if CRC_WORD_BYTES == 8
    return lookUpBytes(rows, static_cast<uint32_t>(w)) ^
           lookUpBytes(rows + 4, static_cast<uint32_t>(w >> 32));
#else
    return lookUpBytes(rows, w);
#endif
}

// One lane's word (its register already folded in) carried past the other
// lanes' words.
HOT_HELPER uint32_t braidWord(Word w) { return lookUpWord(CrcBraid, w); }

// The register after the bytes of w, starting from 0.
HOT_HELPER uint32_t crcWord(Word w) { return lookUpWord(CrcSlice, w); }

void updateCrc(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = CrcRegister;   // a local, so the loops keep it in a register
    uint32_t blocks = count / (Lanes * WordBytes);
    if (blocks > 0) {
        // Every block but the last: each lane advances on its own.
        uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
        for (; blocks > 1; blocks--, bytes += Lanes * WordBytes) {
            Word w0 = c0 ^ loadWord(bytes), w1 = c1 ^ loadWord(bytes + WordBytes),
                 w2 = c2 ^ loadWord(bytes + 2 * WordBytes),
                 w3 = c3 ^ loadWord(bytes + 3 * WordBytes),
                 w4 = c4 ^ loadWord(bytes + 4 * WordBytes);
            c0 = braidWord(w0);
            c1 = braidWord(w1);
            c2 = braidWord(w2);
            c3 = braidWord(w3);
            c4 = braidWord(w4);
        }
        // The last block folds the lanes into one register, word by word.
        crc = crcWord(c0 ^ loadWord(bytes));
        crc = crcWord(c1 ^ crc ^ loadWord(bytes + WordBytes));
        crc = crcWord(c2 ^ crc ^ loadWord(bytes + 2 * WordBytes));
        crc = crcWord(c3 ^ crc ^ loadWord(bytes + 3 * WordBytes));
        crc = crcWord(c4 ^ crc ^ loadWord(bytes + 4 * WordBytes));
        bytes += Lanes * WordBytes;
        count %= Lanes * WordBytes;
    }
    for (; count >= WordBytes; count -= WordBytes, bytes += WordBytes)
        crc = crcWord(crc ^ loadWord(bytes));
    for (; count > 0; count--)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcRegister = crc;
}
