// The raw Deflate decoder (RFC 1951).
//
// Layout of this file, top to bottom: the constant tables; the decoder state;
// bit input; the lookup-table builder; the hot loop (decodeCompressedData);
// the three block types; decodeStream.
//
// Each block's Huffman codes become multi-level lookup tables indexed by the
// next input bits (first bit of the stream in bit 0, so codes are stored
// bit-reversed). Output goes into the 64 KiB window in SlideWindow, which is
// also the history for back-references; a full window, and the partial one
// at the end of the stream, goes to the caller's output function, and the
// last 32 KiB of a full window move in front of it as the history of its
// next round. Input comes from the
// caller's DecoderInput, refilled through its fetchByte.
#include "codecs/inflate.h"

#include <string.h>

#include "codecs/hot_helper.h"
#include "platform/platform.h"

uint8_t* SlideWindow;

// ---- constant tables -------------------------------------------------------

// By literal/length symbol - 257. Symbols 286 and 287 exist only in the fixed
// code; extra-bit count 99 makes them decode as invalid.
static const uint16_t LengthBase[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
static const uint8_t LengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// By distance symbol.
static const uint16_t DistanceBase[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t DistanceExtra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block stores the code-length code's lengths.
static const uint8_t CodeLengthOrder[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static const uint32_t BitMask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// First-level widths. Wide enough that nearly every code of a dynamic block
// is found in one lookup (sub-tables are a second, dependent load); the
// fixed codes fit whole. Literal/length and distance tables always have
// these widths (a code whose codes are all shorter repeats its slots), so
// that the hot loop indexes them with constant masks. Building the wider
// table costs a few microseconds per block, which blocks of thousands of
// symbols repay.
static const int LiteralWidth = 11;
static const int DistanceWidth = 8;
static const uint32_t LiteralMask = (1u << LiteralWidth) - 1;
static const uint32_t DistanceMask = (1u << DistanceWidth) - 1;
static const int CodeLengthWidth = 7;

static const unsigned MaxCodeLength = 16;
static const unsigned MaxSymbols = 288;
static const unsigned MaxLengthList = 286 + 30;

// HuffmanEntry.op: a length's or distance's extra-bit count (0..13), or
// one of these. A link's op holds its sub-table's width as well.
enum : uint8_t {
    OpLiteral = 0x80,      // value: the byte (or a code-length symbol)
    OpLink = 0x40,         // | the sub-table's width; value: its first slot
    OpEndOfBlock = 0x20,
    OpInvalid = 0x30,      // a pattern no code has, or a symbol that cannot be
};

// ---- decoder state ---------------------------------------------------------

struct InflateState {
    const DecoderIo* io;    // the caller's input and output, for one stream
    uint64_t bitBuffer;     // pending input bits, the next one in bit 0
    unsigned bitCount;      // valid low bits of bitBuffer (the rest are 0), at most 63
    unsigned windowPos;     // where the next byte goes in SlideWindow
    uint16_t byteSlot;      // fetchByte's cell
    // Filler bytes shifted in after the input ran out (see pullByte).
    unsigned fillerBytes;
    // The tables of the block being decoded, so that a caller unwinding out
    // of output() leaves nothing behind: the next stream releases them.
    HuffmanEntry* blockTables[2];
};

static InflateState State;
// The decoder reaches State through z, as the LZMA decoder does its own: on
// i686 each use is a short offset from a register rather than a full
// address with a relocation of its own. decodeStream sets it.
static InflateState* z;

// ---- bit input -------------------------------------------------------------
//
// Two ways in. Outside the hot loop, and inside it near the end of a piece,
// bytes come one at a time through pullByte. The hot loop otherwise loads
// eight bytes at once and keeps as many whole bytes as fit in the 64-bit
// buffer: one refill per match or run of literals (see decodeCompressedData).

// One byte for a bit buffer that holds `held` bits. When the input has no
// byte left, fetchByte leaves byteSlot as it was and the last byte comes again
// as filler. A well-formed stream only looks ahead into filler (the hot loop
// by up to six bytes, for the longest symbol) and never consumes it; once
// bits of filler have been dropped the stream is truncated, and rather than
// run on through filler the decoder stops: -1.
static int pullByte(unsigned held) {
    DecoderInput& input = *z->io->input;
    if (input.available > 0) {
        input.available--;
        return *input.cursor++;
    }
    if (z->io->fetchByte(z->byteSlot) == 0) {
        if (held < 8u * z->fillerBytes)
            return -1;
        z->fillerBytes++;
    }
    return z->byteSlot;
}

// True while no filler has been consumed.
static inline bool inputIntact() {
    return z->bitCount >= 8u * z->fillerBytes;
}

// Makes at least n bits available, pulling only the bytes that needs. False
// when the stream turned out truncated.
static inline bool fillBits(unsigned n) {
    while (z->bitCount < n) {
        int byte = pullByte(z->bitCount);
        if (byte < 0)
            return false;
        z->bitBuffer |= static_cast<uint64_t>(byte) << z->bitCount;
        z->bitCount += 8;
    }
    return true;
}

static inline void dropBits(unsigned n) {
    z->bitBuffer >>= n;
    z->bitCount -= n;
}

// A field of n bits (n <= 16). False when the stream turned out truncated.
static inline bool readBits(unsigned n, unsigned& value) {
    if (!fillBits(n))
        return false;
    value = static_cast<unsigned>(z->bitBuffer) & BitMask[n];
    dropBits(n);
    return true;
}

// ---- lookup tables ---------------------------------------------------------

// All tables of one code share one allocation: the first-level table at
// its start, the sub-tables after it, each found through a link's value
// (its first slot's index in the allocation). 4-byte slots keep a
// first-level table of 2048 slots in 8 KiB of cache.
//
// The first level is filled a code length at a time: the table so far,
// 2^(len - 1) slots, is copied after itself, which repeats every shorter
// code at its next places, and then each code of length len takes its one
// slot. Codes longer than the first level go to sub-tables, one per
// first-level prefix, each as wide as the codes that share the prefix
// need. The first level is at least half as wide as the longest code, so
// that one sub-table level suffices.

void freeHuffmanTables(HuffmanEntry* table) {
    platformFree(table);
}

// A block of literals alone may have no distance code at all. It gets a
// table whose every slot is invalid, so that the decoding loops need not
// test for a missing one: a back-reference there is an error like any
// pattern no code has.
static int buildInvalidTable(HuffmanEntry** table, unsigned width) {
    const uint32_t slots = 1u << width;
    HuffmanEntry* invalid = static_cast<HuffmanEntry*>(platformAlloc(slots * sizeof(HuffmanEntry)));
    if (!invalid)
        return DecodeNoMemory;
    for (uint32_t i = 0; i < slots; i++)
        invalid[i].op = OpInvalid;   // (bits 0: nothing to drop)
    *table = invalid;
    return DecodeOk;
}

static void releaseBlockTables() {
    freeHuffmanTables(z->blockTables[0]);
    freeHuffmanTables(z->blockTables[1]);
    z->blockTables[0] = z->blockTables[1] = nullptr;
}

// What buildHuffmanTables knows of a code once its lengths are counted.
struct CodeShape {
    uint32_t count[MaxCodeLength + 1];   // codes of each length, dummies included
    // The real codes' slots in canonical order, their bits still to be
    // added to (those of a length or distance hold its extra bits), then
    // the slot of every dummy: invalid, with the value of the last real
    // code (the code-length code reads only value, so there a dummy
    // decodes as the code before it).
    HuffmanEntry slot[MaxSymbols + 1];
    uint32_t realCodes;
    unsigned longest, width;
};

// The next code of length len, both bit-reversed.
static inline uint32_t nextReversed(uint32_t code, unsigned len) {
    uint32_t bit = 1u << (len - 1);
    while (code & bit)
        bit >>= 1;
    return bit ? (code & (bit - 1)) | bit : 0;
}

// The slot of the code placed-th in canonical order, whose last codeBits
// bits this table decodes.
static inline HuffmanEntry slotFor(const CodeShape& shape, uint32_t placed, unsigned codeBits) {
    HuffmanEntry entry = shape.slot[placed < shape.realCodes ? placed : shape.realCodes];
    entry.bits = static_cast<uint8_t>(entry.bits + codeBits);
    return entry;
}

// Fills the first level; returns the first code longer than it (reversed).
static uint32_t fillFirstLevel(const CodeShape& shape, HuffmanEntry* table) {
    uint32_t code = 0;
    uint32_t placed = 0;
    for (unsigned len = 1; len <= shape.width; len++) {
        const uint32_t half = 1u << (len - 1);
        memcpy(table + half, table, half * sizeof *table);
        for (uint32_t a = shape.count[len]; a > 0; a--) {
            table[code] = slotFor(shape, placed++, len);
            code = nextReversed(code, len);
        }
    }
    return code;
}

// Places the codes longer than the first level in sub-tables and links
// them from it, or with table null only counts the slots they take: the
// slots of all tables either way. code: the first of them, bit-reversed.
static uint32_t placeLongCodes(const CodeShape& shape, uint32_t code, HuffmanEntry* table) {
    const unsigned w = shape.width;
    const uint32_t prefixMask = (1u << w) - 1;
    uint32_t used = 1u << w;
    uint32_t placed = 0;
    for (unsigned len = 1; len <= w; len++)
        placed += shape.count[len];
    uint32_t prefix = ~0u;   // the first-level prefix of the current sub-table
    uint32_t start = 0;      // its first slot
    unsigned width = 0;      // its width
    for (unsigned len = w + 1; len <= shape.longest; len++) {
        // a: codes of this length not yet placed, this one included.
        for (uint32_t a = shape.count[len]; a > 0; a--) {
            if ((code & prefixMask) != prefix) {
                // A new sub-table. The codes that follow in canonical order
                // fill it, shortest first: it is as wide as the longest of
                // them that fit.
                prefix = code & prefixMask;
                width = len - w;
                int32_t left = (1 << width) - static_cast<int32_t>(a);
                while (left > 0 && w + width < shape.longest) {
                    width++;
                    left = 2 * left - static_cast<int32_t>(shape.count[w + width]);
                }
                start = used;
                used += 1u << width;
                if (table) {
                    HuffmanEntry& link = table[prefix];
                    link.bits = static_cast<uint8_t>(w);
                    link.op = static_cast<uint8_t>(OpLink | width);
                    link.value = static_cast<uint16_t>(start);
                }
            }
            if (table) {
                const HuffmanEntry entry = slotFor(shape, placed, len - w);
                for (uint32_t i = code >> w; i < 1u << width; i += 1u << (len - w))
                    table[start + i] = entry;
            }
            placed++;
            code = nextReversed(code, len);
        }
    }
    return used;
}

int buildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s,
                       const uint16_t* bases, const uint8_t* extras,
                       HuffmanEntry** table, int* width, bool keepWidth) {
    *table = nullptr;

    // Codes of each length.
    CodeShape shape;
    uint32_t* const count = shape.count;
    for (unsigned len = 0; len <= MaxCodeLength; len++)
        count[len] = 0;
    for (unsigned i = 0; i < n; i++)
        count[lengths[i]]++;
    if (count[0] == n) {
        *width = 0;
        return 0;
    }
    unsigned shortest = 1;
    while (count[shortest] == 0)
        shortest++;
    unsigned longest = MaxCodeLength;
    while (count[longest] == 0)
        longest--;

    unsigned w = static_cast<unsigned>(*width);
    if (w < shortest)
        w = shortest;
    if (w > longest && !keepWidth)
        w = longest;
    if (2 * w < longest)
        w = (longest + 1) / 2;
    *width = static_cast<int>(w);

    // Patterns left free at each length; below zero is over-subscribed. What
    // is left at the longest length is padded with dummy codes.
    int32_t free = 1 << shortest;
    for (unsigned len = shortest; len < longest; len++) {
        free -= static_cast<int32_t>(count[len]);
        if (free < 0)
            return DecodeBadCode;
        free *= 2;
    }
    free -= static_cast<int32_t>(count[longest]);
    if (free < 0)
        return DecodeBadCode;
    const uint32_t dummies = static_cast<uint32_t>(free);

    // Symbols by length, and by value within a length, as slots; dummies
    // follow them all.
    uint32_t next[MaxCodeLength + 1];
    next[1] = 0;
    for (unsigned len = 1; len < MaxCodeLength; len++)
        next[len + 1] = next[len] + count[len];
    shape.realCodes = n - count[0];
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym] == 0)
            continue;
        HuffmanEntry entry = {};
        if (sym < s) {
            entry.op = sym < 256 ? OpLiteral : OpEndOfBlock;
            entry.value = static_cast<uint16_t>(sym);
        } else {
            // A length or distance: its extra bits follow the code and are
            // dropped with it.
            const unsigned extra = extras[sym - s];
            entry.op = static_cast<uint8_t>(extra == 99 ? unsigned(OpInvalid) : extra);
            entry.bits = extra == 99 ? 0 : static_cast<uint8_t>(extra);
            entry.value = bases[sym - s];
        }
        shape.slot[next[lengths[sym]]++] = entry;
    }
    HuffmanEntry& dummy = shape.slot[shape.realCodes];
    dummy = shape.slot[shape.realCodes - 1];
    dummy.bits = 0;
    dummy.op = OpInvalid;
    count[longest] += dummies;
    count[0] = 0;
    shape.longest = longest;
    shape.width = w;

    // The first code longer than the first level, bit-reversed: the
    // canonical codes of each length start where the shorter ones end.
    uint32_t canonical = 0;
    for (unsigned len = 1; len <= w; len++)
        canonical = (canonical + count[len]) << 1;
    uint32_t firstLong = 0;
    for (unsigned i = 0; i <= w; i++)
        firstLong |= ((canonical >> i) & 1) << (w - i);

    // Once to size the allocation, once to fill it.
    const uint32_t slots = placeLongCodes(shape, firstLong, nullptr);
    HuffmanEntry* first = static_cast<HuffmanEntry*>(platformAlloc(slots * sizeof(HuffmanEntry)));
    if (!first)
        return DecodeNoMemory;
    fillFirstLevel(shape, first);
    placeLongCodes(shape, firstLong, first);

    *table = first;
    return dummies != 0 && longest != 1 ? DecodeBadData : DecodeOk;
}

