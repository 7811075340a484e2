// The platform on Windows: the ANSI Win32 calls the stub is built on.
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

#include <string.h>

HINSTANCE AppInstance;
HWND MainWindow;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;

namespace {
HANDLE handleOf(FileHandle file) { return LongToHandle(static_cast<LONG>(file)); }
FileHandle fileOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NoFile : static_cast<FileHandle>(HandleToLong(handle));
}

bool Utf8Paths;
const int WidePathSize = 520;

bool widePath(const char* path, WCHAR* wide) {
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, WidePathSize) != 0;
}
}

// ---- files -------------------------------------------------------------------

FileHandle platformOpenRead(const char* path, bool denyWrite) {
    HFILE file = _lopen(path, OF_READ | (denyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE));
    return file == HFILE_ERROR ? NoFile : static_cast<FileHandle>(file);
}

namespace {
// What _lcreat does, with the disposition given and the wide name when the
// paths are UTF-8. CREATE_NEW fails on any name in use, a link included.
FileHandle createWith(const char* path, DWORD disposition) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE, share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (!Utf8Paths)
        return fileOf(CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    WCHAR wide[WidePathSize];
    if (!widePath(path, wide))
        return NoFile;
    return fileOf(CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

DWORD attributesOf(const char* path);
}  // namespace

FileHandle platformCreateNewFile(const char* path, bool* taken) {
    FileHandle file = createWith(path, CREATE_NEW);
    if (file != NoFile) {
        *taken = false;
        return file;
    }
    // A folder of that name may fail as access denied rather than as existing.
    DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
             attributesOf(path) != INVALID_FILE_ATTRIBUTES;
    return NoFile;
}

long platformRead(FileHandle file, void* buffer, uint32_t count) {
    UINT got = _lread(static_cast<HFILE>(file), buffer, count);
    return got == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(got);
}

int64_t platformSeek(FileHandle file, int64_t offset, SeekOrigin origin) {
    // With the high part given, a low part of 0xFFFFFFFF is a position unless
    // the last error says otherwise.
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(handleOf(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                               origin == SeekStart ? FILE_BEGIN : origin == SeekCurrent ? FILE_CURRENT : FILE_END);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

// ---- writing and finishing extracted files ------------------------------------
//
// Writes are made as they come, so a failure is told for the file being
// written. A finished file's time and its close are left to a thread of their
// own while the next entry is decoded: where an on-access scanner looks at
// each new file, closing it can take long.
//
// The run's thread hands finished files over through a ring. Two semaphores
// count its slots: Handed the files waiting (the thread sleeps on it while
// the ring is empty), Free the slots free (the run's thread sleeps on it
// while the ring is full). A task without a file ends the thread.

namespace {
struct FinishTask {
    HANDLE file;                // null: the thread ends
    FILETIME time;
    bool timed;                 // false when the date could not be converted
};
const LONG FinisherSlots = 64;
FinishTask FinisherRing[FinisherSlots];
uint32_t TasksHanded;           // written by the run's thread only
HANDLE Finisher, Handed, Free;

void finishNow(const FinishTask& task) {
    if (task.timed)
        SetFileTime(task.file, &task.time, &task.time, &task.time);
    CloseHandle(task.file);
}

DWORD WINAPI finisherThread(void*) {
    for (uint32_t taken = 0;; taken++) {
        WaitForSingleObject(Handed, INFINITE);
        FinishTask task = FinisherRing[taken % FinisherSlots];
        ReleaseSemaphore(Free, 1, nullptr);
        if (!task.file)
            return 0;
        finishNow(task);
    }
}

// Starts the thread for the run's first finished file; false when it cannot
// be started, and then files are finished as they come.
bool finisherRunning() {
    if (Finisher)
        return true;
    Handed = CreateSemaphoreA(nullptr, 0, FinisherSlots, nullptr);
    Free = CreateSemaphoreA(nullptr, FinisherSlots, FinisherSlots, nullptr);
    if (Handed && Free) {
        TasksHanded = 0;
        Finisher = CreateThread(nullptr, 64 * 1024, finisherThread, nullptr,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (!Finisher) {
        if (Handed)
            CloseHandle(Handed);
        if (Free)
            CloseHandle(Free);
        Handed = Free = nullptr;
    }
    return Finisher != nullptr;
}

void handOver(const FinishTask& task) {
    WaitForSingleObject(Free, INFINITE);
    FinisherRing[TasksHanded++ % FinisherSlots] = task;
    ReleaseSemaphore(Handed, 1, nullptr);
}

// Every file handed over has its time and is closed when this returns.
void waitForFinisher() {
    if (!Finisher)
        return;
    FinishTask stop = {};
    handOver(stop);
    WaitForSingleObject(Finisher, INFINITE);
    CloseHandle(Finisher);
    CloseHandle(Handed);
    CloseHandle(Free);
    Finisher = Handed = Free = nullptr;
}
}  // namespace

long platformWrite(FileHandle file, const void* buffer, uint32_t count) {
    UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(put);
}

void platformClose(FileHandle file) {
    if (file != NoFile)
        _lclose(static_cast<HFILE>(file));
}

void platformFinishFile(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    if (file == NoFile)
        return;
    FinishTask task;
    FILETIME local;
    task.file = handleOf(file);
    task.timed = DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &task.time);
    if (finisherRunning())
        handOver(task);
    else
        finishNow(task);
}

// The move needs the file closed, so a replacement is finished here, at once.
bool platformFinishReplacement(FileHandle file, uint16_t dosDate, uint16_t dosTime,
                               const char* temporary, const char* target) {
    FinishTask task;
    FILETIME local;
    task.file = handleOf(file);
    task.timed = DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &task.time);
    finishNow(task);
    if (!Utf8Paths)
        return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) != 0;
    WCHAR from[WidePathSize], to[WidePathSize];
    return widePath(temporary, from) && widePath(target, to) &&
           MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void platformRunEnded() { waitForFinisher(); }

int platformRemoveFile(const char* path) {
    WCHAR wide[WidePathSize];
    bool removed = Utf8Paths ? widePath(path, wide) && DeleteFileW(wide) : DeleteFileA(path);
    return removed ? 0 : 1;
}

// ---- file system -------------------------------------------------------------

void platformUtf8Paths(bool utf8) { Utf8Paths = utf8; }

namespace {
// A name without wildcards ("*?<>\"" all are for the file search) finds what
// the search would: its attributes are looked up directly, which spares the
// opening and closing of the folder the search does.
bool hasWildcards(const char* path) {
    for (; *path; path++)
        if (*path == '*' || *path == '?' || *path == '<' || *path == '>' || *path == '"')
            return true;
    return false;
}

// INVALID_FILE_ATTRIBUTES when the search would find nothing. A path that
// ends in a separator or names a drive root finds nothing by search. (The
// last character, not byte: a double-byte character may end in 0x5C.)
DWORD attributesOf(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; p = Utf8Paths ? p + 1 : CharNextA(p))
        last = p;
    if (!*last || *last == '\\' || *last == '/' || *last == ':')
        return INVALID_FILE_ATTRIBUTES;
    if (Utf8Paths) {
        WCHAR wide[WidePathSize];
        return widePath(path, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(path);
}
}  // namespace

bool platformFindPath(const char* path, bool* isFolder, char* longName) {
    if (!longName && !hasWildcards(path)) {
        DWORD attributes = attributesOf(path);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;
        if (isFolder)
            *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return true;
    }
    if (Utf8Paths) {
        WCHAR wide[WidePathSize];
        WIN32_FIND_DATAW found;
        HANDLE search = widePath(path, wide) ? FindFirstFileW(wide, &found) : INVALID_HANDLE_VALUE;
        if (search == INVALID_HANDLE_VALUE)
            return false;
        FindClose(search);
        if (isFolder)
            *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (longName && !WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, longName, 261,
                                             nullptr, nullptr))
            longName[0] = '\0';
        return true;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    if (isFolder)
        *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (longName)
        lstrcpynA(longName, found.cFileName, 261);
    return true;
}

int platformCreateFolder(const char* path) {
    WCHAR wide[WidePathSize];
    bool made = Utf8Paths ? widePath(path, wide) && CreateDirectoryW(wide, nullptr) : CreateDirectoryA(path, nullptr);
    return made ? 0 : 1;
}

int platformDriveType(const char* root) {
    return static_cast<int>(GetDriveTypeA(root));
}

bool platformVolumeLabel(const char* drive, char* label, size_t capacity) {
    // The label query wants a root: the drive letter, a colon and a backslash.
    char root[4] = {drive[0], ':', '\\', '\0'};
    return GetVolumeInformationA(root, label, static_cast<DWORD>(capacity), nullptr, nullptr,
                                 nullptr, nullptr, 0) != 0;
}

bool platformGetCurrentFolder(char* buffer, size_t capacity) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(capacity), buffer);
    return n != 0 && n < capacity;
}

bool platformSetCurrentFolder(const char* path) {
    return SetCurrentDirectoryA(path) != 0;
}

// ---- process -----------------------------------------------------------------

bool platformModulePath(char* buffer, size_t capacity) {
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
    return n != 0 && n < capacity;
}

uint32_t platformGetEnv(const char* name, char* buffer, uint32_t capacity) {
    return GetEnvironmentVariableA(name, buffer, capacity);
}

uint32_t platformWindowsFolder(char* buffer, uint32_t capacity) {
    return GetWindowsDirectoryA(buffer, capacity);
}

uint32_t platformVersion() { return GetVersion(); }
unsigned platformCodePage() { return GetACP(); }
const char* platformNextChar(const char* text) { return CharNextA(text); }
bool platformAnsiToUtf8(const char* text, char* out, size_t capacity) {
    WCHAR wide[WidePathSize];
    if (!capacity)
        return false;
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, WidePathSize) ||
        !WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity), nullptr, nullptr)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

void platformUtf8ToAnsi(const char* text, char* out, size_t capacity) {
    if (!capacity)
        return;
    // Each character converts alone, so that a text too long for out keeps
    // its front, and one the code page lacks becomes '?', never a look-alike.
    size_t n = 0;
    for (const char* p = text; *p;) {
        const char* next = p + 1;
        while ((*next & 0xC0) == 0x80)
            next++;
        WCHAR wide[2];
        char bytes[8];
        BOOL lacking = FALSE;
        int units = MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(next - p), wide, 2);
        int length = units ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                                 sizeof bytes, "?", &lacking)
                           : 0;
        if (!length || lacking) {
            bytes[0] = '?';
            length = 1;
        }
        if (n + static_cast<size_t>(length) >= capacity)
            break;
        for (int i = 0; i < length; i++)
            out[n++] = bytes[i];
        p = next;
    }
    out[n] = '\0';
}

void platformOemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }
void platformQuietErrors() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }
void platformExitProcess(int code) {
    waitForFinisher();
    ExitProcess(static_cast<UINT>(code));
}

// ---- memory ------------------------------------------------------------------

void* platformAlloc(size_t size) { return GlobalAlloc(GPTR, size); }
void platformFree(void* block) {
    if (block)
        GlobalFree(block);
}

// ---- interaction -------------------------------------------------------------

int platformMessageBox(const char* text, const char* caption, unsigned style, bool owned) {
    return MessageBoxA(owned ? MainWindow : nullptr, text, caption, style);
}

void platformSetCursor(CursorShape shape) {
    SetCursor(shape == CursorWait ? WaitCursor : ArrowCursor);
}

// ---- installer runs ----------------------------------------------------------

bool platformMakeUniqueFolder(const char* parent, char* out, size_t capacity) {
    int length = lstrlenA(parent);
    bool slash = length > 0 && (parent[length - 1] == '\\' || parent[length - 1] == '/');
    if (length == 0 || static_cast<size_t>(length) + 14 >= capacity)
        return false;
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 100; attempt++) {
        wsprintfA(out, slash ? "%sQSFX%08lX" : "%s\\QSFX%08lX", parent,
                  static_cast<unsigned long>(seed + attempt * 0x9E3779B1u));
        // CreateDirectory fails on a name that exists: the folder is ours.
        if (CreateDirectoryA(out, nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    out[0] = '\0';
    return false;
}

namespace {

// path holds a folder of length characters; the names inside are appended
// to it in turn, in place.
bool removeFolderTree(WCHAR* path, size_t length, size_t capacity) {
    bool whole = true;
    if (length + 3 >= capacity)
        return false;
    path[length] = L'\\';
    path[length + 1] = L'*';
    path[length + 2] = L'\0';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const WCHAR* name = found.cFileName;
            if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2])))
                continue;
            size_t n = static_cast<size_t>(lstrlenW(name));
            if (length + 1 + n + 1 >= capacity) {
                whole = false;
                continue;
            }
            CopyMemory(path + length + 1, name, (n + 1) * sizeof(WCHAR));
            DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            bool removed;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                removed = removeFolderTree(path, length + 1 + n, capacity);
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                removed = RemoveDirectoryW(path) != 0;     // a junction: only the link goes
            else
                removed = DeleteFileW(path) != 0;
            whole = whole && removed;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    path[length] = L'\0';
    return RemoveDirectoryW(path) && whole;
}

}  // namespace

bool platformRemoveTree(const char* folder) {
    const size_t capacity = 1024;
    WCHAR path[capacity];
    int n = MultiByteToWideChar(CP_ACP, 0, folder, -1, path, capacity);
    if (n <= 1)
        return false;
    size_t length = static_cast<size_t>(n - 1);
    while (length > 1 && (path[length - 1] == L'\\' || path[length - 1] == L'/'))
        path[--length] = L'\0';
    return removeFolderTree(path, length, capacity);
}

bool platformRunProgram(const char* program, const char* arguments, const char* folder, int* exitCode) {
    // The command line: the program's path in quotes, then the arguments.
    const int capacity = 4096;
    char line[capacity];
    int programLength = lstrlenA(program), argumentsLength = lstrlenA(arguments);
    if (programLength + argumentsLength + 4 >= capacity)
        return false;
    // (wsprintfA would stop at 1024 characters)
    char* at = line;
    *at++ = '"';
    lstrcpyA(at, program);
    at += programLength;
    *at++ = '"';
    if (*arguments) {
        *at++ = ' ';
        lstrcpyA(at, arguments);
        at += argumentsLength;
    }
    *at = '\0';
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    *exitCode = static_cast<int>(code);
    return true;
}
