// Path helpers: each a thin layer over the platform or plain text work.
#include "extract/paths.h"

#include "platform/platform.h"

bool isSlash(char c) { return c == '/' || c == '\\'; }

size_t textLength(const char* s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

int findPath(const char* path, uint32_t* attributes) {
    bool isFolder = false;
    if (!platformFindPath(path, &isFolder, nullptr))
        return 1;
    // *attributes is written only for a folder, with 0x10; for a file it keeps whatever the caller
    // put there.
    if (attributes && isFolder)
        *attributes = 0x10;
    return 0;
}

bool isDriveValid(const char* path) {
    // path[0] is taken as the drive letter whatever it is, so a path without one is judged by a
    // root such as "f:\" for "foo".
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
    // A path with no room for the slash and its terminator is left unchanged.
    if (n + 1 < capacity) {
        path[n] = '\\';
        path[n + 1] = '\0';
    }
}

void stripSlash(char* path) {
    size_t n = textLength(path);
    // A slash after a colon or another slash stays: "C:\" keeps its slash, while "C:\a\" becomes
    // "C:\a".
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