// ---- the hot loop ----------------------------------------------------------
//
// decodeCompressedData runs two loops over the same bit buffer. The fast
// loop runs while FastInputBytes wait at the input cursor and the window
// has room for a turn's output before its end: there a turn decodes up to
// four literals, or a match, or up to three literals and then a match, with
// an 8-byte refill at its end and, when the buffer runs low, one before the
// distance, without a check on the input or the window. Near the end of an
// input piece or of the window, the careful loop decodes one symbol at a
// time with every check, pulling bytes one by one (and across pieces)
// through pullByte.
//
// Both read a slot as one 32-bit word: its bits in the low byte, op in the
// next, value in the high half. A slot's bits are dropped as soon as it is
// read, whatever it turns out to be; the buffer as it was before (`saved`)
// still holds a length's or distance's extra bits.

// The window proper, after the history of its start.
static inline uint8_t* windowStart() {
    return SlideWindow + WindowHistory;
}

// A full window goes to the caller; its last 32 KiB become the history in
// front of it.
static void windowFull() {
    uint8_t* const window = windowStart();
    z->io->output(window, WindowSize);
    memcpy(window - WindowHistory, window + WindowSize - WindowHistory, WindowHistory);
}

// The longest back-reference.
static const unsigned MaxMatch = 258;

