// One file entry of the archive becomes a file under the destination:
// created (or the user asked), filled, dated and checked.
#include "extract/entry.h"

#include <string.h>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/archive_input.h"
#include "extract/config.h"
#include "extract/entry_names.h"
#include "extract/paths.h"
#include "extract/progress.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/target.h"
#include "extract/zip_format.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

// Whether the local header's sizes are the entry's: with a data descriptor
// they may be 0, and then only the descriptor knows them.
static bool headerSizesKnown() {
    return !Entry.hasDescriptor || Entry.uncompressedSize != 0 || Entry.compressedSize != 0;
}

// Stored data is its own output: known sizes that differ cannot both be true.
static bool storedSizesDiffer() {
    return Entry.method == 0 && headerSizesKnown() && Entry.compressedSize != Entry.uncompressedSize;
}

// ---- only complete files under the entries' names ---------------------------
//
// An entry that does not finish leaves nothing under its name. A name that
// is free is taken at once and the file written there; should the entry
// fail, that file is removed again. A name in use keeps what it names until
// the new file is whole: the new file is written beside it, under a name of
// its own in the same folder, and moved over it once it has been checked.
// Both are created only where nothing has the name yet, so a link planted
// under either name is never followed.

static const size_t WorkPathSize = 520;
// The file being written under a temporary name; empty: under the entry's.
static char TemporaryName[WorkPathSize];
static uint32_t TemporaryNumber;

static void cantCreate() {
    fatalMessage(MsgCantCreate, Entry.shownName);
}

// Creates the entry's file under its own name; *taken tells whether the name
// was in use. A folder taken as known may have been removed since by another
// program: then every folder is looked at again and the file tried once more.
static FileHandle openOutputFile(bool* taken) {
    showPath(Entry.name);
    TemporaryName[0] = '\0';
    FileHandle file = platformCreateNewFile(Entry.name, taken);
    if (file == NoFile && !*taken && foldersMadeAgain())
        file = platformCreateNewFile(Entry.name, taken);
    return file;
}

// The new file for a name in use: "~qsfx" and eight hexadecimal digits, with
// ".tmp", in the folder of the entry's file. A name someone else has taken
// is passed over for the next.
static FileHandle openTemporaryFile() {
    uint32_t attributes = 0;
    if (findPath(Entry.name, &attributes) == 0 && attributes == 0x10)
        cantCreate();                   // a folder is never replaced by a file
    size_t folderLength = static_cast<size_t>(namePart(Entry.name) - Entry.name);
    if (folderLength + 18 >= sizeof TemporaryName)
        cantCreate();
    uintptr_t stack = reinterpret_cast<uintptr_t>(&attributes);
    for (int attempt = 0; attempt < 16; attempt++) {
        uint32_t number = static_cast<uint32_t>(stack >> 4) ^ Entry.crc32 ^ ExtractRun.bytesOut ^
                          (++TemporaryNumber * 0x9E3779B1u);
        char* at = TemporaryName + folderLength;
        memcpy(TemporaryName, Entry.name, folderLength);
        memcpy(at, "~qsfx", 5);
        for (int digit = 0; digit < 8; digit++)
            at[5 + digit] = "0123456789abcdef"[(number >> (28 - 4 * digit)) & 0xF];
        memcpy(at + 13, ".tmp", 5);
        bool taken = false;
        FileHandle file = platformCreateNewFile(TemporaryName, &taken);
        if (file != NoFile)
            return file;
        if (!taken)
            break;
    }
    TemporaryName[0] = '\0';
    return NoFile;
}

void abandonEntryFile() {
    if (ExtractRun.outputFile == NoFile)
        return;
    platformClose(ExtractRun.outputFile);
    ExtractRun.outputFile = NoFile;
    platformRemoveFile(TemporaryName[0] ? TemporaryName : Entry.name);
    TemporaryName[0] = '\0';
}

