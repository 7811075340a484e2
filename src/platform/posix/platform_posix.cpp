// The platform on Linux: POSIX files and processes, message boxes through a
// hook, and the faults the tests inject (controls.cpp). Drive letters are in
// drives.cpp, file times in file_times.cpp.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// ---- files -------------------------------------------------------------------

static FileHandle handleOf(int fd) { return fd < 0 ? NoFile : static_cast<FileHandle>(fd) + 1; }

// Opens read-only; the share flag has no meaning here and is ignored. A letter that no test or run
// mapped gives NoFile before any path is built, and openAnyCase then finds the name whatever its
// case.
FileHandle platformOpenRead(const char* path, bool) {
    char native[1024];
    if (hasDriveLetter(path) && !driveMapped(path))
        return NoFile;
    nativePath(path, native, sizeof native);
    int fd = openAnyCase(native);
    if (fd < 0)
        return NoFile;
    struct stat st;
    // A failed fstat or a folder closes the descriptor again, so nothing stays open, and gives
    // NoFile just as a missing file would.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return NoFile;
    }
    // handleOf shifts the descriptor up by one, so descriptor 0 becomes handle 1 and can never be
    // taken for NoFile.
    return handleOf(fd);
}

namespace {
// Shared body of file creation: flags are added to O_WRONLY | O_CREAT with mode 0644. *taken is
// cleared first, so an injected fault, an unmapped letter or a refusing observer all report the
// name as free.
FileHandle createWith(const char* path, int flags, bool* taken) {
    if (taken)
        *taken = false;
    // The counter grows on every call, even ones that fail later; failCreateFileAt 3 makes the
    // third create fail. Zero never matches a count after the increment, so it injects nothing.
    if (++PosixCalls.createFiles == PosixFaults.failCreateFileAt)
        return NoFile;
    char native[1024];
    if (hasDriveLetter(path) && !driveMapped(path))
        return NoFile;
    nativePath(path, native, sizeof native);
    // The observer gets the native path and false (a file, not a folder); false from it refuses
    // the create as if open had failed.
    if (PosixCreateObserver && !PosixCreateObserver(native, false))
        return NoFile;
    int fd = open(native, O_WRONLY | O_CREAT | flags, 0644);
    // Only EEXIST counts as taken; with O_EXCL that is any existing name: a file, a folder or a
    // link, dangling or not.
    if (fd < 0 && taken)
        *taken = errno == EEXIST;
    return handleOf(fd);
}
}  // namespace

// O_EXCL fails on any name in use, a link included.
FileHandle platformCreateNewFile(const char* path, bool* taken) {
    return createWith(path, O_EXCL, taken);
}

long platformRead(FileHandle file, void* buffer, uint32_t count) {
    unsigned call = ++PosixCalls.reads;
    if (file == NoFile || call == PosixFaults.failReadAt)
        return -1;
    // The injected short read trims the request, clamped at zero: count 100 with shortReadBy 30
    // reads at most 70 bytes.
    if (call == PosixFaults.shortReadAt)
        count = count > PosixFaults.shortReadBy ? count - PosixFaults.shortReadBy : 0;
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(descriptorOf(file), static_cast<char*>(buffer) + total, count - total);
        // An error after some bytes returns what already arrived, so the caller sees a short read;
        // -1 only when nothing was read.
        if (got < 0)
            return total ? static_cast<long>(total) : -1;
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    return static_cast<long>(total);
}

long platformWrite(FileHandle file, const void* buffer, uint32_t count) {
    unsigned call = ++PosixCalls.writes;
    // The kill comes before the write, so the file holds only what earlier calls wrote.
    if (call == PosixFaults.killWriteAt)
        raise(SIGKILL);
    if (file == NoFile || call == PosixFaults.failWriteAt)
        return -1;
    // The injected short write drops the last byte: a 10-byte write reports 9.
    if (call == PosixFaults.shortWriteAt && count > 0)
        count--;
    size_t total = 0;
    while (total < count) {
        ssize_t put = write(descriptorOf(file), static_cast<const char*>(buffer) + total, count - total);
        // A write of zero bytes counts as failure too, so the loop can never spin without
        // progress.
        if (put <= 0)
            return total ? static_cast<long>(total) : -1;
        total += static_cast<size_t>(put);
    }
    return static_cast<long>(total);
}