// The room the fast loop keeps before the window's end at the start of a
// turn: three literals and a match, whose copy writes 40 bytes or up to 7
// past its end, whichever is more (3 + 258 + 7), with room to spare.
static const unsigned FastOutputRoom = MaxMatch + 40;

// The input the fast loop wants at the start of a turn. The refill that
// starts the loop moves the cursor by up to 7 bytes; a turn takes at most
// 81 bits (three literals, a length and a distance with their extra bits),
// so its refills move the cursor by 11 bytes at most, and the last of them
// loads 8 bytes from there: 26 bytes, and some to spare.
static const int32_t FastInputBytes = 32;

// The bits one symbol can take: a literal/length code with its extra bits
// and a distance code with its extra bits, 15 + 5 + 15 + 13. A refill of the
// fast loop leaves at least 56.
static const unsigned MaxSymbolBits = 48;

// A distance with its extra bits (15 + 13), and the next turn's first
// lookup, which a refill's spare bit helps to (see REFILL): before a
// distance the fast loop tops the buffer up unless it holds this many.
// (The distance's slot is looked up after that: three literals and a
// length may leave fewer bits than its first level.)
static const unsigned DistanceTurnBits = 28 + LiteralWidth - 1;

// The slot flags as they lie in the word.
static const uint32_t LiteralSlot = OpLiteral << 8;
static const uint32_t LinkSlot = OpLink << 8;
static const uint32_t ExceptionalSlot = (OpLink | OpEndOfBlock) << 8;   // a link, an end, invalid

