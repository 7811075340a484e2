// What the decoders share: the way a caller hands them input and takes
// their output, and their results.
#pragma once

#include <stdint.h>

// The input a decoder reads: `available` bytes wait at `cursor`.
struct DecoderInput {
    const uint8_t* cursor;
    int32_t available;       // rests at 0 or -1 when used up
};

// What the caller provides.
struct DecoderIo {
    DecoderInput* input;
    // Called when input->available is used up: 8 after storing the next byte
    // in slot and leaving the rest of the next piece at cursor/available, 0
    // at the end of the data (slot left as it was).
    int (*fetchByte)(uint16_t& slot);
    // Takes the next count decoded bytes (at most 64 KiB at a time).
    void (*output)(const uint8_t* bytes, uint32_t count);
};

// DecodeUnsupported: a stream the decoder knows but does not take (LZMA
// properties or a dictionary beyond its limits), refused before any output.
enum DecodeResult {
    DecodeOk = 0,
    DecodeBadData = 1,
    DecodeBadCode = 2,
    DecodeNoMemory = 3,
    DecodeUnsupported = 4
};
