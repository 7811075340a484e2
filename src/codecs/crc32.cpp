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
//
// On x86-64, where the processor multiplies polynomials over GF(2)
// (PCLMULQDQ), runs of 64 bytes and more are folded instead (foldCrc); the
// tables take the rest. The 32-bit stub keeps to the tables: it has no room
// for a second path.
#include "codecs/crc32.h"

#include "codecs/hot_helper.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_FOLDING 1
bool CrcFolding;
#endif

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

#ifdef CRC_FOLDING
// Folding, after Intel's paper on CRCs of generic polynomials with PCLMULQDQ.
// The data is taken as four 128-bit lanes. Moving a lane 512 bits on is a
// multiplication by x^512 mod P, done on its two 64-bit halves with
// x^(512+32) and x^(512-32) (the offsets of the reflected domain). Then the
// lanes fold into one, 128 bits at a time, the rest 16 bytes at a time, down
// to 64 bits, and a Barrett reduction leaves the 32-bit register.
//
// Each constant x^n mod P, bit-reflected and shifted up by one, is the
// register after n/8 zero bytes run from x^0 (0x80000000).
static uint64_t FoldBy512[2], FoldBy128[2], FoldBy64;
// P with its x^32 term, and floor(x^64 / P), both reflected over 33 bits.
static const uint64_t ReflectedPoly = (static_cast<uint64_t>(0xEDB88320u) << 1) | 1;
static const uint64_t BarrettQuotient = 0x1F7011641ull;

static uint64_t powerOfX(unsigned bits) {
    return static_cast<uint64_t>(afterZeros(0x80000000u, bits / 8)) << 1;
}

static void setUpFolding() {
    FoldBy512[0] = powerOfX(512 + 32);
    FoldBy512[1] = powerOfX(512 - 32);
    FoldBy128[0] = powerOfX(128 + 32);
    FoldBy128[1] = powerOfX(128 - 32);
    FoldBy64 = powerOfX(64);
    unsigned a, b, c, d;
    CrcFolding = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

#define FOLDING [[gnu::target("pclmul,sse4.1")]]

FOLDING static inline __m128i foldLane(__m128i lane, __m128i by, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(lane, by, 0x00), high = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

FOLDING static inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

FOLDING static inline __m128i pairOf(const uint64_t* halves) {
    return _mm_set_epi64x(static_cast<long long>(halves[1]), static_cast<long long>(halves[0]));
}

// The register after count bytes (a multiple of 16, at least 64).
FOLDING static uint32_t foldCrc(uint32_t crc, const uint8_t* bytes, uint32_t count) {
    __m128i lanes[4];
    for (int i = 0; i < 4; i++)
        lanes[i] = load16(bytes + 16 * i);
    lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    bytes += 64;
    count -= 64;
    const __m128i by512 = pairOf(FoldBy512);
    for (; count >= 64; count -= 64, bytes += 64)
        for (int i = 0; i < 4; i++)
            lanes[i] = foldLane(lanes[i], by512, load16(bytes + 16 * i));

    const __m128i by128 = pairOf(FoldBy128);
    __m128i x = lanes[0];
    for (int i = 1; i < 4; i++)
        x = foldLane(x, by128, lanes[i]);
    for (; count >= 16; count -= 16, bytes += 16)
        x = foldLane(x, by128, load16(bytes));

    // 128 to 96 bits, then 96 to 64.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, by128, 0x10));
    const __m128i by64 = _mm_set_epi64x(0, static_cast<long long>(FoldBy64));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), by64, 0x00));

    // Barrett: the quotient's estimate, times P, cancels all but the remainder.
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(BarrettQuotient), static_cast<long long>(ReflectedPoly));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, barrett, 0x00));
    return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}
#endif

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
#ifdef CRC_FOLDING
    setUpFolding();
#endif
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
#ifdef CRC_FOLDING
    if (CrcFolding && count >= 64) {
        uint32_t folded = count & ~15u;
        crc = foldCrc(crc, bytes, folded);
        bytes += folded;
        count -= folded;
    }
#endif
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
        // The last block folds the lanes into one register, word by word
        // (once a call: a loop rather than five copies of the lookups).
        const uint32_t lanes[Lanes] = {c0, c1, c2, c3, c4};
        crc = 0;
        for (unsigned k = 0; k < Lanes; k++, bytes += WordBytes)
            crc = crcWord(lanes[k] ^ crc ^ loadWord(bytes));
        count %= Lanes * WordBytes;
    }
    for (; count >= WordBytes; count -= WordBytes, bytes += WordBytes)
        crc = crcWord(crc ^ loadWord(bytes));
    for (; count > 0; count--)
        crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    CrcRegister = crc;
}
