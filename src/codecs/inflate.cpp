// The raw Deflate decoder (RFC 1951).
//
// Layout of this file, top to bottom: the constant tables; the decoder state;
// bit input; the lookup-table builder; the hot loop (decodeCompressedData);
// the three block types; decodeStream.
//
// Each block's Huffman codes become multi-level lookup tables indexed by the
// next input bits (first bit of the stream in bit 0, so codes are stored
// bit-reversed). Output goes into the 64 KiB SlideWindow, which is also the
// history for back-references; a full window, and the partial one at the end
// of the stream, goes to the caller's output function. Input comes from the
// caller's DecoderInput, refilled through its nextByte.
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
static const uint16_t LengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// By distance symbol.
static const uint16_t DistanceBase[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint16_t DistanceExtra[30] = {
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
static const int LiteralWidth = 10;
static const int DistanceWidth = 8;
static const uint32_t LiteralMask = (1u << LiteralWidth) - 1;
static const uint32_t DistanceMask = (1u << DistanceWidth) - 1;
static const int CodeLengthWidth = 7;

static const unsigned MaxCodeLength = 16;
static const unsigned MaxSymbols = 288;
static const unsigned MaxLengthList = 286 + 30;

// HuffmanEntry.op values besides extra-bit counts and links.
enum : uint8_t { OpEndOfBlock = 15, OpLiteral = 16, OpInvalid = 99 };

// ---- decoder state ---------------------------------------------------------

static const DecoderIo* io;    // the caller's input and output, for one stream
static uint64_t bitBuffer;     // pending input bits, the next one in bit 0
static unsigned bitCount;      // valid low bits of bitBuffer (the rest are 0), at most 63
static unsigned windowPos;     // where the next byte goes in SlideWindow
static uint16_t byteSlot;      // nextByte's cell
// Filler bytes shifted in after the input ran out (see pullByte).
static unsigned fillerBytes;
// The tables of the block being decoded, so that a caller unwinding out of
// output() leaves nothing behind: the next stream releases them.
static HuffmanEntry* blockTables[2];

// ---- bit input -------------------------------------------------------------
//
// Two ways in. Outside the hot loop, and inside it near the end of a piece,
// bytes come one at a time through pullByte. The hot loop otherwise loads
// eight bytes at once and keeps as many whole bytes as fit in the 64-bit
// buffer: one refill per match or run of literals (see decodeCompressedData).

// One byte for a bit buffer that holds `held` bits. When the input has no
// byte left, nextByte leaves byteSlot as it was and the last byte comes again
// as filler. A well-formed stream only looks ahead into filler (the hot loop
// by up to six bytes, for the longest symbol) and never consumes it; once
// bits of filler have been dropped the stream is truncated, and rather than
// run on through filler the decoder stops: -1.
static int pullByte(unsigned held) {
    DecoderInput& input = *io->input;
    if (input.available > 0) {
        input.available--;
        return *input.cursor++;
    }
    if (io->nextByte(byteSlot) == 0) {
        if (held < 8u * fillerBytes)
            return -1;
        fillerBytes++;
    }
    return byteSlot;
}

// True while no filler has been consumed.
static inline bool inputIntact() {
    return bitCount >= 8u * fillerBytes;
}

// Makes at least n bits available, pulling only the bytes that needs. False
// when the stream turned out truncated.
static inline bool fillBits(unsigned n) {
    while (bitCount < n) {
        int byte = pullByte(bitCount);
        if (byte < 0)
            return false;
        bitBuffer |= static_cast<uint64_t>(byte) << bitCount;
        bitCount += 8;
    }
    return true;
}

static inline void dropBits(unsigned n) {
    bitBuffer >>= n;
    bitCount -= n;
}

// A field of n bits (n <= 16). False when the stream turned out truncated.
static inline bool readBits(unsigned n, unsigned& value) {
    if (!fillBits(n))
        return false;
    value = static_cast<unsigned>(bitBuffer) & BitMask[n];
    dropBits(n);
    return true;
}

// Eight bytes, the first from the low bits, whatever the machine's byte
// order (the counterpart of loadLittleEndian64).
HOT_HELPER void storeLittleEndian64(uint8_t* p, uint64_t v) {
    for (unsigned i = 0; i < 8; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- lookup tables ---------------------------------------------------------

// All tables of one code share one allocation: the first-level table at
// its start, the sub-tables after it, each found through a link's value
// (its first slot's index in the allocation). 4-byte slots keep a
// first-level table of 1024 slots in 4 KiB of cache.

void freeHuffmanTables(HuffmanEntry* table) {
    platformFree(table);
}

static void releaseBlockTables() {
    freeHuffmanTables(blockTables[0]);
    freeHuffmanTables(blockTables[1]);
    blockTables[0] = blockTables[1] = nullptr;
}

// What buildHuffmanTables knows of a code once its lengths are counted.
struct CodeShape {
    uint32_t count[MaxCodeLength + 1];   // codes of each length, dummies included
    uint16_t order[MaxSymbols];          // real codes' symbols in canonical order
    uint32_t realCodes;
    unsigned shortest, longest, width;
};

// Places every code in the tables at slots, or with slots null only counts
// the slots they need: the return value either way.
static uint32_t placeCodes(const CodeShape& shape, unsigned s, const uint16_t* bases,
                           const uint16_t* extras, HuffmanEntry* slots) {
    const unsigned w = shape.width;
    // The tables on the path to the current code: level 0 is the first
    // level. start = its first slot; consumed = bits decoded above it;
    // prefix = the low `consumed` bits of the codes that go through it.
    uint32_t levelStart[MaxCodeLength + 1];
    unsigned levelConsumed[MaxCodeLength + 1];
    unsigned levelWidth[MaxCodeLength + 1];
    uint32_t levelPrefix[MaxCodeLength + 1];
    unsigned level = 0;
    levelStart[0] = 0;
    levelConsumed[0] = 0;
    levelWidth[0] = w;
    levelPrefix[0] = 0;
    uint32_t used = 1u << w;

    uint32_t code = 0;        // the current code, bit-reversed
    uint32_t placed = 0;      // codes placed so far, in canonical order
    uint16_t lastValue = 0;   // value of the last real code placed
    for (unsigned len = shape.shortest; len <= shape.longest; len++) {
        // a: codes of this length not yet placed, this one included.
        for (uint32_t a = shape.count[len]; a > 0; a--) {
            // Back out of sub-tables whose prefix this code does not share.
            while (level > 0 && (code & BitMask[levelConsumed[level]]) != levelPrefix[level])
                level--;
            // Go down through new sub-tables until the code fits.
            while (len > levelConsumed[level] + levelWidth[level]) {
                unsigned d = levelConsumed[level] + levelWidth[level];
                // As wide as the codes that fall into it need, at most w.
                unsigned limit = shape.longest - d < w ? shape.longest - d : w;
                unsigned j = len - d < limit ? len - d : limit;
                int32_t left = (1 << j) - static_cast<int32_t>(a);
                while (left > 0 && j < limit) {
                    j++;
                    if (j == limit)
                        break;
                    left *= 2;
                    if (left <= static_cast<int32_t>(shape.count[d + j]))
                        break;
                    left -= static_cast<int32_t>(shape.count[d + j]);
                }
                if (slots) {
                    HuffmanEntry& link = slots[levelStart[level] +
                                               ((code >> levelConsumed[level]) & BitMask[levelWidth[level]])];
                    link.op = static_cast<uint8_t>(16 + j);
                    link.bits = static_cast<uint8_t>(levelWidth[level]);
                    link.value = static_cast<uint16_t>(used);
                }
                level++;
                levelStart[level] = used;
                levelConsumed[level] = d;
                levelWidth[level] = j;
                levelPrefix[level] = code & BitMask[d];
                used += 1u << j;
            }

            // The slot, repeated at every index whose low bits are the code.
            const unsigned codeBits = len - levelConsumed[level];
            HuffmanEntry entry = {};
            entry.bits = static_cast<uint8_t>(codeBits);
            if (placed < shape.realCodes) {
                unsigned sym = shape.order[placed];
                if (sym < s) {
                    entry.op = sym < 256 ? OpLiteral : OpEndOfBlock;
                    entry.value = static_cast<uint16_t>(sym);
                } else {
                    // A length or distance: its extra bits follow the code
                    // and are dropped with it.
                    entry.op = static_cast<uint8_t>(extras[sym - s]);
                    entry.value = bases[sym - s];
                    if (entry.op != OpInvalid)
                        entry.bits = static_cast<uint8_t>(entry.bits + entry.op);
                }
                lastValue = entry.value;
            } else {
                // A dummy. The code-length code reads only value, so there
                // the pattern decodes as the code placed before it.
                entry.op = OpInvalid;
                entry.value = lastValue;
            }
            placed++;
            if (slots) {
                HuffmanEntry* table = slots + levelStart[level];
                const uint32_t size = 1u << levelWidth[level];
                const uint32_t step = 1u << codeBits;
                for (uint32_t i = code >> levelConsumed[level]; i < size; i += step)
                    table[i] = entry;
            }

            // Next code: count up in reversed form.
            uint32_t bit = 1u << (len - 1);
            while (code & bit)
                bit >>= 1;
            code = bit ? (code & (bit - 1)) | bit : 0;
        }
    }
    return used;
}

int buildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s,
                       const uint16_t* bases, const uint16_t* extras,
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

    // Symbols by length, and by value within a length; dummies follow them
    // all and need no entry.
    uint32_t next[MaxCodeLength + 1];
    next[1] = 0;
    for (unsigned len = 1; len < MaxCodeLength; len++)
        next[len + 1] = next[len] + count[len];
    shape.realCodes = n - count[0];
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym] != 0)
            shape.order[next[lengths[sym]]++] = static_cast<uint16_t>(sym);
    }
    count[longest] += dummies;
    shape.shortest = shortest;
    shape.longest = longest;
    shape.width = w;

    // Once to size the allocation, once to fill it.
    const uint32_t slots = placeCodes(shape, s, bases, extras, nullptr);
    // (zero-filled: slots no code reaches decode as op 0 with no bits)
    HuffmanEntry* first = static_cast<HuffmanEntry*>(platformAlloc(slots * sizeof(HuffmanEntry)));
    if (!first)
        return DecodeNoMemory;
    placeCodes(shape, s, bases, extras, first);

    *table = first;
    return dummies != 0 && longest != 1 ? DecodeBadData : DecodeOk;
}