int64_t platformSeek(FileHandle file, int64_t offset, SeekOrigin origin) {
    ++PosixCalls.seeks;
    if (file == NoFile)
        return -1;
    // Any origin other than SeekStart or SeekCurrent is taken as SEEK_END.
    int from = origin == SeekStart ? SEEK_SET : origin == SeekCurrent ? SEEK_CUR : SEEK_END;
    off_t at = lseek(descriptorOf(file), static_cast<off_t>(offset), from);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

void platformClose(FileHandle file) {
    if (file != NoFile)
        close(descriptorOf(file));
}

// A close costs little here: the file is finished at once.
void platformFinishFile(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    // finishedFiles is what platformRunEnded copies into filesWaitedFor.
    ++PosixCalls.finishedFiles;
    setDosFileTime(file, dosDate, dosTime);
    platformClose(file);
}

bool platformFinishReplacement(FileHandle file, uint16_t dosDate, uint16_t dosTime,
                               const char* temporary, const char* target) {
    // The file is timed and closed before the move, even when the move then fails, so the caller
    // must not close it again.
    platformFinishFile(file, dosDate, dosTime);
    if (++PosixCalls.replacements == PosixFaults.failReplacementAt)
        return false;
    char from[1024], to[1024];
    if (hasDriveLetter(target) && !driveMapped(target))
        return false;
    nativePath(temporary, from, sizeof from);
    nativePath(target, to, sizeof to);
    if (PosixCreateObserver && !PosixCreateObserver(to, false))
        return false;
    // rename replaces what is at target in one step and does not follow a link there; on failure
    // the temporary name stays.
    return renameat(AT_FDCWD, from, AT_FDCWD, to) == 0;
}

// Files are finished at once here, so at the end of a run every finished file counts as waited
// for.
void platformRunEnded() { PosixCalls.filesWaitedFor = PosixCalls.finishedFiles; }

int platformRemoveFile(const char* path) {
    ++PosixCalls.removedFiles;
    char native[1024];
    if (hasDriveLetter(path) && !driveMapped(path))
        return 1;
    // unlink removes a link itself, never what it names; any failure, a folder included, gives 1.
    nativePath(path, native, sizeof native);
    return unlink(native) == 0 ? 0 : 1;
}

// ---- file system -------------------------------------------------------------

bool platformFindPath(const char* path, bool* isFolder, char* longName) {
    ++PosixCalls.finds;
    char native[1024];
    if (hasDriveLetter(path) && !driveMapped(path))
        return false;
    // Only the last component may hold wildcards; the first entry readdir gives that fnmatch
    // accepts counts, not the first by name.
    nativePath(path, native, sizeof native);
    char* slash = strrchr(native, '/');
    const char* pattern = slash ? slash + 1 : native;
    char found[1024];
    if (strpbrk(pattern, "*?")) {
        char folder[1024];
        snprintf(folder, sizeof folder, "%.*s", slash ? static_cast<int>(slash - native) : 1,
                 slash ? native : ".");
        if (slash == native)
            snprintf(folder, sizeof folder, "/");
        DIR* dir = opendir(folder);
        if (!dir)
            return false;
        bool matched = false;
        while (struct dirent* e = readdir(dir)) {
            if (fnmatch(pattern, e->d_name, 0) == 0 && strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
                size_t length = strlen(folder);
                // A match whose full path would not fit is skipped and the search goes on.
                if (length + 1 + strlen(e->d_name) >= sizeof found)
                    continue;
                memcpy(found, folder, length);
                found[length] = '/';
                strcpy(found + length + 1, e->d_name);
                matched = true;
                break;
            }
        }
        closedir(dir);
        if (!matched)
            return false;
    } else {
        snprintf(found, sizeof found, "%s", native);
    }
    struct stat st;
    // stat follows links, so a link to a folder reports a folder and a dangling link counts as not
    // found.
    if (stat(found, &st) != 0)
        return false;
    if (isFolder)
        *isFolder = S_ISDIR(st.st_mode);
    if (longName) {
        const char* name = strrchr(found, '/');
        name = name ? name + 1 : found;
        size_t length = strlen(name);
        // The name is cut to 260 bytes, which with the terminator fills the 261-byte buffer the
        // contract asks for.
        if (length > 260)
            length = 260;
        memcpy(longName, name, length);
        longName[length] = '\0';
    }
    return true;
}

int platformCreateFolder(const char* path) {
    ++PosixCalls.createFolders;
    if (PosixCalls.createFolders == PosixFaults.failCreateFolderAt)
        return 1;
    char native[1024];
    if (hasDriveLetter(path) && !driveMapped(path))
        return 1;
    nativePath(path, native, sizeof native);
    // The observer gets true for a folder; an existing name makes mkdir fail and gives 1.
    if (PosixCreateObserver && !PosixCreateObserver(native, true))
        return 1;
    return mkdir(native, 0755) == 0 ? 0 : 1;
}

bool platformGetCurrentFolder(char* buffer, size_t capacity) {
    return getcwd(buffer, capacity) != nullptr;
}

bool platformSetCurrentFolder(const char* path) {
    char native[1024];
    nativePath(path, native, sizeof native);
    return chdir(native) == 0;
}

// ---- process -----------------------------------------------------------------

bool platformModulePath(char* buffer, size_t capacity) {
    // False when unset or when the path and its terminator do not fit; the path is never cut
    // short.
    if (!PosixModulePath[0] || strlen(PosixModulePath) >= capacity)
        return false;
    snprintf(buffer, capacity, "%s", PosixModulePath);
    return true;
}

// As GetEnvironmentVariableA: "abc" with capacity 3 copies nothing and returns 4; with capacity 4
// it is copied and 3 is returned.
uint32_t platformGetEnv(const char* name, char* buffer, uint32_t capacity) {
    const char* value = getenv(name);
    if (!value || !*value)
        return 0;
    size_t n = strlen(value);
    if (n + 1 > capacity)
        return static_cast<uint32_t>(n + 1);
    memcpy(buffer, value, n + 1);
    return static_cast<uint32_t>(n);
}

uint32_t platformWindowsFolder(char* buffer, uint32_t capacity) {
    size_t n = strlen(PosixWindowsFolder);
    // Unlike platformGetEnv, a value too long gives 0, the same as one not set.
    if (n == 0 || n + 1 > capacity)
        return 0;
    memcpy(buffer, PosixWindowsFolder, n + 1);
    return static_cast<uint32_t>(n);
}

uint32_t platformVersion() { return PosixVersion; }
unsigned platformCodePage() { return PosixCodePage; }

const char* platformNextChar(const char* text) {
    if (!*text)
        return text;
    uint8_t lead = static_cast<uint8_t>(*text);
    bool doubleByte = false;
    // Lead byte ranges of the four double-byte code pages; in any other page every character is
    // one byte.
    if (PosixCodePage == 932)
        doubleByte = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    else if (PosixCodePage == 936 || PosixCodePage == 949 || PosixCodePage == 950)
        doubleByte = lead >= 0x81 && lead <= 0xFE;
    // A lead byte just before the terminator steps one, so the result never passes the end: in
    // 932, 0x82 0xA0 steps two.
    return doubleByte && text[1] ? text + 2 : text + 1;
}

// Native paths are bytes, and UTF-8 ones reach the file system unchanged.
void platformUtf8Paths(bool) {}

namespace {

// The ANSI code page by its iconv name; 65001 is UTF-8 itself.
iconv_t openCodePage(bool toUtf8) {
    // The name is "CP" with the number, such as "CP1252"; callers handle 65001 before coming here.
    char name[16];
    snprintf(name, sizeof name, "CP%u", PosixCodePage);
    return toUtf8 ? iconv_open("UTF-8", name) : iconv_open(name, "UTF-8");
}

}  // namespace

bool platformAnsiToUtf8(const char* text, char* out, size_t capacity) {
    if (!capacity)
        return false;
    size_t length = strlen(text);
    if (PosixCodePage == 65001) {
        // 65001 needs no conversion: the text is copied whole or, when it does not fit, out is
        // left empty.
        if (length >= capacity) {
            out[0] = '\0';
            return false;
        }
        memcpy(out, text, length + 1);
        return true;
    }
    iconv_t cd = openCodePage(true);
    char* in = const_cast<char*>(text);
    char* at = out;
    // One byte is kept for the terminator; iconv fails when the output runs out, so too long and
    // undecodable text both give false.
    size_t left = capacity - 1;
    bool whole = cd != reinterpret_cast<iconv_t>(-1) &&
                 iconv(cd, &in, &length, &at, &left) != static_cast<size_t>(-1);
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    *(whole ? at : out) = '\0';
    return whole;
}

void platformUtf8ToAnsi(const char* text, char* out, size_t capacity) {
    if (!capacity)
        return;
    if (PosixCodePage == 65001) {
        snprintf(out, capacity, "%s", text);
        return;
    }
    // Each character converts alone: one the code page lacks becomes '?'.
    iconv_t cd = openCodePage(false);
    size_t n = 0;
    for (const char* p = text; *p;) {
        const char* next = p + 1;
        // A character is its lead byte plus the 10xxxxxx bytes after it: C3 A9 converts as one.
        while ((*next & 0xC0) == 0x80)
            next++;
        char bytes[8];
        char* in = const_cast<char*>(p);
        char* at = bytes;
        size_t inLeft = static_cast<size_t>(next - p), outLeft = sizeof bytes;
        size_t length = 0;
        if (cd != reinterpret_cast<iconv_t>(-1) &&
            iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) && inLeft == 0)
            length = sizeof bytes - outLeft;
        if (length == 0) {
            bytes[0] = '?';
            length = 1;
        }
        // A character that would not fit whole ends the text, so no multi-byte character is split
        // and one byte stays for the terminator.
        if (n + length >= capacity)
            break;
        memcpy(out + n, bytes, length);
        n += length;
        p = next;
    }
    out[n] = '\0';
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
}

