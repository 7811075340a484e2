// The whole-archive check: the bytes are read in large pieces straight from
// the file (not through the read-ahead of a run) and go through the same
// CRC-32 as the entries' data. A run may be in the middle of an entry when
// a spanned set moves on to the next disk, so the entry's running CRC is
// kept aside while a volume is checked.
#include "extract/archive_check.h"

#include "codecs/crc32.h"
#include "extract/archive_input.h"
#include "extract/config.h"
#include "extract/progress.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/platform.h"

namespace {

// One read of the check: large, so that a big file costs few trips to the
// system. Static, so that the check needs no allocation that could fail.
const uint32_t CheckReadSize = 256 * 1024;
uint8_t CheckBuffer[CheckReadSize];

ArchiveChecksum Checksums[MaxVolumes];
uint16_t ChecksumCount;

// The share of done in length, in percent, without a 64-bit division (the
// 32-bit stub would bring in a library routine for one).
uint16_t percentOf(uint32_t done, uint32_t length) {
    return static_cast<uint16_t>((done >> 8) * 100 / ((length >> 8) + 1));
}

uint32_t readU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void readArchiveChecksums() {
    uint16_t count = config().checksumCount;
    uint32_t offset = config().checksumsOffset;
    uint32_t size = count * ArchiveChecksumSize;
    if (count == 0 || count > MaxVolumes || platformSeek(ArchiveStream, offset, SeekStart) != offset ||
        platformRead(ArchiveStream, CheckBuffer, size) != static_cast<long>(size))
        headerCorrupt();
    for (uint16_t i = 0; i < count; i++) {
        Checksums[i].length = readU32(CheckBuffer + i * ArchiveChecksumSize);
        Checksums[i].crc = readU32(CheckBuffer + i * ArchiveChecksumSize + 4);
    }
    ChecksumCount = count;
}

void checkArchiveBytes(uint16_t volume, uint32_t start) {
    if (volume == 0 || volume > ChecksumCount)
        fatalMessage(MsgDamaged);
    const ArchiveChecksum& want = Checksums[volume - 1];
    uint32_t entryCrc = CrcRegister;
    CrcRegister = 0xFFFFFFFFu;
    bool whole = platformSeek(ArchiveStream, start, SeekStart) == start;
    uint32_t done = 0;
    showArchiveCheck(0);
    while (whole && done < want.length) {
        uint32_t wanted = want.length - done < CheckReadSize ? want.length - done : CheckReadSize;
        long got = platformRead(ArchiveStream, CheckBuffer, wanted);
        whole = got == static_cast<long>(wanted);
        if (!whole)
            break;
        updateCrc(CheckBuffer, wanted);
        done += wanted;
        showArchiveCheck(percentOf(done, want.length));
        if (PollUserAbort())
            unwind(ExitDeclined);
    }
    bool same = whole && ~CrcRegister == want.crc;
    CrcRegister = entryCrc;
    showArchiveCheck(ArchiveCheckDone);
    if (!same)
        fatalMessage(MsgDamaged);
    if (platformSeek(ArchiveStream, start, SeekStart) != start)
        fatalMessage(MsgIoError);
    dropReadAhead();
}
