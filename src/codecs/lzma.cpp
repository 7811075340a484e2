// The LZMA decoder (ZIP method 14).
//
// Layout of this file, top to bottom: the constants and the probability
// model; the decoder state; input; the range decoder and the coders built
// on it (bit trees, lengths, distances); the symbol loop (decodeRun); the
// stream's start and end (decodeLzmaStream).
//
// LZMA codes literals and matches with a range coder. Every decision is one
// bit coded with an adaptive probability of its own context (the model);
// the middle bits of long distances are coded at even odds ("direct bits").
// The decoder keeps the last `windowSize` bytes, the dictionary that
// matches copy from, in one circular window; output goes to the caller
// from there, in pieces of up to 64 KiB. Input comes from the caller's
// pieces through a small buffer of the decoder's own, so that the symbol
// loop reads bytes without checking for the end of a piece.
#include "codecs/lzma.h"

#include <stddef.h>
#include <string.h>

#include "codecs/hot_helper.h"
#include "platform/platform.h"

// ---- constants and the model ---------------------------------------------

// What the last symbols were: 0..6 after a literal, 7..11 after a match, a
// repeated match or a one-byte repeat (see the state updates in decodeRun).
static const unsigned States = 12;
static const unsigned LiteralStates = 7;

static const unsigned MaxPositionBits = 4;     // pb and lp
static const unsigned MaxLiteralBits = 4;      // lc + lp
static const unsigned LiteralCoderSize = 0x300;

static const uint32_t MinMatch = 2;
static const unsigned SlotStates = 4;          // distance slots by match length 2, 3, 4, 5+
static const unsigned SlotBits = 6;
// Slots 4..13 code their distance's low bits with probabilities of their
// own (the distances below ModelledDistances); from slot 14 on the middle
// bits are direct and the last AlignBits share the `align` model.
static const unsigned FirstModelledSlot = 4;
static const unsigned FirstAlignedSlot = 14;
static const unsigned ModelledDistances = 128;
static const unsigned AlignBits = 4;

// A distance of 0xFFFFFFFF (the largest slot, every bit set) is the end
// marker.
static const uint32_t EndMarker = 0xFFFFFFFF;

// Probabilities of a 0 in 2048ths, moved 1/32 of the way towards each
// decoded bit.
static const unsigned ProbabilityBits = 11;
static const uint16_t EvenOdds = 1 << (ProbabilityBits - 1);
static const unsigned AdaptShift = 5;
static const uint32_t RangeTop = 1u << 24;

struct LengthModel {
    uint16_t choice;                                   // 0: lengths 2..9
    uint16_t choice2;                                  // 0: 10..17, 1: 18..273
    uint16_t low[1 << MaxPositionBits][8];
    uint16_t mid[1 << MaxPositionBits][8];
    uint16_t high[256];
};

// Every probability of the stream, uint16_t throughout (initialised as one
// array), the literal coders last: only 0x300 << (lc + lp) of them are used.
struct LzmaModel {
    uint16_t isMatch[States << MaxPositionBits];
    uint16_t isRep[States];
    uint16_t isRepG0[States];
    uint16_t isRepG1[States];
    uint16_t isRepG2[States];
    uint16_t isRep0Long[States << MaxPositionBits];
    uint16_t slot[SlotStates][1 << SlotBits];
    uint16_t special[1 + ModelledDistances - FirstAlignedSlot];
    uint16_t align[1 << AlignBits];
    LengthModel length;
    LengthModel repLength;
    uint16_t literal[LiteralCoderSize << MaxLiteralBits];
};

// ---- decoder state ---------------------------------------------------------

// The decoder's input buffer, and the bytes one turn of the symbol loop may
// read. A turn decodes at most 22 bits with probabilities (a match: isMatch,
// isRep, 10 for its length, 6 for its slot, 4 aligned), each of which
// shrinks the range at most 2048/31 times (2^6.05), and 26 direct bits,
// each halving it: 159 bits of range at most, 20 bytes after the byte the
// turn's first bit may take. TurnInput leaves room to spare.
static const uint32_t InputSize = 4096;
static const uint32_t TurnInput = 32;