void platformOemToAnsi(char* text, uint32_t length) {
    // Without a hook the text stays as it is.
    if (PosixOemToAnsiHook)
        PosixOemToAnsiHook(text, length);
}

void platformQuietErrors() {}

void platformExitProcess(int code) {
    if (PosixExitHook)
        PosixExitHook();
    fflush(stdout);
    exit(code);
}

// ---- memory ------------------------------------------------------------------

void* platformAlloc(size_t size) {
    if (++PosixCalls.allocs == PosixFaults.failAllocAt)
        return nullptr;
    // A zero size still asks calloc for one byte, so null means only failure; calloc gives the
    // zero fill the contract promises.
    return calloc(1, size ? size : 1);
}

void platformFree(void* block) { free(block); }

// ---- interaction -------------------------------------------------------------

int platformMessageBox(const char* text, const char* caption, unsigned style, bool owned) {
    ++PosixCalls.boxes;
    if (PosixMessageBoxHook)
        return PosixMessageBoxHook(text, caption, style, owned);
    fprintf(stderr, "%s: %s\n", caption, text);
    switch (style & 0xF) {
    case BoxAbortRetryIgnore: return AnswerAbort;
    case BoxYesNo:
    case BoxYesNoCancel: return AnswerYes;
    default: return AnswerOk;
    }
}