// ---- the hot loop ----------------------------------------------------------
//
// decodeCompressedData runs two loops over the same bit buffer. The fast
// loop runs while FastInputBytes wait at the input cursor and the window
// has room for the longest match before its end: there a turn refills the
// buffer once, with one 8-byte load, and decodes a match or up to three
// literals without a check on the input or the window. Near the end of an
// input piece or of the window, the careful loop decodes one symbol at a
// time with every check, pulling bytes one by one (and across pieces)
// through pullByte.

// A full window goes to the caller.
static inline void windowFull() {
    io->output(SlideWindow, WindowSize);
}

// The longest back-reference, so the most bytes a turn of the fast loop writes.
static const unsigned MaxMatch = 258;

// The input the fast loop wants at the start of a turn: the turn ends with
// a refill that loads 8 bytes, and the first turn follows the refill that
// starts the loop (which takes up to 7).
static const int32_t FastInputBytes = 16;

// The bits one symbol can take: a literal/length code with its extra bits
// and a distance code with its extra bits, 15 + 5 + 15 + 13. A refill of the
// fast loop leaves at least 56.
static const unsigned MaxSymbolBits = 48;

HOT_HELPER void copyWord(uint8_t* to, const uint8_t* from) {
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

// Copies a back-reference whose source and destination both lie before the
// end of the window (from = to - distance). It writes nothing past
// to + length: the bytes there are still history.
HOT_HELPER void copyMatch(uint8_t* to, unsigned distance, unsigned length) {
    const uint8_t* from = to - distance;
    if (distance >= 8) {
        // Words that never read what they write themselves; the last one
        // overlaps the one before (its source bytes are final by then).
        // Below 8 bytes, one word that keeps the window's bytes past the
        // end (the window has spare bytes after its end for the load).
        if (length >= 8) {
            uint8_t* const last = to + length - 8;
            for (; to < last; to += 8, from += 8)
                copyWord(to, from);
            copyWord(last, last - distance);
        } else {
            const uint64_t keep = ~static_cast<uint64_t>(0) << (8 * length);
            storeLittleEndian64(to, (loadLittleEndian64(from) & ~keep) | (loadLittleEndian64(to) & keep));
        }
        return;
    }
    if (distance == 1) {
        // A run of one byte: words of it, the last one overlapping.
        const uint64_t run = 0x0101010101010101ull * *from;
        if (length >= 8) {
            uint8_t* const last = to + length - 8;
            for (; to < last; to += 8)
                memcpy(to, &run, 8);
            memcpy(last, &run, 8);
        } else if (length >= 4) {
            memcpy(to, &run, 4);
            memcpy(to + length - 4, &run, 4);
        } else {
            memcpy(to, &run, 2);
            to[2] = *from;
        }
        return;
    }
    // Distances 2..7 repeat a short pattern. Each word steps on by the
    // distance: its first `distance` bytes are final, the rest the next word
    // writes again. The last bytes go one at a time, so nothing is written
    // past the end.
    uint8_t* const end = to + length;
    for (; end - to >= 8; to += distance, from += distance)
        copyWord(to, from);
    while (to < end)
        *to++ = *from++;
}

// A back-reference whose source starts in the previous round of the window
// (distance > wp) and whose destination ends before the end of the window.
// The source runs up to the end of the window, ahead of the destination, so
// a forward copy reads only bytes it has not written yet: memmove. The rest
// comes from the start of the window, a plain back-reference.
static void copyAcrossWrap(uint8_t* window, unsigned wp, unsigned distance, unsigned length) {
    const unsigned source = wp + WindowSize - distance;
    unsigned first = WindowSize - source;
    if (first > length)
        first = length;
    memmove(window + wp, window + source, first);
    if (length > first)
        copyMatch(window + wp + first, distance, length - first);
}

// From a first-level slot that is not a symbol to the symbol's slot in its
// sub-table: null on a pattern no code uses.
static inline const HuffmanEntry* followLinks(const HuffmanEntry* table, const HuffmanEntry* e,
                                              uint64_t& b, unsigned& k) {
    while (e->op > OpLiteral) {
        if (e->op == OpInvalid)
            return nullptr;
        b >>= e->bits;
        k -= e->bits;
        e = table + e->value + (b & BitMask[e->op - 16]);
    }
    return e;
}

// The extra bits of a length or distance slot, from the buffer as it was
// before the slot's bits were dropped: they follow the code.
static inline unsigned extraBits(uint64_t before, const HuffmanEntry* e) {
    return static_cast<uint32_t>(before >> (e->bits - e->op)) & BitMask[e->op];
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
    uint64_t b = bitBuffer;
    unsigned k = bitCount;
    unsigned wp = windowPos;
    uint8_t* const window = SlideWindow;
    const uint8_t* in = io->input->cursor;
    int32_t available = io->input->available;
    int result = DecodeBadData;
    const HuffmanEntry* e;
    uint64_t before;   // the buffer before a length's or distance's bits were dropped
    unsigned length, distance;

#define DROP(n)      \
    do {             \
        b >>= (n);   \
        k -= (n);    \
    } while (0)

// Tops the buffer up to 56..63 bits from the 8 bytes at the cursor, keeping
// the whole bytes that fit. The load also puts part of the next byte above
// bit k: the byte the next refill puts there again, so those stray bits are
// harmless; they are cleared when the fast loop ends.
#define REFILL()                                      \
    do {                                              \
        b |= loadLittleEndian64(in) << k;             \
        in += 7 - (k >> 3);                           \
        k |= 56;                                      \
    } while (0)

    for (;;) {
        // ---- the fast loop ----
        if (available >= FastInputBytes && wp <= WindowSize - MaxMatch) {
            // It keeps the input and the window as pointers and runs while
            // in and out are at or before these.
            const uint8_t* const inStart = in;
            const uint8_t* const inLast = in + (available - FastInputBytes);
            uint8_t* out = window + wp;
            uint8_t* const outLast = window + (WindowSize - MaxMatch);
            bool blockEnds = false;   // at its end-of-block code or an error (result)
            REFILL();
            e = literals + (b & LiteralMask);
            // Every turn starts with the slot of its first code looked up
            // and at least 56 bits in the buffer.
            do {
                if (e->op == OpLiteral) {
                    // Literals come in runs: up to three from the same
                    // refill (they take at most 30 bits).
                    DROP(e->bits);
                    *out++ = static_cast<uint8_t>(e->value);
                    e = literals + (b & LiteralMask);
                    if (e->op == OpLiteral) {
                        DROP(e->bits);
                        *out++ = static_cast<uint8_t>(e->value);
                        e = literals + (b & LiteralMask);
                        if (e->op == OpLiteral) {
                            DROP(e->bits);
                            *out++ = static_cast<uint8_t>(e->value);
                            e = literals + (b & LiteralMask);
                        }
                    }
                    REFILL();
                    continue;
                }
                if (e->op > OpLiteral) {   // a code longer than the first level, or none
                    e = followLinks(literals, e, b, k);
                    if (!e) {
                        blockEnds = true;
                        break;
                    }
                    if (e->op == OpLiteral) {
                        DROP(e->bits);
                        *out++ = static_cast<uint8_t>(e->value);
                        e = literals + (b & LiteralMask);
                        REFILL();
                        continue;
                    }
                }
                if (e->op == OpEndOfBlock) {
                    DROP(e->bits);
                    result = DecodeOk;
                    blockEnds = true;
                    break;
                }

                // A length and its distance, at most 48 bits together. An
                // empty distance code has no distances to give.
                before = b;
                DROP(e->bits);
                length = e->value + extraBits(before, e);
                if (!distances || (e = distances + (b & DistanceMask), e->op > OpLiteral &&
                                   !(e = followLinks(distances, e, b, k)))) {
                    blockEnds = true;
                    break;
                }
                before = b;
                DROP(e->bits);
                distance = e->value + extraBits(before, e);

                // The next turn's refill and first lookup go before the
                // copy, so that they overlap with it.
                REFILL();
                e = literals + (b & LiteralMask);
                if (distance <= static_cast<size_t>(out - window))
                    copyMatch(out, distance, length);
                else
                    copyAcrossWrap(window, static_cast<unsigned>(out - window), distance, length);
                out += length;
            } while (in <= inLast && out <= outLast);
            available -= static_cast<int32_t>(in - inStart);
            wp = static_cast<unsigned>(out - window);
            // A match from WindowSize - MaxMatch may have filled the window.
            if (wp == WindowSize) {
                windowFull();
                wp = 0;
            }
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
            DecoderInput& input = *io->input;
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

        e = literals + (b & LiteralMask);
        if (e->op > OpLiteral && !(e = followLinks(literals, e, b, k)))
            goto done;
        if (e->op == OpLiteral) {
            DROP(e->bits);
            window[wp++] = static_cast<uint8_t>(e->value);
            if (wp == WindowSize) {
                windowFull();
                wp = 0;
            }
            continue;
        }
        if (e->op == OpEndOfBlock) {
            DROP(e->bits);
            result = DecodeOk;
            goto done;
        }
        before = b;
        DROP(e->bits);
        length = e->value + extraBits(before, e);
        if (!distances)
            goto done;
        e = distances + (b & DistanceMask);
        if (e->op > OpLiteral && !(e = followLinks(distances, e, b, k)))
            goto done;
        before = b;
        DROP(e->bits);
        distance = e->value + extraBits(before, e);

        if (distance <= wp && wp + length <= WindowSize) {
            copyMatch(window + wp, distance, length);
            wp += length;
            if (wp == WindowSize) {
                windowFull();
                wp = 0;
            }
            continue;
        }
        // Otherwise a byte at a time, so that an overlapping reference
        // repeats what it has just written, in pieces that wrap around the
        // end of the window on neither side.
        unsigned source = (wp - distance) & 0xFFFF;
        do {
            source &= WindowSize - 1;
            unsigned piece = WindowSize - (source > wp ? source : wp);
            if (piece > length)
                piece = length;
            length -= piece;
            uint8_t* to = window + wp;
            const uint8_t* from = window + source;
            wp += piece;
            source += piece;
            for (; piece > 0; piece--)
                *to++ = *from++;
            if (wp == WindowSize) {
                windowFull();
                wp = 0;
            }
        } while (length);
    }

done:
#undef REFILL
#undef DROP
    bitBuffer = k > 0 ? b & (~static_cast<uint64_t>(0) >> (64 - k)) : 0;
    bitCount = k;
    windowPos = wp;
    io->input->cursor = in;
    io->input->available = available;
    return result;
}

// ---- blocks ----------------------------------------------------------------

// Stores one decoded byte; a full window goes to the caller.
static inline void putByte(uint8_t byte) {
    SlideWindow[windowPos++] = byte;
    if (windowPos == WindowSize) {
        windowFull();
        windowPos = 0;
    }
}

static int copyStoredBlock() {
    dropBits(bitCount & 7);   // to the next byte boundary
    unsigned length, complement;
    if (!readBits(16, length) || !readBits(16, complement))
        return DecodeBadData;
    if (length != (~complement & 0xFFFF))
        return DecodeBadData;
    // The bytes, straight from the input: with the bit buffer empty, what
    // is left of the current piece goes in one copy (the bytes nextByte
    // would hand out one by one); otherwise, and whenever the piece is used
    // up, one byte goes through the bit input.
    DecoderInput& input = *io->input;
    while (length > 0) {
        uint32_t run = bitCount == 0 && input.available > 0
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
        if (run > WindowSize - windowPos)
            run = WindowSize - windowPos;
        memcpy(SlideWindow + windowPos, input.cursor, run);
        input.cursor += run;
        input.available -= static_cast<int32_t>(run);
        windowPos += run;
        if (windowPos == WindowSize) {
            windowFull();
            windowPos = 0;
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
    int result = decodeCompressedData(blockTables[0], blockTables[1]);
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
                                    &blockTables[0], &literalWidth, true);
    if (result != DecodeOk)
        return result;

    // 30 codes of five bits leave two patterns (symbols 30 and 31) unused:
    // incomplete, which the fixed code accepts.
    for (sym = 0; sym < 30; sym++)
        lengths[sym] = 5;
    int distanceWidth = DistanceWidth;
    result = buildHuffmanTables(lengths, 30, 0, DistanceBase, DistanceExtra,
                                &blockTables[1], &distanceWidth, true);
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
    int result = buildHuffmanTables(lengths, 19, 19, nullptr, nullptr, &blockTables[0], &width);
    // A code-length code without any code cannot give the lengths: 1.
    if (result != DecodeOk || !blockTables[0]) {
        releaseBlockTables();
        return result != DecodeOk ? result : DecodeBadData;
    }

    // The literal/length and distance lengths as one list, run-length coded.
    const HuffmanEntry* codeLengths = blockTables[0];
    const unsigned total = literalCount + distanceCount;
    unsigned i = 0;
    unsigned last = 0;   // so that a repeat at the very start repeats 0
    while (i < total) {
        if (!fillBits(static_cast<unsigned>(width))) {
            releaseBlockTables();
            return DecodeBadData;
        }
        const HuffmanEntry& slot = codeLengths[bitBuffer & BitMask[width]];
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
                                &blockTables[0], &literalWidth, true);
    if (result != DecodeOk) {
        releaseBlockTables();
        return result;
    }
    int distanceWidth = DistanceWidth;
    result = buildHuffmanTables(lengths + literalCount, distanceCount, 0, DistanceBase,
                                DistanceExtra, &blockTables[1], &distanceWidth, true);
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
    io = &caller;
    windowPos = 0;
    bitCount = 0;
    bitBuffer = 0;
    fillerBytes = 0;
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
    if (windowPos > 0)
        io->output(SlideWindow, windowPos);
    return DecodeOk;
}