HOT_HELPER uint32_t slotAt(const HuffmanEntry* table, uint32_t index) {
    const HuffmanEntry& slot = table[index];
    return slot.bits | static_cast<uint32_t>(slot.op) << 8 | static_cast<uint32_t>(slot.value) << 16;
}

// A link's sub-table slot for the bits that follow the link's.
HOT_HELPER uint32_t linkedSlot(const HuffmanEntry* table, uint32_t link, uint64_t b) {
    return slotAt(table, (link >> 16) + (static_cast<uint32_t>(b) & BitMask[(link >> 8) & 15]));
}

// A length's or distance's value: its base and its extra bits, which follow
// its code in the buffer as it was before the slot's bits were dropped.
HOT_HELPER unsigned slotValue(uint32_t e, uint64_t saved) {
    const unsigned extra = (e >> 8) & 15;
    return (e >> 16) + (static_cast<uint32_t>(saved >> ((e & 0xFF) - extra)) & BitMask[extra]);
}

HOT_HELPER void copyWord(uint8_t* to, const uint8_t* from) {
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

// Copies a back-reference (from = to - distance, which may lie in the
// history before the window). It writes five words whatever the length,
// then words until it is done: up to 37 bytes past to + length, which the
// spare bytes after the window take (bytes ahead of the window position are
// never history). That spares the work of ending exactly, and for most
// matches, which are short, a branch on the length. A word never reads what
// it writes itself when the distance is 8 or more; below that each word's
// first `distance` bytes are final and the next word starts there.
HOT_HELPER void copyMatch(uint8_t* to, unsigned distance, unsigned length) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 8) {
        copyWord(to, from);
        copyWord(to + 8, from + 8);
        copyWord(to + 16, from + 16);
        copyWord(to + 24, from + 24);
        copyWord(to + 32, from + 32);
        for (to += 40, from += 40; to < end; to += 8, from += 8)
            copyWord(to, from);
        return;
    }
    if (distance == 1) {
        const uint64_t run = 0x0101010101010101ull * *from;
        do {
            memcpy(to, &run, 8);
            to += 8;
        } while (to < end);
        return;
    }
    do {
        copyWord(to, from);
        to += distance;
        from += distance;
    } while (to < end);
}