// 0 means the wait cursor, 1 the arrow, which is also the starting value.
void platformSetCursor(CursorShape shape) { PosixCursor = shape == CursorWait ? 0 : 1; }

// ---- installer runs ----------------------------------------------------------

bool platformElevated() { return PosixElevated; }

namespace {
// The folder platformMakeUniqueFolder made: its device and inode, so that
// the removal deletes that folder and never one put in its place.
dev_t MadeDevice;
ino_t MadeInode;
// Cleared at every attempt, so after a failed make platformRemoveTree refuses to remove anything.
bool MadeFolderKnown;
// Where platformRemoveTree goes before removing, so that the folder is no longer current.
char MadeParent[1024];
}  // namespace

// adminsOnly is ignored. Trailing slashes of parent are dropped except a lone "/": "/tmp/" makes
// "/tmp/qsfx.XXXXXX".
bool platformMakeUniqueFolder(const char* parent, bool, char* out, size_t capacity) {
    // mkdtemp makes the folder for its owner alone, elevated or not.
    MadeFolderKnown = false;
    char native[1024];
    nativePath(parent, native, sizeof native);
    size_t length = strlen(native);
    while (length > 1 && native[length - 1] == '/')
        native[--length] = '\0';
    char made[1100];
    snprintf(made, sizeof made, "%s/qsfx.XXXXXX", native);
    if (capacity)
        out[0] = '\0';
    if (++PosixCalls.uniqueFolders == PosixFaults.failUniqueFolderAt) {
        // errno is set so platformErrorText has a reason to show.
        errno = EACCES;
        return false;
    }
    // Checked before mkdtemp, so the path made always fits both out and MadeParent.
    if (strlen(made) >= capacity || strlen(made) >= sizeof MadeParent) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!mkdtemp(made))
        return false;
    struct stat st;
    // lstat records the identity that removal checks; if it or the chdir fails, the empty folder
    // just made is removed again.
    if (lstat(made, &st) != 0 || chdir(made) != 0) {
        rmdir(made);
        return false;
    }
    MadeDevice = st.st_dev;
    MadeInode = st.st_ino;
    MadeFolderKnown = true;
    snprintf(MadeParent, sizeof MadeParent, "%s", native);
    snprintf(out, capacity, "%s", made);
    return true;
}