// Output goes to the caller at least this often.
static const uint32_t PieceSize = 65536;

// The smallest window (liblzma's and 7-Zip's smallest dictionary); windows
// are whole multiples of 16 bytes, so that a window position has the low
// bits of the stream position that the contexts take (pb and lp up to 4).
static const uint32_t MinWindow = 4096;
static const uint32_t WindowAlign = 16;

struct LzmaDecoder {
    const DecoderIo* io;
    LzmaModel* model;
    unsigned lc, lpMask, pbMask;

    // Input: the buffer's unread bytes are in..inEnd. A turn of the loop
    // may start while in <= inLimit. Once the caller's input has ended the
    // buffer is padded with zeros: a turn that reads into them (in > inEnd)
    // has found the stream truncated.
    uint8_t* buffer;
    const uint8_t* in;
    const uint8_t* inEnd;
    const uint8_t* inLimit;
    bool inputEnded;

    uint32_t range, code;

    uint8_t* window;
    uint32_t windowSize;
    uint32_t pos;              // where the next byte goes
    uint32_t flushed;          // window[flushed..pos) has not gone out yet
    bool wrapped;              // pos has come round once: the whole window is history
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;   // the last four distances, less 1
    uint32_t pending;          // bytes of the last match still to copy
    uint8_t prev;              // the last byte decoded
};

static LzmaDecoder State;
// The decoder reaches State through d: on i686 each use is then a short
// offset from a register instead of a full address with a relocation of
// its own, which keeps the stub small. decodeLzmaStream sets it.
static LzmaDecoder* d;
// The one allocation of a stream (model, input buffer, window), kept here
// so that a caller unwinding out of output() leaves nothing behind: the
// next stream releases it.
static void* lzmaBlock;

void releaseLzmaMemory() {
    platformFree(lzmaBlock);
    lzmaBlock = nullptr;
}

// ---- input -----------------------------------------------------------------

// Copies up to `wanted` bytes of the caller's input to `to`: fewer only at
// its end, which fetchByte is not asked about again.
static uint32_t pullInput(uint8_t* to, uint32_t wanted) {
    DecoderInput& input = *d->io->input;
    uint32_t got = 0;
    while (got < wanted && !d->inputEnded) {
        if (input.available <= 0) {
            uint16_t slot;
            if (d->io->fetchByte(slot) == 0)
                d->inputEnded = true;
            else
                to[got++] = static_cast<uint8_t>(slot);
            continue;
        }
        uint32_t n = static_cast<uint32_t>(input.available);
        if (n > wanted - got)
            n = wanted - got;
        memcpy(to + got, input.cursor, n);
        input.cursor += n;
        input.available -= static_cast<int32_t>(n);
        got += n;
    }
    return got;
}

// Moves the unread bytes to the buffer's start and fills it up (in <= inEnd).
static void refillInput() {
    const uint32_t kept = static_cast<uint32_t>(d->inEnd - d->in);
    memmove(d->buffer, d->in, kept);
    const uint32_t got = pullInput(d->buffer + kept, InputSize - kept);
    d->in = d->buffer;
    d->inEnd = d->buffer + kept + got;
    if (d->inputEnded) {
        memset(d->buffer + kept + got, 0, TurnInput);
        d->inLimit = d->inEnd;
    } else {
        d->inLimit = d->inEnd - TurnInput;
    }
}

// One byte outside the symbol loop: -1 at the end of the input.
static int takeByte() {
    if (d->in >= d->inEnd) {
        if (d->inputEnded)
            return -1;
        refillInput();
        if (d->in == d->inEnd)
            return -1;
    }
    return *d->in++;
}

// ---- the range decoder -----------------------------------------------------
//
// The symbol loop keeps range, code and the input cursor in a local
// RangeDecoder; these helpers are inlined into it, so that all three stay in
// registers. Each bit first tops the range up to at least 2^24 with one
// input byte.

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;
};

HOT_HELPER void normalize(RangeDecoder& rc) {
    if (rc.range < RangeTop) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in++;
    }
}

