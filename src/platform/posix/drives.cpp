// Drive letters on Linux: each letter a test or sfxrun maps is a folder,
// and the label of its disk is the content of .windows-label there.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/utf8.h"

static char DriveFolders[26][512];

namespace {

// Each component of out (a native path) that is not UTF-8 is converted from
// PosixNameCodePage; one that does not convert stays as it is. A result
// that does not fit leaves out unchanged.
void convertComponents(char* out, size_t capacity) {
    char code[16];
    snprintf(code, sizeof code, "CP%u", PosixNameCodePage);
    iconv_t cd = iconv_open("UTF-8", code);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    char result[1024];
    size_t n = 0;
    bool fits = true;
    for (const char* p = out; *p && fits;) {
        size_t length = strcspn(p, "/");
        bool converted = false;
        if (!isUtf8(p, length)) {
            char* in = const_cast<char*>(p);
            size_t inLeft = length, left = sizeof result - 1 - n;
            char* at = result + n;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in, &inLeft, &at, &left) != static_cast<size_t>(-1) && inLeft == 0) {
                n = static_cast<size_t>(at - result);
                converted = true;
            }
        }
        if (!converted) {
            fits = n + length < sizeof result;
            if (fits)
                memcpy(result + n, p, length);
            n += length;
        }
        p += length;
        if (*p == '/') {
            fits = fits && n + 1 < sizeof result;
            if (fits)
                result[n++] = '/';
            p++;
        }
    }
    iconv_close(cd);
    if (fits && n < capacity) {
        memcpy(out, result, n);
        out[n] = '\0';
    }
}

}  // namespace

// A Windows-style path in the native form: a mapped drive letter becomes its
// folder, backslashes become slashes, and names in an 8-bit code page become
// UTF-8 (PosixNameCodePage).
void nativePath(const char* path, char* out, size_t capacity) {
    size_t n = 0;
    const char* p = path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        const char* folder = DriveFolders[(p[0] | 0x20) - 'a'];
        for (; folder[n] && n + 1 < capacity; n++)
            out[n] = folder[n];
        p += 2;
        if (*p && *p != '\\' && *p != '/' && n + 1 < capacity)
            out[n++] = '/';
        if (!*p && n + 1 < capacity && n == 0)
            out[n++] = '/';
    }
    for (; *p && n + 1 < capacity; p++)
        out[n++] = *p == '\\' ? '/' : *p;
    out[n] = '\0';
    if (PosixNameCodePage != 0)
        convertComponents(out, capacity);
}

bool driveMapped(const char* path) {
    return DriveFolders[(path[0] | 0x20) - 'a'][0] != '\0';
}

bool hasDriveLetter(const char* path) {
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

// Windows finds a file whatever the case of its name: when the name as given
// is not there, the folder is searched for one that differs only in case
// (the volumes of a spanned set are opened as NAME.EXE and NAME.ZIP).
int openAnyCase(char* native) {
    int fd = open(native, O_RDONLY);
    char* slash = strrchr(native, '/');
    if (fd >= 0 || errno != ENOENT || (slash && slash[1] == '\0'))
        return fd;
    char* name = slash ? slash + 1 : native;
    if (slash)
        *slash = '\0';
    DIR* dir = opendir(slash ? (slash == native ? "/" : native) : ".");
    if (slash)
        *slash = '/';
    if (!dir)
        return -1;
    while (struct dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name) == 0) {
            memcpy(name, e->d_name, strlen(name));
            fd = open(native, O_RDONLY);
            break;
        }
    }
    closedir(dir);
    return fd;
}


void posixMapDrive(char letter, const char* folder) {
    char* slot = DriveFolders[(letter | 0x20) - 'a'];
    snprintf(slot, sizeof DriveFolders[0], "%s", folder);
}

void posixUnmapDrives() {
    memset(DriveFolders, 0, sizeof DriveFolders);
}

int platformDriveType(const char* root) {
    if (!hasDriveLetter(root) || !driveMapped(root))
        return 1;
    char letter = static_cast<char>(root[0] | 0x20);
    return letter == 'a' || letter == 'b' ? 2 : 3;
}

bool platformVolumeLabel(const char* drive, char* label, size_t capacity) {
    if (!hasDriveLetter(drive) || !driveMapped(drive) || capacity == 0)
        return false;
    char file[1100];
    snprintf(file, sizeof file, "%s/.windows-label", DriveFolders[(drive[0] | 0x20) - 'a']);
    FILE* f = fopen(file, "rb");
    if (!f)
        return false;
    size_t n = fread(label, 1, capacity - 1, f);
    fclose(f);
    while (n > 0 && (label[n - 1] == '\n' || label[n - 1] == '\r'))
        n--;
    label[n] = '\0';
    return true;
}
