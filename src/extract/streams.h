// The 2048-byte staging buffers between the archive, the decoders and the
// output file, with their memory mode for blocks inside the executable.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

const uint32_t PieceSize = 2048;
const uint32_t StreamStorageSize = 2068;   // allocated per buffer, 2048 used

struct InputStream {
    uint8_t* data;
    const uint8_t* cursor;
    int32_t available;       // rests at 0 or -1 at the end of a piece
};

struct OutputStream {
    uint8_t* data;
    uint8_t* cursor;
    uint32_t count;          // bytes staged since the last flush
    uint8_t* limit;          // memory mode: end of the destination area
    bool overflow;           // memory mode: output beyond limit was dropped
};

struct ExtractRunState {
    bool running;
    uint32_t fileCount;
    uint32_t bytesOut;
    uint32_t bytesAtLastMeter;
    bool meterShown;
    bool memoryMode;
    FileHandle outputFile;
    uint32_t keptCount;      // existing files left as they were (No to overwriting)
};

extern InputStream InputBuffer;
extern OutputStream OutputBuffer;
extern ExtractRunState ExtractRun;

// 8 after storing the next byte in slot, 0 at the end of the data.
int nextByte(uint16_t& slot);
// nextByte without a call in the common case. While available is above 0
// the next byte is at cursor and taking it is available-- and cursor++; only
// at 0 has nextByte work to do (refill, or the end of the data). The Deflate
// decoder's hot loop keeps cursor and available in locals on the same terms.
inline int nextByteFast(uint16_t& slot) {
    if (InputBuffer.available > 0) {
        InputBuffer.available--;
        slot = *InputBuffer.cursor++;
        return 8;
    }
    return nextByte(slot);
}
uint32_t refill();
void flush();
void checkWrite(long written);
// The percentage of bytesOut against totalSize, without overflow.
uint16_t progressPercent(uint32_t bytesOut, uint32_t totalSize);

// Runs decodeStream over a block in memory into destination; output beyond
// capacity is dropped and reported by the return value false.
bool inflateInMemory(const uint8_t* block, uint32_t length, uint8_t* destination,
                     uint32_t capacity, uint32_t* produced);
