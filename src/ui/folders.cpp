// The proposed destination folder and the folder-name test for double-byte
// code pages. Shared by the Win32 dialog and the Linux front end.
#include "ui/folders.h"

#include "extract/config.h"
#include "extract/paths.h"
#include "messages/catalog.h"
#include "messages/format.h"
#include "platform/platform.h"

bool HasUnsupportedChars(const char* path) {
    if (!path)
        return false;
    for (const char* p = path; *p;) {
        const char* next = platformNextChar(p);
        // A double-byte character whose lead or trail byte is a path separator
        // would be split by the path handling.
        if (next - p > 1 && (p[0] == '/' || p[0] == '\\' || p[1] == '/' || p[1] == '\\'))
            return true;
        p = next;
    }
    return false;
}

namespace {

const uint32_t WindowsFolderCapacity = 250;

// An environment variable names a candidate when it is set, fits a path
// (an overlong value is refused, not cut) and passes the character test.
bool environmentCandidate(const char* name, char* work) {
    uint32_t n = platformGetEnv(name, work, PathCapacity);
    return n != 0 && n < PathCapacity && work[0] && !HasUnsupportedChars(work);
}

// The Windows folder's TEMP, created when missing. A Windows folder too long
// for the 250 bytes asked for is refused: the buffer then holds an earlier
// candidate, not the folder.
bool windowsTempCandidate(char* work) {
    uint32_t n = platformWindowsFolder(work, WindowsFolderCapacity);
    if (n == 0 || n >= WindowsFolderCapacity)
        return false;
    appendSlash(work, PathCapacity);
    appendText(work, PathCapacity, getMessage(MsgTempFolder));
    uint32_t attributes = 0;
    if (findPath(work, &attributes) != 0) {
        if (createFolder(work) != 0)
            return false;
    } else if (attributes != 0x10) {
        return false;                    // a file named TEMP
    }
    return !HasUnsupportedChars(work);
}

}  // namespace

bool DefaultTempFolder(char* output) {
    char work[PathCapacity] = {0};
    if (!environmentCandidate("TMP", work) && !environmentCandidate("TEMP", work) &&
        !windowsTempCandidate(work))
        return false;
    stripSlash(work);
    copyText(output, PathCapacity, work);
    return true;
}