namespace {
// Empties the folder open as dir: links and files are unlinked, never
// followed; folders are opened without following and emptied first.
bool removeChildren(int dir) {
    // closedir closes only this copy, so dir stays open for the unlinkat and openat calls and for
    // the caller.
    int listing = dup(dir);
    DIR* d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        if (listing >= 0)
            close(listing);
        return false;
    }
    bool whole = true;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
            continue;
        // Without AT_REMOVEDIR this removes files and links, a link to a folder included; a real
        // folder fails here and is emptied below.
        if (unlinkat(dir, name, 0) == 0)
            continue;
        // O_NOFOLLOW makes the open fail on a link, so a name swapped for a link since the unlink
        // is left, with whole false.
        int child = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            whole = false;
            continue;
        }
        // Children come first and a failure deep down does not stop the rest; each level of
        // nesting adds one recursion.
        whole = removeChildren(child) && whole;
        close(child);
        if (unlinkat(dir, name, AT_REMOVEDIR) != 0)
            whole = false;
    }
    closedir(d);
    return whole;
}

// Whether native is still the folder that was made: itself, not a link.
int openMadeFolder(const char* native) {
    // A link fails to open, and a folder with another device or inode than the one made is closed
    // again.
    int dir = open(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dir >= 0 && (fstat(dir, &st) != 0 || st.st_dev != MadeDevice || st.st_ino != MadeInode)) {
        close(dir);
        dir = -1;
    }
    return dir;
}
}  // namespace

bool platformRemoveTree(const char* folder) {
    if (!MadeFolderKnown)
        return false;
    // Moving to the parent leaves the folder, so it can be removed even when it is current.
    if (chdir(MadeParent) != 0)
        return false;
    char native[1024];
    nativePath(folder, native, sizeof native);
    int dir = openMadeFolder(native);
    if (dir < 0)
        return false;
    bool whole = removeChildren(dir);
    close(dir);
    // The name is looked at again: what is removed is the folder made, empty.
    dir = openMadeFolder(native);
    if (dir < 0)
        return false;
    close(dir);
    return whole && rmdir(native) == 0;
}

void platformErrorText(char* out, size_t capacity) {
    // Uses errno, which platformRunProgram sets from the child's report when the program did not
    // start.
    snprintf(out, capacity, "%s", strerror(errno));
}

bool platformRunProgram(const char* program, const char* arguments, const char* folder, int* exitCode) {
    char nativeProgram[1024], nativeFolder[1024];
    nativePath(program, nativeProgram, sizeof nativeProgram);
    nativePath(folder, nativeFolder, sizeof nativeFolder);
    // Extracted files carry no permissions: the program is made executable.
    struct stat st;
    // Only the owner's execute bit is added; when stat fails or the path is not a regular file
    // nothing changes.
    if (stat(nativeProgram, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR))
        chmod(nativeProgram, st.st_mode | S_IXUSR);

    // The arguments split at blanks; "..." keeps blanks inside one argument.
    static char words[4096];
    static char* argv[256];
    size_t argc = 0, n = 0;
    argv[argc++] = nativeProgram;
    for (const char* p = arguments; *p && argc + 1 < sizeof argv / sizeof argv[0];) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        argv[argc++] = words + n;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
            if (*p == '"')
                quoted = !quoted;
            else if (n + 1 < sizeof words)
                words[n++] = *p;
        }
        // When the words do not fit, nothing is started.
        if (n + 1 >= sizeof words)
            return false;
        words[n++] = '\0';
    }
    argv[argc] = nullptr;

    // A pipe closed on exec tells the parent whether the program started.
    int report[2];
    if (pipe(report) != 0)
        return false;
    // A started program closes the write end by exec, so the read below gets 0; a failed start
    // writes errno there.
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    // Buffered output is flushed first so the child's copy cannot print it a second time.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        // A failed chdir reports its errno without trying exec; _exit skips the atexit handlers
        // and stdio of the copy.
        int error = chdir(nativeFolder) == 0 ? (execv(nativeProgram, argv), errno) : errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    // Blocks until exec succeeds or the child writes and exits; EINTR is retried.
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    // The child is reaped whether or not it started, so none is left behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        errno = error;                  // for platformErrorText
        return false;
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}
