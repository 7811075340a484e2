// The start-up checks that refuse a damaged, cut, altered or unfinished file.
#include "startup/integrity.h"

#include "codecs/crc32.h"
#include "extract/config.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/platform.h"

namespace {

// 4-byte signature, 20-byte file header and 224-byte PE32 optional header (4 + 20 + 224 = 248).
const uint32_t NtHeadersSize = 248;       // signature, file header, PE32 optional header
const uint32_t EntryPointInNtHeaders = 40;

// Little-endian read; the top byte is widened first so shifting it by 24 stays unsigned.
uint32_t readU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The CRC-32 of the stub prefix (the stub image, its record and the strings
// block), with the record's stubCrc field taken as zero. The record is found
// by its signature, of which the program holds no second copy.
void checkStubCrc(uint32_t length, uint32_t expected, const uint8_t* pattern) {
    // At least one byte is allocated, so a zero length still has a block to free before it is
    // refused.
    uint8_t* block = static_cast<uint8_t*>(platformAlloc(length ? length : 1));
    if (!block)
        headerCorrupt();
    if (platformSeek(ArchiveStream, 0, SeekStart) != 0 || length == 0 ||
        platformRead(ArchiveStream, block, length) != static_cast<long>(length)) {
        platformFree(block);
        headerCorrupt();
    }

    // found equal to length means the signature was not found; only the first match counts.
    uint32_t found = length;
    for (uint32_t at = 0; length >= SfxRecordSignatureSize && at <= length - SfxRecordSignatureSize; at++) {
        uint32_t i = 0;
        while (i < SfxRecordSignatureSize && block[at + i] == pattern[i])
            i++;
        if (i == SfxRecordSignatureSize) {
            found = at;
            break;
        }
    }
    // The four bytes after the signature (stubCrc) must lie inside the block.
    bool good = found < length && found + SfxRecordSignatureSize + 4 <= length;
    if (good) {
        // stubCrc is zeroed because the stored value cannot cover itself.
        for (uint32_t i = 0; i < 4; i++)
            block[found + SfxRecordSignatureSize + i] = 0;
        uint32_t start = 0;
        // The sum starts after the NT headers, at the offset read from byte 60 plus 248. For
        // example, 0x80 gives start 376. A block under 64 bytes or a start past the end is
        // refused.
        if (configFlag(SFX_CRC_AFTER_HEADERS)) {
            uint64_t after = length >= 64 ? static_cast<uint64_t>(readU32(block + 60)) + NtHeadersSize
                                          : static_cast<uint64_t>(length) + 1;
            start = after > length ? length + 1 : static_cast<uint32_t>(after);
        }
        if (start > length) {
            good = false;
        } else {
            // The register is preset to all ones and the result inverted, as CRC-32 requires.
            CrcRegister = 0xFFFFFFFFu;
            updateCrc(block + start, length - start);
            good = ~CrcRegister == expected;
        }
    }
    platformFree(block);
    if (!good)
        headerCorrupt();
}

void checkEndRecord() {
    uint32_t offset = config().endRecordOffset;
    uint8_t bytes[4];
    // The seek must land exactly on endRecordOffset, and the four bytes there must match the end
    // signature.
    if (platformSeek(ArchiveStream, offset, SeekStart) != offset ||
        platformRead(ArchiveStream, bytes, 4) != 4 ||
        bytes[0] != Signatures[SigEnd][0] || bytes[1] != Signatures[SigEnd][1] ||
        bytes[2] != Signatures[SigEnd][2] || bytes[3] != Signatures[SigEnd][3])
        fatalMessage(MsgDamaged);
}

bool checkEntryPoint() {
    uint8_t headers[NtHeadersSize];
    FileHandle file = platformOpenRead(OwnPath, false);
    if (file == NoFile)
        return false;
    bool same = false;
    if (platformRead(file, headers, 64) == 64) {
        uint32_t ntOffset = readU32(headers + 60);
        // Offsets above 0x7FFFFFFF are refused before seeking; a short read leaves same false.
        if (ntOffset <= 0x7FFFFFFF &&
            platformSeek(file, ntOffset, SeekStart) == ntOffset &&
            platformRead(file, headers, NtHeadersSize) == static_cast<long>(NtHeadersSize))
            same = readU32(headers + EntryPointInNtHeaders) == config().expectedEntryPoint;
    }
    platformClose(file);
    return same;
}