// Literals and back-references of one block until its end-of-block code:
// 0, or 1 on an invalid code, an empty code or truncated input.
//
// The bit buffer, the window position and the input cursor live in locals
// here and go back to the decoder state and the caller's input on the way
// out (and around pullByte).
static int decodeCompressedData(const HuffmanEntry* literals, const HuffmanEntry* distances) {
    if (!literals)
        return DecodeBadData;   // an empty literal/length code decodes nothing
    uint64_t b = z->bitBuffer;
    unsigned k = z->bitCount;
    unsigned wp = z->windowPos;
    uint8_t* const window = windowStart();
    const uint8_t* in = z->io->input->cursor;
    int32_t available = z->io->input->available;
    int result = DecodeBadData;
    uint32_t e;         // the slot being decoded
    uint64_t saved;     // the buffer before its bits were dropped
    unsigned length, distance;

// Drops a slot's bits (its low byte).
#define DROP(slot)                        \
    do {                                  \
        b >>= static_cast<uint8_t>(slot); \
        k -= static_cast<uint8_t>(slot);  \
    } while (0)

// Tops the buffer up to 56..63 bits from the 8 bytes at the cursor, keeping
// the whole bytes that fit. The load also puts part of the next byte above
// bit k: the byte the next refill puts there again, so those stray bits are
// harmless; they are cleared when the fast loop ends. So after a refill the
// buffer holds 64 bits of input, of which k are counted.
#define REFILL()                          \
    do {                                  \
        b |= loadLittleEndian64(in) << k; \
        in += 7 - (k >> 3);               \
        k |= 56;                          \
    } while (0)

// The same in the fast loop, where k takes whole slots off: only its low
// byte counts there (the rest is cleared when the loop ends), which spares
// a byte extension per code.
#define FAST_DROP(slot)                   \
    do {                                  \
        b >>= static_cast<uint8_t>(slot); \
        k -= (slot);                      \
    } while (0)
#define FAST_REFILL()                            \
    do {                                         \
        b |= loadLittleEndian64(in) << (k & 63); \
        in += 7 - ((k >> 3) & 7);                \
        k |= 56;                                 \
    } while (0)

    for (;;) {
        // ---- the fast loop ----
        if (available >= FastInputBytes && wp <= WindowSize - FastOutputRoom) {
            // It keeps the input and the window as pointers and runs while
            // in and out are at or before these.
            const uint8_t* const inStart = in;
            const uint8_t* const inLast = in + (available - FastInputBytes);
            uint8_t* out = window + wp;
            uint8_t* const outLast = window + (WindowSize - FastOutputRoom);
            bool blockEnds = false;   // at its end-of-block code or an error (result)
            REFILL();
            e = slotAt(literals, b & LiteralMask);
            // Every turn starts with the slot of its first code looked up
            // and at least 56 bits in the buffer.
            do {
                saved = b;
                FAST_DROP(e);
                if (e & LiteralSlot) {
                    // Literals come in runs: up to four from the same
                    // refill. The slot after a literal is dropped as soon
                    // as it is looked up, whatever it is, so that a length
                    // after up to three literals goes on to its distance
                    // without a new turn: three literals and a length take
                    // 3 x 11 + 20 bits at most, a length through a link
                    // too, of the 57 a refill leaves readable (see REFILL).
                    *out++ = static_cast<uint8_t>(e >> 16);
                    e = slotAt(literals, b & LiteralMask);
                    saved = b;
                    FAST_DROP(e);
                    if (e & LiteralSlot) {
                        *out++ = static_cast<uint8_t>(e >> 16);
                        e = slotAt(literals, b & LiteralMask);
                        saved = b;
                        FAST_DROP(e);
                        if (e & LiteralSlot) {
                            *out++ = static_cast<uint8_t>(e >> 16);
                            e = slotAt(literals, b & LiteralMask);
                            saved = b;
                            FAST_DROP(e);
                            if (e & LiteralSlot) {
                                *out++ = static_cast<uint8_t>(e >> 16);
                                e = slotAt(literals, b & LiteralMask);
                                FAST_REFILL();
                                continue;
                            }
                        }
                    }
                }
                if (e & ExceptionalSlot) {
                    // A code longer than the first level, the end of the
                    // block, or a pattern no code has.
                    if (!(e & LinkSlot)) {
                        if ((e >> 8 & 0xFF) == OpEndOfBlock)
                            result = DecodeOk;
                        blockEnds = true;
                        break;
                    }
                    e = linkedSlot(literals, e, b);
                    saved = b;
                    FAST_DROP(e);
                    if (e & LiteralSlot) {
                        // After three literals, a link and its literal the
                        // buffer may hold too few bits for the next lookup:
                        // the refill goes first here.
                        *out++ = static_cast<uint8_t>(e >> 16);
                        FAST_REFILL();
                        e = slotAt(literals, b & LiteralMask);
                        continue;
                    }
                    if (e & ExceptionalSlot) {
                        if ((e >> 8 & 0xFF) == OpEndOfBlock)
                            result = DecodeOk;
                        blockEnds = true;
                        break;
                    }
                }

                // A length, then its distance.
                length = slotValue(e, saved);
                if (static_cast<uint8_t>(k) < DistanceTurnBits)
                    FAST_REFILL();
                e = slotAt(distances, b & DistanceMask);
                saved = b;
                FAST_DROP(e);
                if (e & ExceptionalSlot) {
                    if (!(e & LinkSlot)) {
                        blockEnds = true;
                        break;
                    }
                    e = linkedSlot(distances, e, b);
                    saved = b;
                    FAST_DROP(e);
                    if (e & ExceptionalSlot) {
                        blockEnds = true;
                        break;
                    }
                }
                distance = slotValue(e, saved);

                // The next turn's first lookup and refill go before the
                // copy, so that they overlap with it. The lookup needs no
                // refill: a refill leaves 64 bits of input in the buffer
                // (those above k are the next byte's, see REFILL), and
                // DistanceTurnBits kept room for it.
                e = slotAt(literals, b & LiteralMask);
                FAST_REFILL();
                copyMatch(out, distance, length);
                out += length;
            } while (in <= inLast && out <= outLast);
            k &= 0xFF;
            available -= static_cast<int32_t>(in - inStart);
            wp = static_cast<unsigned>(out - window);
            if (blockEnds)
                goto done;
            b &= ~static_cast<uint64_t>(0) >> (64 - k);   // k is 56 or more here
        }

        // ---- the careful loop: one symbol ----
        // First MaxSymbolBits or more in the buffer: from 8 bytes at the
        // cursor as above, or, near the end of a piece, a byte at a time
        // through pullByte, which may look ahead into filler (see there).
        if (available >= 8) {
            const uint8_t* const start = in;
            REFILL();
            available -= static_cast<int32_t>(in - start);
            b &= ~static_cast<uint64_t>(0) >> (64 - k);
        } else {
            DecoderInput& input = *z->io->input;
            input.cursor = in;
            input.available = available;
            bool truncated = false;
            while (k < MaxSymbolBits && !truncated) {
                int pulled = pullByte(k);
                if (pulled < 0) {
                    truncated = true;
                } else {
                    b |= static_cast<uint64_t>(pulled) << k;
                    k += 8;
                }
            }
            in = input.cursor;
            available = input.available;
            if (truncated)
                goto done;
        }

        e = slotAt(literals, b & LiteralMask);
        saved = b;
        DROP(e);
        if (e & LinkSlot) {
            e = linkedSlot(literals, e, b);
            saved = b;
            DROP(e);
        }
        if (e & LiteralSlot) {
            window[wp++] = static_cast<uint8_t>(e >> 16);
            if (wp == WindowSize) {
                windowFull();
                wp = 0;
            }
            continue;
        }
        if (e & ExceptionalSlot) {
            if ((e >> 8 & 0xFF) == OpEndOfBlock)
                result = DecodeOk;
            goto done;
        }
        length = slotValue(e, saved);
        e = slotAt(distances, b & DistanceMask);
        saved = b;
        DROP(e);
        if (e & LinkSlot) {
            e = linkedSlot(distances, e, b);
            saved = b;
            DROP(e);
        }
        if (e & ExceptionalSlot)
            goto done;
        distance = slotValue(e, saved);

        // A match that runs over the window's end is copied in two parts,
        // the second after the window has gone out: it reads its source in
        // the history the window's end has just become.
        while (wp + length > WindowSize) {
            const unsigned first = WindowSize - wp;
            copyMatch(window + wp, distance, first);
            length -= first;
            windowFull();
            wp = 0;
        }
        copyMatch(window + wp, distance, length);
        wp += length;
        if (wp == WindowSize) {
            windowFull();
            wp = 0;
        }
    }

done:
#undef REFILL
#undef DROP
    z->bitBuffer = k > 0 ? b & (~static_cast<uint64_t>(0) >> (64 - k)) : 0;
    z->bitCount = k;
    z->windowPos = wp;
    z->io->input->cursor = in;
    z->io->input->available = available;
    return result;
}

