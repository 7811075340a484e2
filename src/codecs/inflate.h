// The raw Deflate decoder (RFC 1951), table-driven, over the streams: input
// from nextByte of InputBuffer, output through SlideWindow into OutputBuffer.
#pragma once

#include <stdint.h>

const uint32_t WindowSize = 32768;
const uint32_t WindowStorageSize = 32776;

extern uint8_t* SlideWindow;   // WindowStorageSize bytes, allocated at start-up

// One slot of a lookup table.
struct HuffmanEntry {
    uint8_t op;     // 0..13 extra bits, 15 end of block, 16 literal, 17..32 link, 99 invalid
    uint8_t bits;   // bits to drop for this slot
    union {
        uint16_t value;           // literal, code-length symbol, length or distance base
        HuffmanEntry* subtable;   // a link: the first slot of the next level
    };
};

enum DecodeResult { DecodeOk = 0, DecodeBadData = 1, DecodeBadCode = 2 };

// Decodes one whole stream from the prepared InputBuffer into OutputBuffer;
// leaves fewer than 2048 bytes staged for the caller. 0, 1 or 2 as above; an
// allocation failure is a fatal error and does not return.
int decodeStream();

// Builds the lookup tables of one code from its n lengths. Symbols below s
// are literals (256 and above: end of block); from s on they take
// bases/extras[symbol - s]. width: the requested first-level width in, the
// one used out (0 with no table when all lengths are 0). 0 complete (or a
// single code of length 1), 1 incomplete (tables built), 2 over-subscribed
// (nothing built).
int buildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s,
                       const uint16_t* bases, const uint16_t* extras,
                       HuffmanEntry** table, int* width);
// Releases every allocation of one code; null is allowed.
void freeHuffmanTables(HuffmanEntry* table);
// Passes the first count bytes of SlideWindow to OutputBuffer, flushing it at
// every 2048 bytes.
void flushWindow(uint32_t count);
