// The target path of an entry, and the folders the run finds or makes on
// the way to it.
#include "extract/target.h"

#include <string.h>

#include "extract/archive_input.h"
#include "extract/config.h"
#include "extract/entry_names.h"
#include "extract/paths.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

namespace {

const size_t WorkPathSize = 520;
const size_t MaxTargetPath = 260;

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

}  // namespace

void composeTargetPath() {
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
    if (length > knownLength || (KnownFolder[length] != '\\' && KnownFolder[length] != '\0'))
        return false;
    for (size_t i = 0; i < length; i++)
        if (KnownFolder[i] != path[i])
            return false;
    return true;
}

void createFolders() {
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
}

bool foldersMadeAgain() {
    if (!FoldersAssumed)
        return false;
    unsigned created = FoldersCreated;
    forgetKnownFolders();
    createFolders();
    return FoldersCreated != created;
}
