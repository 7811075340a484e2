// libFuzzer target: decodeStream in memory mode over arbitrary bytes.
//
// The first input byte picks the destination's size (so that the bound is
// exercised too); the rest is the raw Deflate stream. Every input must end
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
#include "extract/streams.h"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    buildCrcTable();
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    InputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    OutputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    destination = static_cast<uint8_t*>(malloc(FullCapacity + Guard));
    expected = static_cast<uint8_t*>(malloc(FullCapacity));
    if (!SlideWindow || !InputBuffer.data || !OutputBuffer.data || !destination || !expected)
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
    InputBuffer.cursor = stream;
    InputBuffer.available = static_cast<int32_t>(length);
    OutputBuffer.cursor = destination;
    OutputBuffer.count = 0;
    OutputBuffer.limit = destination + capacity;
    OutputBuffer.overflow = false;
    ExtractRun.memoryMode = true;
    const int result = decodeStream();
    ExtractRun.memoryMode = false;
    const size_t produced = static_cast<size_t>(OutputBuffer.cursor - destination);
    const bool overflow = OutputBuffer.overflow;
    InputBuffer.cursor = InputBuffer.data;
    InputBuffer.available = 0;
    OutputBuffer.cursor = OutputBuffer.data;
    OutputBuffer.count = 0;
    OutputBuffer.limit = nullptr;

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
