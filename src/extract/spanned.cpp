// Archives spread over removable disks labelled "PKBACK# nnn".
#include "extract/spanned.h"

#include "extract/archive_check.h"
#include "extract/archive_input.h"
#include "extract/config.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

uint16_t currentDisk;                   // set by askForDisk before any use

namespace {
const uint16_t NoDisk = 0xFFFF;
}

uint16_t readDiskNumber(const char* drive) {
    char label[32] = {0};
    if (!platformVolumeLabel(drive, label, sizeof label))
        return NoDisk;
    const char prefix[] = "PKBACK#";
    for (int i = 0; prefix[i]; i++)
        if (label[i] != prefix[i])
            return NoDisk;
    const char* p = label;
    while (*p && *p != ' ' && *p != '.')
        p++;
    if (!*p)
        return NoDisk;                  // "PKBACK#001" has no separator
    while (*p && !(*p >= '0' && *p <= '9'))
        p++;
    if (!*p)
        return NoDisk;                  // a separator but no number: not of the set
    uint32_t number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        number = (number * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFF;
    return static_cast<uint16_t>(number);
}

long readAcrossVolumes(void* buffer, uint32_t count) {
    long got = readArchive(buffer, count);
    if (!spannedSet || got < 0 || got == static_cast<long>(count))
        return got;
    askForDisk(static_cast<uint16_t>(currentDisk + 1), exeVolumes);
    long more = readArchive(static_cast<uint8_t*>(buffer) + got,
                             count - static_cast<uint32_t>(got));
    return more < 0 ? more : got + more;
}

void askForDisk(uint16_t wanted, bool exe) {
    if (ArchiveStream != NoFile) {
        platformClose(ArchiveStream);
        ArchiveStream = NoFile;
    }
    char drive[3] = {OwnPath[0], ':', '\0'};
    for (;;) {
        uint16_t number = readDiskNumber(drive);
        while (number == NoDisk) {
            if (SilentMode)
                unwind(ExitFailed);     // no one to insert a disk
            formatText(MessageBuffer, MessageBufferCapacity, getMessage(MsgWrongDisk), wanted);
            int answer = platformMessageBox(MessageBuffer, BoxCaption,
                                            BoxAbortRetryIgnore | BoxIconQuestion, true);
            if (answer == AnswerAbort)
                unwind(ExitDeclined);
            if (answer == AnswerIgnore)
                number = wanted;
            else
                number = readDiskNumber(drive);
        }
        currentDisk = number;
        if (number == wanted)
            break;
        if (SilentMode)
            unwind(ExitFailed);
        formatText(MessageBuffer, MessageBufferCapacity, getMessage(MsgInsertDisk), wanted, drive);
        if (!confirmOkCancel(MessageBuffer))
            unwind(ExitDeclined);
    }

    // The volume: OwnPath with everything from its last dot replaced.
    char volume[PathCapacity + 4];
    copyText(volume, sizeof volume, OwnPath);
    size_t dot = 0, n = 0;
    for (; volume[n]; n++)
        if (volume[n] == '.')
            dot = n;
    if (volume[dot] != '.')
        dot = n;                        // no dot at all: the extension is added
    volume[dot] = '\0';
    appendText(volume, sizeof volume, exe ? ".EXE" : ".ZIP");
    ArchiveStream = platformOpenRead(volume, true);
    dropReadAhead();
    if (ArchiveStream == NoFile)
        headerCorrupt();
    // In a run, each volume is checked whole before its first byte is used.
    if (RunPoint.armed && configFlag(SFX_ARCHIVE_CHECKSUM))
        checkArchiveBytes(wanted, wanted == 1 && exe ? config().archiveOffset : 0);
}

// Seeks forward; on a spanned set the volumes that end first are left for
// the next disks.
static uint32_t skipToNextVolume(uint32_t count) {
    int64_t here = seekArchive(0, SeekCurrent);
    int64_t end = seekArchive(0, SeekEnd);
    seekArchive(here, SeekStart);
    while (here >= 0 && end >= here && count > static_cast<uint32_t>(end - here)) {
        count -= static_cast<uint32_t>(end - here);
        askForDisk(static_cast<uint16_t>(currentDisk + 1), exeVolumes);
        here = 0;
        end = seekArchive(0, SeekEnd);
        seekArchive(0, SeekStart);
    }
    return count;
}

void skipBytes(uint32_t count) {
    if (spannedSet && count != 0)
        count = skipToNextVolume(count);
    skipArchive(count);
}