// ---- blocks ----------------------------------------------------------------

// Stores one decoded byte; a full window goes to the caller.
static inline void putByte(uint8_t byte) {
    windowStart()[z->windowPos++] = byte;
    if (z->windowPos == WindowSize) {
        windowFull();
        z->windowPos = 0;
    }
}

static int copyStoredBlock() {
    dropBits(z->bitCount & 7);   // to the next byte boundary
    unsigned length, complement;
    if (!readBits(16, length) || !readBits(16, complement))
        return DecodeBadData;
    if (length != (~complement & 0xFFFF))
        return DecodeBadData;
    // The bytes, straight from the input: with the bit buffer empty, what
    // is left of the current piece goes in one copy (the bytes fetchByte
    // would hand out one by one); otherwise, and whenever the piece is used
    // up, one byte goes through the bit input.
    DecoderInput& input = *z->io->input;
    while (length > 0) {
        uint32_t run = z->bitCount == 0 && input.available > 0
                           ? static_cast<uint32_t>(input.available) : 0;
        if (run == 0) {
            unsigned byte;
            if (!readBits(8, byte))
                return DecodeBadData;
            putByte(static_cast<uint8_t>(byte));
            length--;
            continue;
        }
        if (run > length)
            run = length;
        if (run > WindowSize - z->windowPos)
            run = WindowSize - z->windowPos;
        memcpy(windowStart() + z->windowPos, input.cursor, run);
        input.cursor += run;
        input.available -= static_cast<int32_t>(run);
        z->windowPos += run;
        if (z->windowPos == WindowSize) {
            windowFull();
            z->windowPos = 0;
        }
        length -= run;
    }
    return DecodeOk;
}

