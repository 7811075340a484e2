// The read-ahead holds the bytes after the caller's position: the file's own
// position is ahead of the caller's by `held`. A read the read-ahead cannot
// serve refills it from the file, unless what is still wanted would fill it
// anyway: entry data in pieces of 64 KiB goes straight to the caller.
#include "extract/archive_input.h"

#include <string.h>

EntryHeader Entry;
FileHandle ArchiveStream = NoFile;

namespace {

const uint32_t ReadAheadSize = 16384;

uint8_t ReadAhead[ReadAheadSize];
uint32_t next;                     // the caller's position in ReadAhead
uint32_t held;                     // bytes from next on

uint32_t take(uint8_t* to, uint32_t count) {
    uint32_t n = count < held ? count : held;
    memcpy(to, ReadAhead + next, n);
    next += n;
    held -= n;
    return n;
}

}  // namespace

void dropReadAhead() {
    next = 0;
    held = 0;
}

long readArchive(void* buffer, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint32_t done = take(to, count);
    if (done == count)
        return static_cast<long>(count);
    uint32_t wanted = count - done;
    if (wanted >= ReadAheadSize) {
        long got = platformRead(ArchiveStream, to + done, wanted);
        return got < 0 ? -1 : static_cast<long>(done) + got;
    }
    long got = platformRead(ArchiveStream, ReadAhead, ReadAheadSize);
    if (got < 0)
        return -1;
    next = 0;
    held = static_cast<uint32_t>(got);
    return static_cast<long>(done + take(to + done, wanted));
}

void skipArchive(uint32_t count) {
    if (count <= held) {
        next += count;
        held -= count;
        return;
    }
    // Always forward: the seek is full-width, so a count of 2 GiB or more
    // never turns into a backward step to a record already read.
    platformSeek(ArchiveStream, static_cast<int64_t>(count) - held, SeekCurrent);
    dropReadAhead();
}

int64_t seekArchive(int64_t offset, SeekOrigin origin) {
    if (origin == SeekCurrent)
        offset -= held;
    dropReadAhead();
    return platformSeek(ArchiveStream, offset, origin);
}
