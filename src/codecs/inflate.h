// The raw Deflate decoder (RFC 1951), table-driven. It stands alone: the
// caller hands it its input and takes its output through DecoderIo
// (decoder_io.h).
#pragma once

#include <stdint.h>

#include "codecs/decoder_io.h"

// Twice the 32 KiB history Deflate refers to: the caller gets its output in
// pieces of 64 KiB, large enough to write out as they are. The window
// proper follows a copy of the 32 KiB before its start, so that every
// back-reference reads from one run of memory; spare bytes after its end
// take what the decoder's word-wide copies write past a match.
const uint32_t WindowSize = 65536;
const uint32_t WindowHistory = 32768;
const uint32_t WindowStorageSize = WindowHistory + WindowSize + 64;

extern uint8_t* SlideWindow;   // WindowStorageSize bytes, allocated at start-up

// One slot of a lookup table. The decoder reads it as one 32-bit word:
// bits in the low byte, op in the next, value in the high half.
struct HuffmanEntry {
    uint8_t bits;     // bits to drop for this slot; for a length or distance
                      // the code's bits and then its extra bits
    uint8_t op;       // 0..13 extra bits of a length or distance; 0x80 literal,
                      // 0x40 | width link, 0x20 end of block, 0x30 invalid
    uint16_t value;   // literal, code-length symbol, length or distance base; for a
                      // link, the sub-table's first slot (an index from the first level)
};

// Decodes one whole stream: DecodeOk, DecodeBadData (damaged or truncated),
// DecodeBadCode (a block type or code that cannot be), or DecodeNoMemory
// (a table allocation failed; nothing is left allocated).
int decodeStream(const DecoderIo& io);

// Builds the lookup tables of one code from its n lengths. Symbols below s
// are literals (256 and above: end of block); from s on they take
// bases/extras[symbol - s]. width: the requested first-level width in, the
// one used out (0 with no table when all lengths are 0): at least the
// shortest length and, unless keepWidth, at most the longest (with
// keepWidth a code whose codes are all shorter fills the requested width,
// its slots repeated). 0 complete (or a single code of length 1), 1
// incomplete (tables built), 2 over-subscribed (nothing built), 3 out of
// memory (nothing left allocated).
int buildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s,
                       const uint16_t* bases, const uint8_t* extras,
                       HuffmanEntry** table, int* width, bool keepWidth = false);
// Releases the tables of one code; null is allowed.
void freeHuffmanTables(HuffmanEntry* table);
