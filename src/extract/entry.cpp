// One entry of the archive becomes a file or a folder under the destination.
#include "extract/entry.h"

#include <string.h>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "startup/config.h"
#include "ui/ui.h"

namespace {

const size_t WorkPathSize = 520;
const size_t MaxTargetPath = 260;

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The destination folder in the code of the entry's name: UTF-8 for a
// Unicode name. False when it does not fit.
bool destinationForEntry(char* work, size_t capacity) {
    if (Entry.utf8Name)
        return platformAnsiToUtf8(DestinationFolder, work, capacity);
    copyText(work, capacity, DestinationFolder);
    return true;
}

// A path's length as the platform counts it: bytes of an ANSI path, UTF-16
// units of a UTF-8 one.
size_t pathLength(const char* path) {
    size_t n = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(path); *p; p++) {
        if (!Entry.utf8Name || (*p & 0xC0) != 0x80)
            n++;
        if (Entry.utf8Name && *p >= 0xF0)
            n++;                      // beyond the BMP: a surrogate pair
    }
    return n;
}

size_t textLength(const char* s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// A component of only dots and blanks with two dots or more climbs out of
// its folder on the platforms we serve ("..", "...", ".. ").
bool isClimbingComponent(const char* start, const char* end) {
    int dots = 0;
    for (const char* p = start; p < end; p++) {
        if (*p == '.')
            dots++;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A component that names a device rather than a file: NUL, CON, AUX, PRN,
// COM1-COM9 or LPT1-LPT9, also with an extension ("nul.txt") and with
// trailing dots and blanks ("con .", "aux.c "), which Windows drops.
bool isDeviceComponent(const char* start, const char* end) {
    const char* stem = start;
    while (stem < end && *stem != '.')
        stem++;
    while (stem > start && stem[-1] == ' ')
        stem--;
    long length = stem - start;
    if (length == 4 && (stem[-1] < '1' || stem[-1] > '9'))
        return false;
    if (length != 3 && length != 4)
        return false;
    static const char devices[] = "NULCONAUXPRNCOMLPT";   // the last two take a digit
    for (const char* d = devices; *d; d += 3) {
        bool numbered = d >= devices + 12;
        if ((length == 4) == numbered && upper(start[0]) == d[0] && upper(start[1]) == d[1] &&
            upper(start[2]) == d[2])
            return true;
    }
    return false;
}

}  // namespace

bool isEntryNameSafe(const char* name) {
    if (!name[0])
        return false;
    const char* p = isSlash(name[0]) ? name + 1 : name;
    if (isSlash(p[0]))
        return false;                               // still absolute, or UNC
    const char* component = p;
    for (const char* c = p;; c++) {
        if (*c == ':')
            return false;                           // a drive letter or a stream
        if (*c == '\0' || isSlash(*c)) {
            if (isClimbingComponent(component, c) || isDeviceComponent(component, c))
                return false;
            if (*c == '\0')
                return true;
            component = c + 1;
        }
    }
}

void checkEntryNameSafe(const char* name) {
    if (!isEntryNameSafe(name)) {
        showPath(name);
        fatalMessage(MsgUnsafeName, Entry.shownName);
    }
}

void showPath(const char* path) {
    if (Entry.utf8Name)
        platformUtf8ToAnsi(path, Entry.shownName, sizeof Entry.shownName);
    else
        copyText(Entry.shownName, sizeof Entry.shownName, path);
}

// ---- path helpers ------------------------------------------------------------

int findPath(const char* path, uint32_t* attributes) {
    bool isFolder = false;
    if (!platformFindPath(path, &isFolder, nullptr))
        return 1;
    if (attributes && isFolder)
        *attributes = 0x10;
    return 0;
}

bool isDriveValid(const char* path) {
    char root[4] = {path[0], ':', '\\', '\0'};
    int type = platformDriveType(root);
    return type != 0 && type != 1;
}

int createFolder(const char* path) {
    return platformCreateFolder(path);
}

char* getCurrentFolder(char* buffer, size_t capacity) {
    if (!platformGetCurrentFolder(buffer, capacity) && capacity)
        buffer[0] = '\0';
    return buffer;
}

void appendSlash(char* path, size_t capacity) {
    size_t n = textLength(path);
    if (n > 0 && isSlash(path[n - 1]))
        return;
    if (n + 1 < capacity) {
        path[n] = '\\';
        path[n + 1] = '\0';
    }
}

void stripSlash(char* path) {
    size_t n = textLength(path);
    if (n > 2 && path[n - 1] == '\\' && path[n - 2] != '\\' && path[n - 2] != ':')
        path[n - 1] = '\0';
}

const char* namePart(const char* path) {
    const char* part = path;
    for (size_t i = 1; path[0] && path[i]; i++)
        if (isSlash(path[i]))
            part = path + i + 1;
    return part;
}

// ---- the entry ---------------------------------------------------------------

bool composeTargetPath() {
    // One leading slash is dropped also without a destination, so that the
    // name stays relative to the current folder instead of naming the root.
    const char* name = isSlash(Entry.name[0]) ? Entry.name + 1 : Entry.name;
    char work[WorkPathSize];
    bool fits = destinationForEntry(work, sizeof work);
    if (work[0])
        appendSlash(work, sizeof work);
    appendText(work, sizeof work, name);
    copyText(Entry.name, sizeof Entry.name, work);
    for (char* c = Entry.name; *c; c++)
        if (*c == '/')
            *c = '\\';
    // A path the platform cannot open is refused whole, never cut short.
    if (!fits || pathLength(Entry.name) > MaxTargetPath) {
        showPath(Entry.name);
        fatalMessage(MsgCantCreate, Entry.shownName);
    }
    return true;
}

// ---- folders this run knows ----------------------------------------------------
//
// Entries come folder by folder, so the folder of the last file, found or
// created in this run, spares the next entries a look-up of each folder of
// their path; its drive is checked once. Should another program remove one
// of these folders while the run goes on, creating the output file fails:
// createOutputFile then looks at every folder again and tries once more.

static char KnownFolder[WorkPathSize];   // no trailing slash; empty: none
static char CheckedDrive;                // lower-case letter; 0: none
static bool FoldersAssumed;              // the last createFolders relied on KnownFolder
static unsigned FoldersCreated;          // in this run

void forgetKnownFolders() {
    KnownFolder[0] = '\0';
    CheckedDrive = 0;
    FoldersAssumed = false;
}

// True when path (length bytes) is KnownFolder or one of the folders above it.
static bool isKnownFolder(const char* path, size_t length, size_t knownLength) {
    return length <= knownLength && (KnownFolder[length] == '\\' || KnownFolder[length] == '\0') &&
           memcmp(KnownFolder, path, length) == 0;
}

bool createFolders() {
    char work[WorkPathSize];
    size_t nameLength = textLength(Entry.name);
    bool folderEntry = nameLength > 0 && isSlash(Entry.name[nameLength - 1]);
    if (folderEntry) {
        bool fits = destinationForEntry(work, sizeof work);
        size_t n = textLength(work);
        if (n > 0 && !isSlash(work[n - 1]))
            appendText(work, sizeof work, "\\");
        // Without a destination a leading slash would name the root.
        bool dropSlash = n == 0 && isSlash(Entry.name[0]);
        appendText(work, sizeof work, dropSlash ? Entry.name + 1 : Entry.name);
        if (!fits || pathLength(work) > MaxTargetPath) {
            showPath(work);
            fatalMessage(MsgCantCreateFolder, Entry.shownName);
        }
    } else {
        copyText(work, sizeof work, Entry.name);
    }

    if (work[0] && work[1] == ':' && (work[0] | 0x20) != CheckedDrive) {
        if (!isDriveValid(work)) {
            work[1] = '\0';
            fatalMessage(MsgBadDrive, work);
        }
        CheckedDrive = static_cast<char>(work[0] | 0x20);
    }

    char* p = work;
    if (work[0] == '\\' && work[1] == '\\') {
        // UNC: the server and the share are never created.
        p = work + 2;
        while (*p && !isSlash(*p))
            p++;
        if (*p)
            p++;
        while (*p && !isSlash(*p))
            p++;
    }
    if (isSlash(*p))
        p++;
    char* end = folderEntry ? work + textLength(work)
                            : const_cast<char*>(namePart(work));

    // A folder entry checks its whole path: the folder it names may be gone.
    const size_t knownLength = folderEntry ? 0 : textLength(KnownFolder);
    FoldersAssumed = false;
    char* folderEnd = work;   // the end of the last folder seen
    while (p < end) {
        char* component = p;
        while (*p && !isSlash(*p))
            p++;
        if (!*p)
            break;
        if (p == component) {       // an empty component ("a//b"): nothing to create
            *p++ = '\\';
            continue;
        }
        *p = '\0';
        folderEnd = p;
        bool bareDrive = work[1] == ':' && work[2] == '\0';
        if (knownLength > 0 && isKnownFolder(work, static_cast<size_t>(p - work), knownLength)) {
            FoldersAssumed = true;
        } else if (findPath(work, nullptr) != 0 && !bareDrive) {
            if (createFolder(work) != 0) {
                showPath(work);
                fatalMessage(MsgCantCreateFolder, Entry.shownName);
            }
            FoldersCreated++;
        }
        *p++ = '\\';
    }
    if (!folderEntry) {
        size_t length = static_cast<size_t>(folderEnd - work);
        memcpy(KnownFolder, work, length);
        KnownFolder[length] = '\0';
    }
    return true;
}

// Whether the local header's sizes are the entry's: with a data descriptor
// they may be 0, and then only the descriptor knows them.
static bool headerSizesKnown() {
    return !Entry.hasDescriptor || Entry.uncompressedSize != 0 || Entry.compressedSize != 0;
}

// Stored data is its own output: known sizes that differ cannot both be true.
static bool storedSizesDiffer() {
    return Entry.method == 0 && headerSizesKnown() && Entry.compressedSize != Entry.uncompressedSize;
}

// Creates the entry's file, as a new file when onlyNew (then *taken tells
// whether the name was in use). A folder taken as known may have been
// removed since by another program: then every folder is looked at again
// and the file tried once more.
static FileHandle openOutputFile(bool onlyNew, bool* taken) {
    showPath(Entry.name);
    auto create = [&] {
        return onlyNew ? platformCreateNewFile(Entry.name, taken) : platformCreateFile(Entry.name);
    };
    FileHandle file = create();
    if (file == NoFile && !(onlyNew && *taken) && FoldersAssumed) {
        unsigned created = FoldersCreated;
        forgetKnownFolders();
        createFolders();
        if (FoldersCreated != created)
            file = create();
    }
    return file;
}

static void cantCreate() {
    fatalMessage(MsgCantCreate, Entry.shownName);
}

// An entry whose file would be made next anyway (no password to check, no
// sizes to refuse first) is made here as a new file: one trip to the file
// system instead of a look-up and then the creation. Only a name already in
// use is looked up and asked about.
bool confirmOverwrite() {
    if (OverwriteFiles)
        return true;
    if (!Entry.encrypted && !storedSizesDiffer()) {
        bool taken = false;
        ExtractRun.outputFile = openOutputFile(true, &taken);
        if (ExtractRun.outputFile != NoFile)
            return true;
        if (!taken)
            cantCreate();
    }
    if (findPath(Entry.name, nullptr) != 0)
        return true;
    if (SilentMode)
        return false;                   // no one to ask: the file is kept
    if (ExtractRun.meterShown)
        updateMeter(progressPercent(ExtractRun.bytesOut, config().totalSize));
    showPath(Entry.name);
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
    ExtractRun.outputFile = openOutputFile(false, nullptr);
    if (ExtractRun.outputFile == NoFile)
        cantCreate();
}

// The stored copy: the entry's bytes go through OutputBuffer unchanged.
// nextByte takes the first byte of each piece (and refills); the rest of the
// piece, waiting at cursor, is copied a run at a time, as much as OutputBuffer
// has room for before its next flush. A whole piece read while nothing is
// staged is written from InputBuffer as it stands, as its flush would.
static void copyStored() {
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

// The current entry's output so far, and whether its declared size is known
// (headerSizesKnown when its data begins).
static uint32_t EntryOutput;
static bool EntrySizeKnown;

void countEntryOutput(uint32_t count) {
    if (EntrySizeKnown && count > Entry.uncompressedSize - EntryOutput)
        fatalMessage(MsgDamaged);
    EntryOutput += count;
}

void extractEntry() {
    CrcRegister = 0xFFFFFFFFu;
    InputBuffer.available = 0;
    OutputBuffer.count = 0;
    OutputBuffer.cursor = OutputBuffer.data;
    EntryOutput = 0;
    EntrySizeKnown = headerSizesKnown();
    if (storedSizesDiffer())
        fatalMessage(MsgDamaged);
    createOutputFile();

    int decoded = DecodeOk;
    if (Entry.compressedSize > 0) {
        if (Entry.method == 0) {
            ShowCurrentFile();
            copyStored();
        } else if (Entry.method == 8) {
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
        fatalMessage(MsgDamaged);
    ExtractRun.fileCount++;

    // The last output: its partial piece of 2048 is not counted as progress.
    if (OutputBuffer.count > 0)
        flush();
    finishEntryFile();

    if (EntrySizeKnown && EntryOutput != Entry.uncompressedSize)
        fatalMessage(MsgDamaged);
    CrcRegister = ~CrcRegister;
    if (CrcRegister != Entry.crc32)
        fatalMessage(MsgBadCrc, Entry.shownName, static_cast<unsigned long>(CrcRegister),
                     static_cast<unsigned long>(Entry.crc32));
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
    platformFinishFile(ExtractRun.outputFile, date, time);
    ExtractRun.outputFile = NoFile;
}
