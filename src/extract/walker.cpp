// The record walker: one extraction run reads the archive's records from the
// front, one fixed part and one name at a time, and seeks over everything it
// does not extract. It never looks at the central directory to find entries.
#include "extract/walker.h"

#include <string.h>

#include "codecs/crc32.h"
#include "codecs/lzma.h"
#include "codecs/zipcrypt.h"
#include "extract/archive_check.h"
#include "extract/archive_input.h"
#include "extract/config.h"
#include "extract/entry.h"
#include "extract/entry_names.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/target.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/utf8.h"

uint8_t Signatures[5][4];

namespace {

// The tails of the five signatures. The program's image holds no complete
// ZIP signature, so a search for one in the file finds the archive only.
// They are read through a volatile view, which keeps the compiler from
// folding them back into constants; the table stays read-only data.
const uint8_t SignatureTails[16] = {
    0, 'K', 3, 4, 'K', 1, 2, 'K', 5, 6, 'K', 7, 8, 'K', '0', '0',
};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool isSignature(const uint8_t* bytes, SignatureKind kind) {
    const uint8_t* s = Signatures[kind];
    return bytes[0] == s[0] && bytes[1] == s[1] && bytes[2] == s[2] && bytes[3] == s[3];
}

// Reads a fixed part; on a spanned set a short read means the volume has
// ended, so the next disk is asked for and the part read again from its start.
void readFixedPart(uint8_t* buffer, uint32_t size, ReadErrorCode singleCode, ReadErrorCode nextDiskCode) {
    long got = readArchive(buffer, size);
    if (got == static_cast<long>(size))
        return;
    if (!spannedSet)
        readError(singleCode);
    askForDisk(static_cast<uint16_t>(currentDisk + 1), exeVolumes);
    if (readArchive(buffer, size) != static_cast<long>(size))
        readError(nextDiskCode);
}

}  // namespace

void composeSignatures() {
    const volatile uint8_t* tails = SignatureTails;
    for (int kind = 0; kind < 5; kind++) {
        Signatures[kind][0] = 0x50;
        for (int i = 0; i < 3; i++)
            Signatures[kind][1 + i] = tails[1 + kind * 3 + i];
    }
}

// On a spanned set, what lies beyond the end of the volume is skipped on the
// next one: the data of an entry that is not extracted may go on there.
void readEntryName(unsigned length, char* buffer) {
    if (length != 0 && readArchive(buffer, length) != static_cast<long>(length))
        readError(ReadErrorName);
    buffer[length] = '\0';
}

bool readExtraField(uint32_t length) {
    bool replaced = false;
    while (length >= 4) {
        uint8_t head[4];
        if (readArchive(head, 4) != 4)
            readError(ReadErrorName);
        length -= 4;
        uint32_t size = u16(head + 2);
        if (size > length)
            break;                       // a block that runs past the field: skipped with the rest
        length -= size;
        // version 1, the CRC-32 of the name in the header, the UTF-8 name
        uint8_t block[5 + MaxNameLength];
        if (u16(head) != UnicodePathExtraId || size < 5 || size > sizeof block) {
            skipBytes(size);
            continue;
        }
        if (readArchive(block, size) != static_cast<long>(size))
            readError(ReadErrorName);
        CrcRegister = 0xFFFFFFFFu;
        updateCrc(reinterpret_cast<const uint8_t*>(Entry.name), Entry.nameLength);
        char name[MaxNameLength + 1];
        for (uint32_t i = 5; i < size; i++)
            name[i - 5] = static_cast<char>(block[i]);
        name[size - 5] = '\0';
        if (block[0] == 1 && u32(block + 1) == ~CrcRegister && isUtf8(name, strlen(name))) {
            copyText(Entry.name, sizeof Entry.name, name);
            replaced = true;
        }
    }
    skipBytes(length);
    return replaced;
}

int runExtraction() {
    ExtractRun.running = true;
    ExtractRun.keptCount = 0;
    ExtractRun.fileCount = 0;
    ExtractRun.bytesOut = 0;
    ExtractRun.bytesAtLastMeter = 0;
    forgetKnownFolders();
    dropReadAhead();
    int result = ARM_ABORT_POINT(RunPoint);
    platformSetCursor(CursorWait);
    if (result != 0) {
        // An LZMA window left behind by a stream that was unwound out of.
        releaseLzmaMemory();
        abandonEntryFile();
    } else {
        if (spannedSet)
            askForDisk(1, exeVolumes);
        // A spanned set checks each volume as its disk is asked for.
        if (!spannedSet && configFlag(SFX_ARCHIVE_CHECKSUM))
            checkArchiveBytes(1, config().archiveOffset);
        if (!spannedSet || exeVolumes) {
            uint32_t offset = config().archiveOffset;
            if (seekArchive(offset, SeekStart) != offset)
                fatalMessage(MsgIoError);
        }
        walkRecords();
    }
    disarmAbortPoint(RunPoint);
    // Ended or not, a run leaves no file of its own still open behind it.
    platformRunEnded();
    platformUtf8Paths(false);
    platformSetCursor(CursorArrow);
    ExtractRun.running = false;
    // A run that kept an existing file did not extract every entry.
    ProcessExitCode = result != 0 ? result : ExtractRun.keptCount != 0 ? ExitDeclined : ExitDone;
    return result;
}

