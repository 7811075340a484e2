// InputBuffer hands the current entry's compressed bytes out one at a time,
// taking them from the archive in pieces of at most IoSize bytes and never
// past the entry's data (the read-ahead beneath may read further).
// OutputBuffer gathers decoded bytes and flushes every IoSize: progress,
// CRC, write, write check, abort poll. In memory mode both serve a
// block inside the executable instead, and nothing is counted or written.
//
// Progress is counted as if the output went out in pieces of 2048 bytes:
// each flush adds the whole pieces it writes, so the last partial piece of
// an entry is never counted, and the meter moves each time a further 64 KiB
// has been counted, showing the percentage at that mark.
#include "extract/streams.h"

#include <string.h>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "codecs/zipcrypt.h"
#include "extract/archive_input.h"
#include "extract/config.h"
#include "extract/progress.h"
#include "extract/spanned.h"
#include "extract/zip_format.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"

InputStream InputBuffer;
OutputStream OutputBuffer;
ExtractRunState ExtractRun = {false, 0, 0, 0, false, false, NoFile, 0};

int nextByte(uint16_t& slot) {
    int32_t noted = InputBuffer.available--;
    if (noted == 0 && refill() == 0)
        return 0;
    slot = *InputBuffer.cursor++;
    return 8;
}

uint32_t refill() {
    if (ExtractRun.memoryMode || Entry.compressedSize == 0) {
        InputBuffer.available = 0;
        return 0;
    }
    uint32_t wanted = Entry.compressedSize < IoSize ? Entry.compressedSize : IoSize;
    long got = readArchive(InputBuffer.data, wanted);
    if (!spannedSet) {
        if (got != static_cast<long>(wanted))
            readError(ReadErrorData);
    } else if (got != static_cast<long>(wanted) && got != -1) {
        // The volume ended inside the entry's data: the rest is on the next disk.
        askForDisk(static_cast<uint16_t>(currentDisk + 1), exeVolumes);
        if (got == 0)
            got = readArchive(InputBuffer.data, wanted);
    }
    if (got < 0)
        readError(ReadErrorData);

    Entry.compressedSize -= static_cast<uint32_t>(got);
    InputBuffer.cursor = InputBuffer.data;
    if (Entry.encrypted) {
        for (long i = 0; i < got; i++)
            InputBuffer.data[i] = decryptZipByte(InputBuffer.data[i]);
    }
    // The byte nextByte is about to take is already counted.
    InputBuffer.available = got > 0 ? static_cast<int32_t>(got - 1) : 0;
    return static_cast<uint32_t>(got);
}

// The quotient is wanted only up to 0xFFFF, so it is found bit by bit: a
// 64-bit division would bring the 32-bit stub a library routine (and its
// unwind tables) of about a kilobyte.
uint16_t progressPercent(uint32_t bytesOut, uint32_t totalSize) {
    if (totalSize == 0)
        return 100;
    uint64_t rest = static_cast<uint64_t>(bytesOut) * 100u;
    if (rest >= static_cast<uint64_t>(totalSize) << 16)
        return 0xFFFF;
    uint32_t percent = 0;
    for (int bit = 15; bit >= 0; bit--) {
        uint64_t part = static_cast<uint64_t>(totalSize) << bit;
        if (rest >= part) {
            rest -= part;
            percent |= 1u << bit;
        }
    }
    return static_cast<uint16_t>(percent);
}

// bytesAtLastMeter stays on a multiple of 64 KiB: bytesOut grows in whole
// pieces of 2048 from 0, and the mark moves to the last multiple bytesOut
// has reached, where a flush of every 2048 bytes would have moved it.
static void countProgress(uint32_t count) {
    ExtractRun.bytesOut += count - count % PieceSize;
    uint32_t since = ExtractRun.bytesOut - ExtractRun.bytesAtLastMeter;
    if (since >= 0x10000) {
        ExtractRun.bytesAtLastMeter += since - since % 0x10000;
        updateMeter(progressPercent(ExtractRun.bytesAtLastMeter, config().totalSize));
    }
}

void writeOutput(const uint8_t* bytes, uint32_t count) {
    countEntryOutput(count);
    countProgress(count);
    updateCrc(bytes, count);
    checkWrite(platformWrite(ExtractRun.outputFile, bytes, count), count);
}

void flush() {
    if (!ExtractRun.memoryMode) {
        writeOutput(OutputBuffer.data, OutputBuffer.count);
        OutputBuffer.cursor = OutputBuffer.data;
    }
    // In memory mode the cursor runs on through the caller's destination.
    OutputBuffer.count = 0;
}