// An entry whose file would be made next anyway (no password to check, no
// sizes to refuse first) is made here as a new file: one trip to the file
// system instead of a look-up and then the creation. Only a name already in
// use is looked up and asked about.
bool createFileOrAskOverwrite() {
    if (OverwriteFiles)
        return true;
    if (!Entry.encrypted && !storedSizesDiffer()) {
        bool taken = false;
        ExtractRun.outputFile = openOutputFile(&taken);
        if (ExtractRun.outputFile != NoFile)
            return true;
        if (!taken)
            cantCreate();
    }
    if (findPath(Entry.name, nullptr) != 0)
        return true;
    if (SilentMode)
        return false;                   // no one to ask: the file is kept
    showPath(Entry.name);
    if (ExtractRun.meterShown)
        updateMeter(progressPercent(ExtractRun.bytesOut, config().totalSize));
    showAskedFile();
    char question[320];
    formatText(question, sizeof question, getMessage(MsgOverwrite), Entry.shownName);
    int answer = platformMessageBox(question, BoxCaption, BoxYesNoCancel, true);
    if (answer == AnswerCancel)
        unwind(1);
    return answer == AnswerYes;
}

void createOutputFile() {
    if (ExtractRun.outputFile != NoFile)
        return;                         // confirmOverwrite made it
    bool taken = false;
    ExtractRun.outputFile = openOutputFile(&taken);
    if (ExtractRun.outputFile == NoFile && taken)
        ExtractRun.outputFile = openTemporaryFile();
    if (ExtractRun.outputFile == NoFile)
        cantCreate();
}

void extractEntry() {
    CrcRegister = 0xFFFFFFFFu;
    InputBuffer.available = 0;
    OutputBuffer.count = 0;
    OutputBuffer.cursor = OutputBuffer.data;
    startEntryOutput(headerSizesKnown());
    if (storedSizesDiffer())
        fatalMessage(MsgDamaged);
    createOutputFile();

    int decoded = DecodeOk;
    if (Entry.compressedSize > 0) {
        if (Entry.method == MethodStored) {
            ShowCurrentFile();
            copyStored();
        } else if (Entry.method == MethodDeflated || Entry.method == MethodLzma) {
            ShowCurrentFile();
            decoded = decodeEntryStream();
            // A stream may end before the entry's data does: the rest is
            // skipped, so that the walk goes on at the next record.
            skipBytes(Entry.compressedSize);
            Entry.compressedSize = 0;
        } else {
            fatalMessage(MsgBadMethod);
        }
    }
    if (decoded != DecodeOk)
        entryDataBad();
    ExtractRun.fileCount++;

    // The last output: its partial piece of 2048 is not counted as progress.
    if (OutputBuffer.count > 0)
        flush();

    // Checked before it is finished: a file that fails gets no date and is
    // removed by the run's end (abandonEntryFile).
    checkEntryOutputComplete();
    if (~CrcRegister != Entry.crc32)
        reportBadCrc();
    finishEntryFile();
}

void clampDosDateTime(uint16_t& date, uint16_t& time) {
    unsigned seconds2 = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    if (seconds2 > 29) seconds2 = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    time = static_cast<uint16_t>(seconds2 | (minutes << 5) | (hours << 11));

    unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = date >> 9;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    // A day the month does not have (30 February, 31 April) becomes its last
    // day: the platform's date conversion refuses it otherwise.
    static const uint8_t monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned fullYear = 1980 + year;
    bool leap = fullYear % 4 == 0 && (fullYear % 100 != 0 || fullYear % 400 == 0);
    unsigned lastDay = month == 2 && !leap ? 28 : monthDays[month - 1];
    if (day > lastDay) day = lastDay;
    date = static_cast<uint16_t>(day | (month << 5) | (year << 9));
}

void finishEntryFile() {
    uint16_t date = Entry.modDate, time = Entry.modTime;
    clampDosDateTime(date, time);
    FileHandle file = ExtractRun.outputFile;
    ExtractRun.outputFile = NoFile;
    if (!TemporaryName[0]) {
        platformFinishFile(file, date, time);
        return;
    }
    bool moved = platformFinishReplacement(file, date, time, TemporaryName, Entry.name);
    if (!moved)
        platformRemoveFile(TemporaryName);
    TemporaryName[0] = '\0';
    if (!moved)
        cantCreate();
}
