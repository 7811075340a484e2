// libFuzzer target: decodeLzmaStream over arbitrary entries, differential
// against liblzma. The input's first three bytes say how the entry is read,
// the rest is the entry's data (ZIP's header, the properties, the stream):
//   byte 0    bit 0: the size is known; bit 1: ZIP's flag bit 1 (end
//             marker); bits 2..7: the size of the pieces the input arrives
//             in (1 to 3844 bytes), so that refills fall everywhere;
//   bytes 1-2 the uncompressed size, little-endian.
// Every entry must end with DecodeOk, DecodeBadData or DecodeUnsupported,
// the last exactly when the header is one the decoder refuses. Where
// liblzma decodes the entry (its raw decoder with the same size and end
// marker rules) the decoder must give DecodeOk and the same bytes; where
// the end marker ends the stream (flag bit 1, or the size unknown) the
// two must agree on refusing it too. Without the marker the decoder stops
// after size bytes without looking further, where liblzma also wants the
// range coder finished: there it may take what liblzma refuses.
//
// Output beyond 64 KiB unwinds out of the decoder, as an abort would.
// Dictionaries are cut to what the entry needs, which decodes the same and
// keeps every run's allocations small: to the size when it is known, to
// 64 KiB when it is not (those above LzmaMaxDictionary stay, to be
// refused). The window still comes round: it is 4 KiB at least.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codecs/lzma.h"
#include "platform/platform.h"
#include "support/lzma_reference.h"

namespace {

const size_t OutputLimit = 1 << 16;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_lzma: %s\n", what);
    abort();
}

DecoderInput input;
const uint8_t* streamAt;
const uint8_t* streamEnd;
size_t pieceSize;
std::vector<uint8_t> output;
bool outputOverLimit;
jmp_buf unwind;

int nextPiece(uint16_t& slot) {
    if (streamAt == streamEnd)
        return 0;
    size_t n = static_cast<size_t>(streamEnd - streamAt);
    if (n > pieceSize)
        n = pieceSize;
    slot = *streamAt;
    input.cursor = streamAt + 1;
    input.available = static_cast<int32_t>(n - 1);
    streamAt += n;
    return 8;
}

void take(const uint8_t* bytes, uint32_t count) {
    if (count == 0 || count > 65536)
        fail("output piece of 0 or more than 64 KiB");
    output.insert(output.end(), bytes, bytes + count);
    if (output.size() > OutputLimit) {
        outputOverLimit = true;
        longjmp(unwind, 1);
    }
}

uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const bool sizeKnown = data[0] & 1;
    const bool endMarker = data[0] & 2;
    pieceSize = static_cast<size_t>(data[0] >> 2) * 61 + 1;
    const uint32_t entrySize = sizeKnown ? static_cast<uint32_t>(data[1] | data[2] << 8) : LzmaSizeUnknown;
    std::vector<uint8_t> entry(data + 3, data + size);

    bool refused = false;
    if (entry.size() >= 9) {
        const uint32_t dictionary = load32(entry.data() + 5);
        if (dictionary <= LzmaMaxDictionary) {
            const uint32_t needed = sizeKnown ? entrySize : OutputLimit;
            if (dictionary > needed)
                store32(entry.data() + 5, needed);
        }
        refused = entry[2] != 5 || entry[3] != 0 || entry[4] >= 225 ||
                  entry[4] % 9 + entry[4] / 9 % 5 > 4 || dictionary > LzmaMaxDictionary;
    }

    input = {nullptr, 0};
    streamAt = entry.data();
    streamEnd = entry.data() + entry.size();
    output.clear();
    outputOverLimit = false;
    const DecoderIo io = {&input, nextPiece, take};
    volatile int result = -1;
    if (setjmp(unwind) == 0)
        result = decodeLzmaStream(io, entrySize, endMarker);
    if (outputOverLimit) {
        releaseLzmaMemory();
        return 0;
    }

    if (result != DecodeOk && result != DecodeBadData && result != DecodeUnsupported)
        fail("result out of range");
    if ((result == DecodeUnsupported) != (refused && entry.size() >= 9))
        fail("refused a header it takes, or took one it refuses");
    if (result == DecodeUnsupported) {
        if (!output.empty())
            fail("output before refusing the header");
        return 0;   // (liblzma would allocate a dictionary of up to 4 GiB)
    }
    if (result == DecodeOk && sizeKnown && output.size() != entrySize)
        fail("output size differs from the entry's");

    std::vector<uint8_t> expected;
    const bool theirs =
        lzma_reference::decodeEntry(entry.data(), entry.size(), entrySize, endMarker, expected, OutputLimit);
    if (theirs) {
        if (result != DecodeOk)
            fail("liblzma decodes an entry the decoder refuses");
        if (output != expected)
            fail("output differs from liblzma's");
    }
    // Output within the limit is within liblzma's as well: its verdict stands.
    const bool markerEnds = endMarker || !sizeKnown;
    if (!theirs && markerEnds && result == DecodeOk)
        fail("the decoder takes an entry liblzma refuses");
    return 0;
}
