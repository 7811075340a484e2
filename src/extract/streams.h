// The staging buffers between the archive, the decoders and the output
// file, with their memory mode for blocks inside the executable.
#pragma once

#include <stdint.h>

#include "codecs/inflate.h"
#include "platform/platform.h"

// Progress is counted in pieces of 2048 bytes: the last partial piece of an
// entry is written but not counted. The archive is read, and the output
// written, in pieces of up to 64 KiB: one trip to the system each.
const uint32_t PieceSize = 2048;
const uint32_t IoSize = 65536;
const uint32_t StreamStorageSize = IoSize + 20;   // allocated per buffer, IoSize used

// cursor and available (at 0 or -1 at the end of a piece) are what the
// decoders read; data is the storage a refill reads into.
struct InputStream : DecoderInput {
    uint8_t* data;
};

struct OutputStream {
    uint8_t* data;
    uint8_t* cursor;
    uint32_t count;          // bytes staged since the last flush, up to IoSize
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
uint32_t refill();
// Writes what is staged: called when IoSize bytes are, and for the last
// output of an entry. Progress grows by the whole pieces of 2048 written.
void flush();
// What flush does with count bytes that are not in OutputBuffer: the stored
// copy writes a whole piece from InputBuffer so while nothing is staged.
void writeOutput(const uint8_t* bytes, uint32_t count);
// written: the platform write's result for wanted bytes; returns only if the
// write was whole and the user did not abort.
void checkWrite(long written, uint32_t wanted);
// The percentage of bytesOut against totalSize, without overflow.
uint16_t progressPercent(uint32_t bytesOut, uint32_t totalSize);

// Decodes the current entry's Deflate or LZMA stream (by its method) from
// InputBuffer into OutputBuffer, leaving fewer than IoSize bytes staged for
// the caller: the decoder's result (a damaged stream shows in the caller's
// CRC check). Out of memory is the fatal error "not enough memory"; LZMA
// properties the stub does not take are "Unsupported compression method",
// before any output.
int decodeEntryStream();
// The decoder's output: count decoded bytes to OutputBuffer, flushing it at
// every IoSize bytes.
void storeDecoded(const uint8_t* bytes, uint32_t count);

// The current entry's output is counted before it is written: output beyond
// the entry's declared size (when the header knows it) is damage (fatal,
// entryDataBad), and so is less than that size at the end.
void startEntryOutput(bool sizeKnown);
void countEntryOutput(uint32_t count);
void checkEntryOutputComplete();
// The entry's data cannot be right: "Bad CRC" (what a wrong password that
// passed the one-byte check gives, so an encrypted entry always says so,
// never that the file should be downloaded again), or the damaged-archive
// message for a plain entry.
[[noreturn]] void reportBadCrc();
[[noreturn]] void entryDataBad();

// The stored copy: the entry's data, as read, is its output.
void copyStored();