// Decodes with both codes' tables and releases them. The tables are
// LiteralWidth and DistanceWidth wide: a code is built wider only when its
// shortest code is longer, and a code that decodes (complete, or a single
// code of length 1, or the fixed ones) has one of at most 8 bits among its
// 286 literal/length symbols, and of at most 5 among its 30 distances.
static int decodeWithBlockTables() {
    int result = decodeCompressedData(z->blockTables[0], z->blockTables[1]);
    releaseBlockTables();
    return result;
}

static int decodeFixedBlock() {
    uint16_t lengths[MaxSymbols];
    unsigned sym = 0;
    for (; sym < 144; sym++) lengths[sym] = 8;
    for (; sym < 256; sym++) lengths[sym] = 9;
    for (; sym < 280; sym++) lengths[sym] = 7;
    for (; sym < 288; sym++) lengths[sym] = 8;
    int literalWidth = LiteralWidth;
    int result = buildHuffmanTables(lengths, 288, 257, LengthBase, LengthExtra,
                                    &z->blockTables[0], &literalWidth, true);
    if (result != DecodeOk)
        return result;

    // 30 codes of five bits leave two patterns (symbols 30 and 31) unused:
    // incomplete, which the fixed code accepts.
    for (sym = 0; sym < 30; sym++)
        lengths[sym] = 5;
    int distanceWidth = DistanceWidth;
    result = buildHuffmanTables(lengths, 30, 0, DistanceBase, DistanceExtra,
                                &z->blockTables[1], &distanceWidth, true);
    if (result > DecodeBadData) {
        releaseBlockTables();
        return result;
    }
    return decodeWithBlockTables();
}