void walkRecords() {
    for (;;) {
        uint8_t signature[4];
        readFixedPart(signature, 4, ReadErrorSignature, ReadErrorSignatureNextDisk);
        if (isSignature(signature, SigLocal)) {
            readLocalHeader();
        } else if (isSignature(signature, SigSpanning)) {
            if (!spannedSet)
                fatalMessage(MsgBadHeader);
        } else if (isSignature(signature, SigCentral)) {
            if (spannedSet)
                return;
            readCentralHeader();
        } else if (isSignature(signature, SigEnd)) {
            readEndRecord();
            return;
        } else if (isSignature(signature, SigSpannedMarker)) {
            // a set that fits on one disk: nothing to read
        } else if (!spannedSet) {
            fatalMessage(MsgBadHeader);
        }
        // On a spanned set unknown bytes are stepped over four at a time.
    }
}

void readLocalHeader() {
    uint8_t h[26];
    readFixedPart(h, sizeof h, ReadErrorHeader, ReadErrorHeaderNextDisk);
    Entry.versionNeeded = u16(h + 0);
    Entry.flags = u16(h + 2);
    Entry.method = u16(h + 4);
    Entry.modTime = u16(h + 6);
    Entry.modDate = u16(h + 8);
    Entry.crc32 = u32(h + 10);
    Entry.compressedSize = u32(h + 14);
    Entry.uncompressedSize = u32(h + 18);
    Entry.nameLength = u16(h + 22);
    Entry.extraLength = u16(h + 24);
    Entry.encrypted = (Entry.flags & FlagEncrypted) != 0;
    Entry.hasDescriptor = (Entry.flags & FlagDescriptor) != 0;

    if (Entry.nameLength > MaxNameLength)
        fatalMessage(MsgNameTooLong);
    readEntryName(Entry.nameLength, Entry.name);
    bool unicodePath = readExtraField(Entry.extraLength);
    // A name that claims UTF-8 but is not stays bytes in the ANSI code page.
    Entry.utf8Name = (unicodePath || (Entry.flags & FlagUtf8Name) != 0) &&
                     isUtf8(Entry.name, strlen(Entry.name));
    platformUtf8Paths(Entry.utf8Name);
    showPath(Entry.name);
    checkEntryNameSafe(Entry.name);

    // The name as text: a NUL inside it ends it for every later step, so
    // the folder test looks at the same last character they do.
    size_t length = 0;
    while (Entry.name[length])
        length++;
    char last = length ? Entry.name[length - 1] : '\0';
    if (last == '/' || last == '\\') {
        createFolders();
        // Data behind a folder entry is skipped whatever its sizes say.
        skipBytes(Entry.compressedSize);
    } else {
        composeTargetPath();
        createFolders();
        if (createFileOrAskOverwrite()) {
            if (Entry.encrypted && !readEncryptionHeader())
                fatalMessage(CurrentPassword ? MsgBadPassword : MsgNoPassword);
            extractEntry();
        } else {
            ExtractRun.keptCount++;
            skipBytes(Entry.compressedSize);
        }
    }
    if (Entry.hasDescriptor)
        skipBytes(16);
}

bool readEncryptionHeader() {
    // Every encrypted entry starts with the 12 header bytes: a shorter one is
    // damaged, and reading its header would take the next record's bytes.
    if (Entry.compressedSize < EncryptionHeaderSize)
        fatalMessage(MsgBadHeader);
    if (!CurrentPassword)
        return false;
    uint8_t header[EncryptionHeaderSize];
    long got = readAcrossVolumes(header, EncryptionHeaderSize);
    if (got != static_cast<long>(EncryptionHeaderSize))
        readError(ReadErrorEncryptionHeader);
    Entry.compressedSize -= EncryptionHeaderSize;
    // With a data descriptor the CRC may not be known when the header is
    // written, so the check byte comes from the modification time instead.
    uint8_t check = Entry.hasDescriptor ? static_cast<uint8_t>(Entry.modTime >> 8)
                                        : static_cast<uint8_t>(Entry.crc32 >> 24);
    return checkEncryptionHeader(header, check);
}

void readCentralHeader() {
    uint8_t h[42];
    if (readArchive(h, sizeof h) != static_cast<long>(sizeof h))
        readError(ReadErrorCentralHeader);
    uint16_t nameLength = u16(h + 24);
    if (nameLength > MaxNameLength)
        fatalMessage(MsgNameTooLong);
    readEntryName(nameLength, Entry.name);
    skipBytes(static_cast<uint32_t>(u16(h + 26)) + u16(h + 28));
}

void readEndRecord() {
    uint8_t h[18];
    if (readArchive(h, sizeof h) != static_cast<long>(sizeof h))
        readError(ReadErrorEndRecord);
    skipBytes(u16(h + 16));
}