void checkWrite(long written, uint32_t wanted) {
    if (written < 0 || static_cast<uint32_t>(written) != wanted)
        fatalMessage(MsgWriteError, Entry.shownName);
    if (PollUserAbort())
        unwind(ExitDeclined);
}

// Copies bytes to the OutputBuffer cursor. In memory mode the destination
// ends at limit: what would go past it is dropped and overflow is set.
static inline void copyOut(const uint8_t* from, uint32_t n) {
    if (ExtractRun.memoryMode && OutputBuffer.limit) {
        uint32_t room = static_cast<uint32_t>(OutputBuffer.limit - OutputBuffer.cursor);
        if (n > room) {
            n = room;
            OutputBuffer.overflow = true;
        }
    }
    memcpy(OutputBuffer.cursor, from, n);
    OutputBuffer.cursor += n;
}

void storeDecoded(const uint8_t* from, uint32_t count) {
    // A full window is a whole piece: written from where it is, as its
    // flush would write it.
    if (!ExtractRun.memoryMode && OutputBuffer.count == 0 && count == IoSize) {
        writeOutput(from, count);
        return;
    }
    while (count > 0) {
        uint32_t piece = IoSize - OutputBuffer.count;
        if (piece > count)
            piece = count;
        copyOut(from, piece);
        OutputBuffer.count += piece;
        if (OutputBuffer.count == IoSize)
            flush();
        from += piece;
        count -= piece;
    }
}

static const DecoderIo EntryDecoderIo = {&InputBuffer, nextByte, storeDecoded};

// The current entry's output so far, and whether its declared size is known.
static uint32_t EntryOutput;
static bool EntrySizeKnown;

// An LZMA stream learns from the header how long it is, unless a data
// descriptor keeps the size: then only its end marker can end it.
int decodeEntryStream() {
    int result;
    if (Entry.method == MethodLzma) {
        uint32_t size = EntrySizeKnown ? Entry.uncompressedSize : LzmaSizeUnknown;
        result = decodeLzmaStream(EntryDecoderIo, size, (Entry.flags & FlagLzmaEndMarker) != 0);
    } else {
        result = decodeStream(EntryDecoderIo);
    }
    if (result == DecodeNoMemory)
        notEnoughMemory();
    // Properties or a dictionary beyond what the stub takes: refused before
    // any output, as a method it does not know.
    if (result == DecodeUnsupported)
        fatalMessage(MsgBadMethod);
    return result;
}

void startEntryOutput(bool sizeKnown) {
    EntryOutput = 0;
    EntrySizeKnown = sizeKnown;
}

void countEntryOutput(uint32_t count) {
    if (EntrySizeKnown && count > Entry.uncompressedSize - EntryOutput)
        entryDataBad();
    EntryOutput += count;
}

void checkEntryOutputComplete() {
    if (EntrySizeKnown && EntryOutput != Entry.uncompressedSize)
        entryDataBad();
}

void reportBadCrc() {
    fatalMessage(MsgBadCrc, Entry.shownName, static_cast<unsigned long>(~CrcRegister),
                 static_cast<unsigned long>(Entry.crc32));
}

void entryDataBad() {
    if (Entry.encrypted)
        reportBadCrc();
    fatalMessage(MsgDamaged);
}

// The stored copy: the entry's bytes go through OutputBuffer unchanged.
// nextByte takes the first byte of each piece (and refills); the rest of the
// piece, waiting at cursor, is copied a run at a time, as much as OutputBuffer
// has room for before its next flush. A whole piece read while nothing is
// staged is written from InputBuffer as it stands, as its flush would.
void copyStored() {
    uint16_t byte = 0;
    while (nextByte(byte) == 8) {
        if (OutputBuffer.count == 0 && InputBuffer.available == static_cast<int32_t>(IoSize - 1)) {
            const uint8_t* piece = InputBuffer.cursor - 1;
            InputBuffer.cursor += InputBuffer.available;
            InputBuffer.available = 0;
            writeOutput(piece, IoSize);
            continue;
        }
        *OutputBuffer.cursor++ = static_cast<uint8_t>(byte);
        if (++OutputBuffer.count == IoSize)
            flush();
        while (InputBuffer.available > 0) {
            uint32_t run = IoSize - OutputBuffer.count;
            if (run > static_cast<uint32_t>(InputBuffer.available))
                run = static_cast<uint32_t>(InputBuffer.available);
            memcpy(OutputBuffer.cursor, InputBuffer.cursor, run);
            OutputBuffer.cursor += run;
            InputBuffer.cursor += run;
            InputBuffer.available -= static_cast<int32_t>(run);
            OutputBuffer.count += run;
            if (OutputBuffer.count == IoSize)
                flush();
        }
    }
}