static int decodeDynamicBlock() {
    unsigned field;
    if (!readBits(5, field))
        return DecodeBadData;
    const unsigned literalCount = 257 + field;
    if (!readBits(5, field))
        return DecodeBadData;
    const unsigned distanceCount = 1 + field;
    if (!readBits(4, field))
        return DecodeBadData;
    const unsigned codeLengthCount = 4 + field;
    if (literalCount > 286 || distanceCount > 30)
        return DecodeBadData;

    uint16_t lengths[MaxLengthList];
    for (unsigned j = 0; j < 19; j++) {
        unsigned length = 0;
        if (j < codeLengthCount && !readBits(3, length))
            return DecodeBadData;
        lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(length);
    }
    int width = CodeLengthWidth;
    int result = buildHuffmanTables(lengths, 19, 19, nullptr, nullptr, &z->blockTables[0], &width);
    // A code-length code without any code cannot give the lengths: 1.
    if (result != DecodeOk || !z->blockTables[0]) {
        releaseBlockTables();
        return result != DecodeOk ? result : DecodeBadData;
    }

    // The literal/length and distance lengths as one list, run-length coded.
    const HuffmanEntry* codeLengths = z->blockTables[0];
    const unsigned total = literalCount + distanceCount;
    unsigned i = 0;
    unsigned last = 0;   // so that a repeat at the very start repeats 0
    while (i < total) {
        if (!fillBits(static_cast<unsigned>(width))) {
            releaseBlockTables();
            return DecodeBadData;
        }
        const HuffmanEntry& slot = codeLengths[z->bitBuffer & BitMask[width]];
        dropBits(slot.bits);
        unsigned sym = slot.value;
        if (sym < 16) {
            lengths[i++] = static_cast<uint16_t>(sym);
            last = sym;
            continue;
        }
        unsigned repeat = 0, value;
        bool ok;
        if (sym == 16) {
            ok = readBits(2, repeat);
            repeat += 3;
            value = last;
        } else if (sym == 17) {
            ok = readBits(3, repeat);
            repeat += 3;
            value = last = 0;
        } else {
            ok = readBits(7, repeat);
            repeat += 11;
            value = last = 0;
        }
        if (!ok || i + repeat > total) {
            releaseBlockTables();
            return DecodeBadData;
        }
        while (repeat-- > 0)
            lengths[i++] = static_cast<uint16_t>(value);
    }
    releaseBlockTables();

    int literalWidth = LiteralWidth;
    result = buildHuffmanTables(lengths, literalCount, 257, LengthBase, LengthExtra,
                                &z->blockTables[0], &literalWidth, true);
    if (result != DecodeOk) {
        releaseBlockTables();
        return result;
    }
    int distanceWidth = DistanceWidth;
    result = buildHuffmanTables(lengths + literalCount, distanceCount, 0, DistanceBase,
                                DistanceExtra, &z->blockTables[1], &distanceWidth, true);
    if (result == DecodeOk && !z->blockTables[1])
        result = buildInvalidTable(&z->blockTables[1], DistanceWidth);
    if (result != DecodeOk) {
        releaseBlockTables();
        return result;
    }
    return decodeWithBlockTables();
}

static int decodeBlock(bool& lastBlock) {
    unsigned lastBit, type;
    if (!readBits(1, lastBit) || !readBits(2, type))
        return DecodeBadData;
    lastBlock = lastBit != 0;
    switch (type) {
    case 0: return copyStoredBlock();
    case 1: return decodeFixedBlock();
    case 2: return decodeDynamicBlock();
    default: return DecodeBadCode;
    }
}

int decodeStream(const DecoderIo& caller) {
    z = &State;
    z->io = &caller;
    z->windowPos = 0;
    z->bitCount = 0;
    z->bitBuffer = 0;
    z->fillerBytes = 0;
    releaseBlockTables();   // left over only by an unwind out of a block
    bool lastBlock = false;
    do {
        int result = decodeBlock(lastBlock);
        if (result == DecodeNoMemory)
            return result;
        // Whatever a block made of bits past the end of the input, the
        // stream was cut short.
        if (!inputIntact())
            return DecodeBadData;
        if (result != DecodeOk)
            return result;
    } while (!lastBlock);
    if (z->windowPos > 0)
        z->io->output(windowStart(), z->windowPos);
    return DecodeOk;
}