// One bit with its probability, which then moves towards the bit.
HOT_HELPER unsigned decodeBit(RangeDecoder& rc, uint16_t* probability) {
    normalize(rc);
    const uint32_t p = *probability;
    const uint32_t bound = (rc.range >> ProbabilityBits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *probability = static_cast<uint16_t>(p + (((1u << ProbabilityBits) - p) >> AdaptShift));
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    *probability = static_cast<uint16_t>(p - (p >> AdaptShift));
    return 1;
}

// The same for a bit close to even odds (those of literals and of the
// length, slot and alignment trees): arithmetic instead of a branch the
// processor would often mispredict. mask is all ones for a 1; the
// probability moves by (p - target) / 32, rounded down (an arithmetic
// shift), with target 0 for a 1 and 2048 - 31 for a 0, which is the
// rounding decodeBit has.
HOT_HELPER unsigned decodeEvenBit(RangeDecoder& rc, uint16_t* probability) {
    normalize(rc);
    const uint32_t p = *probability;
    const uint32_t bound = (rc.range >> ProbabilityBits) * p;
    const uint32_t mask = 0u - static_cast<uint32_t>(rc.code >= bound);
    rc.code -= bound & mask;
    rc.range = bound + ((rc.range - 2 * bound) & mask);
    const int32_t target = static_cast<int32_t>(~mask & ((1u << ProbabilityBits) - 31));
    *probability = static_cast<uint16_t>(p - static_cast<uint32_t>((static_cast<int32_t>(p) - target) >> AdaptShift));
    return mask & 1;
}

// A value of `bits` bits, the highest first, each bit's probability
// indexed by the bits above it (a bit tree: probabilities 1..2^bits - 1).
HOT_HELPER unsigned decodeTree(RangeDecoder& rc, uint16_t* probabilities, unsigned bits) {
    const unsigned top = 1u << bits;
    unsigned symbol = 1;
    do
        symbol = (symbol << 1) | decodeEvenBit(rc, probabilities + symbol);
    while (symbol < top);
    return symbol - top;
}

// The same tree read the other way: the lowest bit first.
HOT_HELPER unsigned decodeReverseTree(RangeDecoder& rc, uint16_t* probabilities, unsigned bits) {
    unsigned node = 1, value = 0;
    for (unsigned i = 0; i < bits; i++) {
        const unsigned bit = decodeEvenBit(rc, probabilities + node);
        node = (node << 1) | bit;
        value |= bit << i;
    }
    return value;
}

// count bits at even odds, the highest first.
HOT_HELPER uint32_t decodeDirectBits(RangeDecoder& rc, unsigned count) {
    uint32_t value = 0;
    do {
        normalize(rc);
        rc.range >>= 1;
        const uint32_t bit = rc.code >= rc.range;
        rc.code -= rc.range & (0u - bit);
        value = (value << 1) | bit;
    } while (--count);
    return value;
}

// A match length, 2..273.
HOT_HELPER uint32_t decodeLength(RangeDecoder& rc, LengthModel& model, unsigned posState) {
    if (decodeBit(rc, &model.choice) == 0)
        return MinMatch + decodeTree(rc, model.low[posState], 3);
    if (decodeBit(rc, &model.choice2) == 0)
        return MinMatch + 8 + decodeTree(rc, model.mid[posState], 3);
    return MinMatch + 16 + decodeTree(rc, model.high, 8);
}

// A new match's distance, less 1: its slot (by the match's length), then
// the bits below the slot's top two.
HOT_HELPER uint32_t decodeDistance(RangeDecoder& rc, LzmaModel& model, uint32_t length) {
    const unsigned slotState = length < MinMatch + SlotStates ? length - MinMatch : SlotStates - 1;
    const unsigned slot = decodeTree(rc, model.slot[slotState], SlotBits);
    if (slot < FirstModelledSlot)
        return slot;
    const unsigned extra = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << extra;
    // The low bits come from a reverse tree: a tree of the slot's own, or
    // the shared alignment tree below direct bits. One call, so that the
    // tree is inlined once.
    uint16_t* tree = model.align;
    unsigned treeBits = AlignBits;
    if (slot < FirstAlignedSlot) {
        tree = model.special + distance - slot;
        treeBits = extra;
    } else {
        distance += decodeDirectBits(rc, extra - AlignBits) << AlignBits;
    }
    return distance + decodeReverseTree(rc, tree, treeBits);
}

// ---- the symbol loop -------------------------------------------------------

// Where the byte `distance` back from pos lies in the window.
HOT_HELPER uint32_t sourceOf(uint32_t pos, uint32_t distance, uint32_t windowSize) {
    return pos >= distance ? pos - distance : pos - distance + windowSize;
}

HOT_HELPER void copyWord(uint8_t* to, const uint8_t* from) {
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

// Copies n bytes (n >= 1, pos + n <= windowSize) from distance back,
// writing nothing past pos + n: the window there may still be history.
// Where source and destination lie 8 bytes apart or more, words go, the
// last one overlapping the one before; otherwise a forward copy a byte at
// a time repeats what it has just written, as an overlapping match means.
// A source in the previous round of the window runs ahead of the
// destination up to the window's end, then goes on at its start.
HOT_HELPER void copyMatch(uint8_t* window, uint32_t windowSize, uint32_t pos,
                          uint32_t distance, uint32_t n) {
    uint8_t* to = window + pos;
    if (pos >= distance) {
        const uint8_t* from = to - distance;
        if (n >= 8 && distance >= 8) {
            uint8_t* const last = to + n - 8;
            for (; to < last; to += 8, from += 8)
                copyWord(to, from);
            copyWord(last, last - distance);
            return;
        }
        do
            *to++ = *from++;
        while (--n);
        return;
    }
    uint32_t from = pos - distance + windowSize;
    do {
        *to++ = window[from];
        if (++from == windowSize)
            from = 0;
    } while (--n);
}

enum RunEnd { RunGoesOn, RunEndMarker, RunBroken };

// Decodes symbols until pos reaches limit (pos < limit <= windowSize), the
// input buffer's margin is used up, the end marker comes or the stream
// turns out broken (a distance beyond the bytes decoded, a repeat before
// any byte): RunGoesOn, RunEndMarker or RunBroken. A match that would run
// past limit is cut there; the rest is `pending` and goes first next time.
//
// Everything the loop changes lives in locals, back in d on the way out.
static int decodeRun(uint32_t limit) {
    LzmaModel& model = *d->model;
    uint8_t* const window = d->window;
    const uint32_t windowSize = d->windowSize;
    const uint8_t* const inLimit = d->inLimit;
    const unsigned lc = d->lc, lpMask = d->lpMask, pbMask = d->pbMask;
    RangeDecoder rc = {d->range, d->code, d->in};
    uint32_t pos = d->pos;
    uint32_t state = d->state;
    uint32_t rep0 = d->rep0, rep1 = d->rep1, rep2 = d->rep2, rep3 = d->rep3;
    unsigned prev = d->prev;
    int result = RunGoesOn;

    if (d->pending) {
        uint32_t n = limit - pos;
        if (n > d->pending)
            n = d->pending;
        copyMatch(window, windowSize, pos, rep0 + 1, n);
        pos += n;
        prev = window[pos - 1];
        d->pending -= n;
    }

    while (pos < limit && rc.in <= inLimit) {
        const unsigned posState = pos & pbMask;
        if (decodeBit(rc, &model.isMatch[(state << MaxPositionBits) + posState]) == 0) {
            // A literal, coded in the context of the byte before it.
            uint16_t* probabilities =
                model.literal + LiteralCoderSize * (((pos & lpMask) << lc) + (prev >> (8 - lc)));
            unsigned symbol = 1;
            if (state < LiteralStates) {
                do
                    symbol = (symbol << 1) | decodeEvenBit(rc, probabilities + symbol);
                while (symbol < 0x100);
            } else {
                // After a match, the byte at rep0 + 1 back guides the
                // probabilities while the bits agree with it: offset is
                // 0x100 while they do, 0 from the first bit that differs.
                unsigned match = window[sourceOf(pos, rep0 + 1, windowSize)];
                unsigned offset = 0x100;
                do {
                    match <<= 1;
                    const unsigned matchBit = match & offset;
                    const unsigned bit = decodeEvenBit(rc, probabilities + offset + matchBit + symbol);
                    symbol = (symbol << 1) | bit;
                    offset &= matchBit ^ (bit - 1);   // bit 1: matchBit, bit 0: offset without it
                } while (symbol < 0x100);
            }
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            prev = static_cast<uint8_t>(symbol);
            window[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }

        // A match: its distance is a new one or one of the last four. The
        // two kinds have length models of their own but one decoder, read
        // once here (it is large once inlined); a new distance follows its
        // length, since the length chooses the slot model.
        const bool newDistance = decodeBit(rc, &model.isRep[state]) == 0;
        LengthModel* lengthModel = &model.length;
        if (newDistance) {
            state = state < LiteralStates ? 7 : 10;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
        } else {
            // None before the first byte.
            if (pos == 0 && !d->wrapped) {
                result = RunBroken;
                break;
            }
            if (decodeBit(rc, &model.isRepG0[state]) == 0) {
                if (decodeBit(rc, &model.isRep0Long[(state << MaxPositionBits) + posState]) == 0) {
                    // One byte from rep0.
                    state = state < LiteralStates ? 9 : 11;
                    prev = window[sourceOf(pos, rep0 + 1, windowSize)];
                    window[pos++] = static_cast<uint8_t>(prev);
                    continue;
                }
            } else {
                uint32_t distance;
                if (decodeBit(rc, &model.isRepG1[state]) == 0) {
                    distance = rep1;
                } else {
                    if (decodeBit(rc, &model.isRepG2[state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            state = state < LiteralStates ? 8 : 11;
            lengthModel = &model.repLength;
        }
        const uint32_t length = decodeLength(rc, *lengthModel, posState);
        if (newDistance) {
            rep0 = decodeDistance(rc, model, length);
            if (rep0 >= (d->wrapped ? windowSize : pos)) {
                result = rep0 == EndMarker ? RunEndMarker : RunBroken;
                break;
            }
        }

        uint32_t n = limit - pos;
        if (n > length)
            n = length;
        d->pending = length - n;
        copyMatch(window, windowSize, pos, rep0 + 1, n);
        pos += n;
        prev = window[pos - 1];
    }

    d->range = rc.range;
    d->code = rc.code;
    d->in = rc.in;
    d->pos = pos;
    d->state = state;
    d->rep0 = rep0;
    d->rep1 = rep1;
    d->rep2 = rep2;
    d->rep3 = rep3;
    d->prev = static_cast<uint8_t>(prev);
    return result;
}

// ---- the stream ------------------------------------------------------------

// Passes window[flushed..pos) on; at the window's end, pos comes round.
static void passOn() {
    if (d->pos > d->flushed)
        d->io->output(d->window + d->flushed, d->pos - d->flushed);
    d->flushed = d->pos;
    if (d->pos == d->windowSize) {
        d->pos = 0;
        d->flushed = 0;
        d->wrapped = true;
    }
}

// The end of the coded data: the range decoder takes the byte its last bit
// may still want, and a stream the encoder flushed properly leaves code 0.
static bool coderFinished() {
    if (d->range < RangeTop) {
        int byte = takeByte();
        if (byte < 0)
            return false;
        d->range <<= 8;
        d->code = (d->code << 8) | static_cast<uint32_t>(byte);
    }
    return d->code == 0;
}

// After the decoder is set up: the whole stream.
static int decodeSymbols(uint32_t size, bool endMarker) {
    const bool sized = size != LzmaSizeUnknown;
    uint32_t left = size;   // bytes still to decode, when sized
    for (;;) {
        if (d->in > d->inEnd)
            return DecodeBadData;   // a turn read past the end of the input
        if (d->in > d->inLimit)
            refillInput();

        if (sized && left == 0) {
            // The last byte: a match running past it is damage. What
            // follows it, when anything does, is the end marker.
            if (d->pending)
                return DecodeBadData;
            if (!endMarker)
                return DecodeOk;
            if (coderFinished())
                return DecodeOk;
            if (d->in > d->inLimit)
                refillInput();
            // Room for one byte: anything but the marker takes it.
            const uint32_t before = d->pos;
            if (decodeRun(d->pos + 1) != RunEndMarker || d->in > d->inEnd || d->pos != before)
                return DecodeBadData;
            return coderFinished() ? DecodeOk : DecodeBadData;
        }

        // The run stops at the end of the next piece, of the window, or of
        // the entry.
        uint32_t limit = d->flushed + PieceSize;
        if (limit > d->windowSize)
            limit = d->windowSize;
        if (sized && limit - d->pos > left)
            limit = d->pos + left;
        const uint32_t before = d->pos;
        const int run = decodeRun(limit);
        if (d->in > d->inEnd || run == RunBroken)
            return DecodeBadData;
        left -= d->pos - before;
        if (run == RunEndMarker) {
            if (sized)
                return DecodeBadData;   // before the last byte
            passOn();
            return coderFinished() ? DecodeOk : DecodeBadData;
        }
        if (d->pos == limit)
            passOn();
    }
}

int decodeLzmaStream(const DecoderIo& io, uint32_t size, bool endMarker) {
    releaseLzmaMemory();   // left over only by an unwind out of output()
    d = &State;
    d->io = &io;
    d->inputEnded = false;

    // ZIP's header and the properties.
    uint8_t header[9];
    if (pullInput(header, sizeof header) != sizeof header)
        return DecodeBadData;
    if ((header[2] | header[3] << 8) != 5)
        return DecodeUnsupported;
    unsigned properties = header[4];
    if (properties >= 9 * 5 * 5)
        return DecodeUnsupported;   // pb above 4
    const unsigned lc = properties % 9;
    properties /= 9;
    const unsigned lp = properties % 5;
    const unsigned pb = properties / 5;
    if (lc + lp > MaxLiteralBits)
        return DecodeUnsupported;
    const uint32_t dictionary = loadLittleEndian32(header + 5);
    if (dictionary > LzmaMaxDictionary)
        return DecodeUnsupported;

    // The window: the dictionary, or the entry when it is smaller.
    uint32_t windowSize = dictionary < MinWindow ? MinWindow : dictionary;
    if (size != LzmaSizeUnknown && size < windowSize)
        windowSize = size > 0 ? size : 1;
    windowSize = (windowSize + WindowAlign - 1) & ~(WindowAlign - 1);

    // One allocation: the model, the input buffer and its padding, the window.
    const size_t modelSize = sizeof(LzmaModel);
    lzmaBlock = platformAlloc(modelSize + InputSize + TurnInput + windowSize);
    if (!lzmaBlock)
        return DecodeNoMemory;
    uint8_t* const block = static_cast<uint8_t*>(lzmaBlock);
    d->model = reinterpret_cast<LzmaModel*>(block);
    d->buffer = block + modelSize;
    d->window = d->buffer + InputSize + TurnInput;
    d->windowSize = windowSize;

    uint16_t* const probabilities = reinterpret_cast<uint16_t*>(block);
    const size_t used = offsetof(LzmaModel, literal) / sizeof(uint16_t) + (LiteralCoderSize << (lc + lp));
    for (size_t i = 0; i < used; i++)
        probabilities[i] = EvenOdds;
    d->lc = lc;
    d->lpMask = (1u << lp) - 1;
    d->pbMask = (1u << pb) - 1;

    d->pos = d->flushed = 0;
    d->wrapped = false;
    d->state = 0;
    d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
    d->pending = 0;
    d->prev = 0;

    // The range decoder: a first byte that is always 0, then the code.
    d->in = d->inEnd = d->inLimit = d->buffer;
    int result = DecodeBadData;
    if (takeByte() == 0) {
        d->range = 0xFFFFFFFF;
        d->code = 0;
        int i = 0;
        for (; i < 4; i++) {
            int byte = takeByte();
            if (byte < 0)
                break;
            d->code = (d->code << 8) | static_cast<uint32_t>(byte);
        }
        if (i == 4)
            result = decodeSymbols(size, endMarker);
    }
    // What was decoded up to a successful end goes out; after damage only
    // the pieces already passed on have.
    if (result == DecodeOk)
        passOn();
    releaseLzmaMemory();
    return result;
}
