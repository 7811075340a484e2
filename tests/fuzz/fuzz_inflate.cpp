// libFuzzer target: decodeStream over arbitrary bytes, on its own: the
// input and output are this file's, nothing of an extraction run.
//
// The first input byte picks the destination's size (so that the bound is
// exercised too) and the size of the pieces the input arrives in (so that
// refills at every offset are), each piece in a buffer of its own with junk
// after it; the rest is the raw Deflate stream. Every input must end
// with a result of 0, 1 or 2, must not write past the destination, and must
// put into it exactly what fits of the decoded bytes. zlib serves as the
// oracle: whenever its raw inflate decodes the stream completely, the
// decoder must give 0 and the same bytes. (The decoder is more lenient than
// zlib in a few documented places, such as a repeat of length 0 at the
// start of a length list or a distance reaching into an earlier stream's
// window, so a 0 where zlib fails is not an error.)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "platform/platform.h"

namespace {

const size_t FullCapacity = 1 << 20;
const size_t Guard = 64;
uint8_t* destination;   // FullCapacity + Guard
uint8_t* expected;      // zlib's output

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_inflate: %s\n", what);
    abort();
}

// 0 = full; otherwise a small destination of up to about 64 KiB.
size_t capacityFor(uint8_t choice) {
    return choice >= 0x40 ? FullCapacity : static_cast<size_t>(choice) * 1031;
}

// Pieces of 1 to 2356 bytes, or, with bit 4 of the choice, of 8 to 53
// bytes: the fast loop then starts again at every piece with few bytes
// available.
const size_t MaxPiece = 15 * 157 + 1;
size_t pieceSizeFor(uint8_t choice) {
    if (choice & 0x10)
        return static_cast<size_t>(choice & 0x0F) * 3 + 8;
    return static_cast<size_t>(choice & 0x0F) * 157 + 1;
}

// The decoder's input: the stream in pieces. Its output: the destination,
// cut at its capacity.
DecoderInput input;
const uint8_t* streamAt;
const uint8_t* streamEnd;
size_t pieceSize;
uint8_t* outputCursor;
uint8_t* outputLimit;
bool overflow;

// Each piece is copied to a buffer of its own, followed by junk (the
// complement of the stream's next bytes), as the archive's input buffer
// holds what an earlier read left there: a decoder that takes bytes past
// a piece's end decodes other bytes than zlib.
uint8_t pieceBuffer[MaxPiece + 32];

int nextPiece(uint16_t& slot) {
    if (streamAt == streamEnd)
        return 0;
    size_t n = static_cast<size_t>(streamEnd - streamAt);
    if (n > pieceSize)
        n = pieceSize;
    memcpy(pieceBuffer, streamAt, n);
    const size_t left = static_cast<size_t>(streamEnd - streamAt);
    for (size_t i = n; i < n + 32; i++)
        pieceBuffer[i] = static_cast<uint8_t>(~(i < left ? streamAt[i] : 0));
    slot = pieceBuffer[0];
    input.cursor = pieceBuffer + 1;
    input.available = static_cast<int32_t>(n - 1);
    streamAt += n;
    return 8;
}

void toDestination(const uint8_t* bytes, uint32_t count) {
    size_t room = static_cast<size_t>(outputLimit - outputCursor);
    if (count > room) {
        count = static_cast<uint32_t>(room);
        overflow = true;
    }
    memcpy(outputCursor, bytes, count);
    outputCursor += count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    buildCrcTable();
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    destination = static_cast<uint8_t*>(malloc(FullCapacity + Guard));
    expected = static_cast<uint8_t*>(malloc(FullCapacity));
    if (!SlideWindow || !destination || !expected)
        fail("no memory for the buffers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t capacity = capacityFor(data[0]);
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    memset(destination + capacity, 0xA5, Guard);
    input.cursor = nullptr;
    input.available = 0;
    streamAt = stream;
    streamEnd = stream + length;
    pieceSize = pieceSizeFor(data[0]);
    outputCursor = destination;
    outputLimit = destination + capacity;
    overflow = false;
    const DecoderIo io = {&input, nextPiece, toDestination};
    const int result = decodeStream(io);
    const size_t produced = static_cast<size_t>(outputCursor - destination);

    if (result < 0 || result > 2)
        fail("result out of range");
    if (produced > capacity)
        fail("cursor beyond the limit");
    for (size_t i = capacity; i < capacity + Guard; i++)
        if (destination[i] != 0xA5)
            fail("written past the limit");
    if (overflow && produced != capacity)
        fail("overflow before the destination was full");

    // The oracle: zlib's complete decode of the same bytes.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        fail("inflateInit2");
    z.next_in = const_cast<uint8_t*>(stream);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = expected;
    z.avail_out = static_cast<uInt>(FullCapacity);
    const int rc = inflate(&z, Z_FINISH);
    const size_t zlibSize = z.total_out;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        if (result != 0)
            fail("zlib decodes a stream the decoder refuses");
        const size_t kept = zlibSize < capacity ? zlibSize : capacity;
        if (produced != kept || overflow != (zlibSize > capacity))
            fail("output size differs from zlib's");
        if (memcmp(destination, expected, kept) != 0)
            fail("output differs from zlib's");
    }
    return 0;
}
