// The platform on Windows: the ANSI Win32 calls the stub is built on.
#include "platform/platform.h"
#include "platform/win32/host_paths.h"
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

UINT pathCodePage() { return Utf8Paths ? CP_UTF8 : CP_ACP; }

bool widePath(const char* path, WCHAR* wide) {
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, WidePathSize) != 0;
}
}

// ---- files -------------------------------------------------------------------

FileHandle platformOpenRead(const char* path, bool denyWrite) {
    HFILE file = _lopen(path, OF_READ | (denyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE));
    return file == HFILE_ERROR ? NoFile : static_cast<FileHandle>(file);
}

HANDLE createFileNamed(const WCHAR* name, DWORD disposition) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

namespace {
// What _lcreat does, with the disposition given and the wide name when the
// paths are UTF-8.
FileHandle createWith(const char* path, DWORD disposition) {
    HANDLE created;
    if (Utf8Paths) {
        WCHAR wide[WidePathSize];
        if (!widePath(path, wide))
            return NoFile;
        created = createFileNamed(wide, disposition);
    } else {
        created = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (created != INVALID_HANDLE_VALUE)
        hostPathsNoteFile(path, pathCodePage());
    return fileOf(created);
}

DWORD attributesOf(const char* path);
void waitForHandedWrites();
}  // namespace

FileHandle platformCreateFile(const char* path) {
    // Truncating may not overtake the writes still to be made to that name.
    waitForHandedWrites();
    if (Utf8Paths)
        return createWith(path, CREATE_ALWAYS);
    HFILE file = _lcreat(path, 0);
    if (file == HFILE_ERROR)
        return NoFile;
    hostPathsNoteFile(path, pathCodePage());
    return static_cast<FileHandle>(file);
}

FileHandle platformCreateNewFile(const char* path, bool* taken) {
    bool hostPath;
    HANDLE created = hostPathsCreateNew(path, pathCodePage(), &hostPath);
    FileHandle file = hostPath ? fileOf(created) : createWith(path, CREATE_NEW);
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
// A file's time and its close are left to a thread of their own, so that the
// next entry is decoded meanwhile: a close can take long where a scanner looks
// at each new file, and under Wine each close is a round trip to the server.
// Under Wine the writes go there as well, the first write to a new file being
// another round trip (the server hands over its descriptor). Their bytes are
// copied into pieces of a store used in turn, so the bytes in flight stay
// bounded.
//
// The thread lives while a run hands it tasks, and ends when asked to and
// the ring of tasks is empty. An empty ring is waited on: under Wine on the
// ring's count, which the run's thread wakes without a round trip (a futex);
// elsewhere by polling with Sleep (Windows has such a wait only since
// Windows 8, and an event would cost a Wine without it a round trip).
//
// A write made there that fails is told as platform.h says: the thread notes
// the place of the file it belonged to, and a finish first waits until no
// more than LateWriteFiles - 1 tasks are in flight. A failed write still in
// flight then belongs to the file being finished or to one whose finish is
// in flight too, so the failure is seen while its file is one of the last
// LateWriteFiles finished.

namespace {
struct FinisherTask {
    HANDLE file;
    FILETIME time;
    uint32_t written;           // a write of this many bytes from its piece; 0: a finish
    bool timed;                 // a finish: false when the date could not be converted
};
const uint32_t FinisherSlots = 256;
FinisherTask FinisherRing[FinisherSlots];
// Tasks handed over and tasks done, counted from the run's start: only the
// run's thread writes TasksHanded, only the finisher TasksDone.
uint32_t TasksHanded, TasksDone;
bool FinisherStop;
HANDLE Finisher;

// A write's bytes wait in the piece of its slot (slot modulo WritePieces):
// it is handed over once the task WritePieces before it is done.
const uint32_t WritePieces = 16, WritePieceSize = 65536;
uint8_t* PieceStore;            // from the run's first write handed over
// Files finished in the run, as handed over and as done; the place (from 1)
// of the file of the run's first failed write, 0 while none failed.
uint32_t FilesHanded, FilesDone, FailedFile;

typedef LONG(WINAPI* WaitOnAddressFunction)(const void*, const void*, SIZE_T, const LARGE_INTEGER*);
typedef void(WINAPI* WakeAddressFunction)(const void*);
WaitOnAddressFunction WaitOnAddressFn;
WakeAddressFunction WakeAddressFn;

void finishNow(const FinisherTask& task) {
    if (task.timed)
        SetFileTime(task.file, &task.time, &task.time, &task.time);
    CloseHandle(task.file);
}

DWORD WINAPI finisherThread(void*) {
    for (;;) {
        uint32_t done = TasksDone;
        if (done == __atomic_load_n(&TasksHanded, __ATOMIC_ACQUIRE)) {
            if (__atomic_load_n(&FinisherStop, __ATOMIC_ACQUIRE) &&
                done == __atomic_load_n(&TasksHanded, __ATOMIC_ACQUIRE))
                return 0;
            LARGE_INTEGER oneMillisecond;
            oneMillisecond.QuadPart = -10000;
            if (WaitOnAddressFn)
                WaitOnAddressFn(&TasksHanded, &done, sizeof done, &oneMillisecond);
            else
                Sleep(1);
            continue;
        }
        const FinisherTask& task = FinisherRing[done % FinisherSlots];
        if (task.written) {
            DWORD put;
            const uint8_t* piece = PieceStore + done % WritePieces * WritePieceSize;
            if ((!WriteFile(task.file, piece, task.written, &put, nullptr) || put != task.written) && !FailedFile)
                __atomic_store_n(&FailedFile, FilesDone + 1, __ATOMIC_RELEASE);
        } else {
            finishNow(task);
            FilesDone++;
        }
        __atomic_store_n(&TasksDone, done + 1, __ATOMIC_RELEASE);
    }
}

bool finisherRunning() {
    if (!Finisher) {
        if (underWine()) {
            HMODULE ntdll = GetModuleHandleA("ntdll.dll");
            WaitOnAddressFn = reinterpret_cast<WaitOnAddressFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlWaitOnAddress")));
            WakeAddressFn = reinterpret_cast<WakeAddressFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlWakeAddressSingle")));
            if (!WakeAddressFn)
                WaitOnAddressFn = nullptr;
        }
        FinisherStop = false;
        Finisher = CreateThread(nullptr, 64 * 1024, finisherThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                nullptr);
    }
    return Finisher != nullptr;
}

// Until the first `count` tasks handed over are done.
void waitForTasks(uint32_t count) {
    while (static_cast<int32_t>(__atomic_load_n(&TasksDone, __ATOMIC_ACQUIRE) - count) < 0)
        Sleep(0);
}

void handOver(const FinisherTask& task) {
    waitForTasks(TasksHanded - FinisherSlots + 1);     // a free slot
    FinisherRing[TasksHanded % FinisherSlots] = task;
    __atomic_store_n(&TasksHanded, TasksHanded + 1, __ATOMIC_RELEASE);
    if (WaitOnAddressFn)
        WakeAddressFn(&TasksHanded);
}

void waitForHandedWrites() {
    if (PieceStore)
        waitForTasks(TasksHanded);
}

// A write goes to the finisher under Wine, when it fits a piece.
bool handsWriteOver(uint32_t count) {
    if (count == 0 || count > WritePieceSize || !underWine() || !finisherRunning())
        return false;
    if (!PieceStore)
        PieceStore = static_cast<uint8_t*>(platformAlloc(WritePieces * WritePieceSize));
    return PieceStore != nullptr;
}
}  // namespace

long platformWrite(FileHandle file, const void* buffer, uint32_t count) {
    if (handsWriteOver(count)) {
        if (__atomic_load_n(&FailedFile, __ATOMIC_ACQUIRE) > FilesHanded)
            return -1;                  // an earlier write to this file failed
        waitForTasks(TasksHanded - WritePieces + 1);   // the slot's piece is free
        memcpy(PieceStore + TasksHanded % WritePieces * WritePieceSize, buffer, count);
        FinisherTask task = {handleOf(file), {}, count, false};
        handOver(task);
        return static_cast<long>(count);
    }
    waitForHandedWrites();              // in order after those handed over
    UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(put);
}

void platformClose(FileHandle file) {
    waitForHandedWrites();
    if (file != NoFile)
        _lclose(static_cast<HFILE>(file));
}

uint32_t platformFinishFile(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    if (file == NoFile)
        return 0;
    FinisherTask task;
    FILETIME local;
    task.file = handleOf(file);
    task.written = 0;
    task.timed = DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &task.time);
    if (PieceStore)
        waitForTasks(TasksHanded - LateWriteFiles + 1);
    uint32_t failed = __atomic_load_n(&FailedFile, __ATOMIC_ACQUIRE);
    FilesHanded++;
    if (finisherRunning())
        handOver(task);
    else
        finishNow(task);                // no thread: finished here, as it comes
    return failed;
}

uint32_t platformWritesMade() {
    waitForHandedWrites();
    return __atomic_load_n(&FailedFile, __ATOMIC_ACQUIRE);
}

// Every task handed over is done when this returns; the next run counts
// its own.
static void waitForFinisher() {
    if (!Finisher)
        return;
    __atomic_store_n(&FinisherStop, true, __ATOMIC_RELEASE);
    WaitForSingleObject(Finisher, INFINITE);
    CloseHandle(Finisher);
    Finisher = nullptr;
    platformFree(PieceStore);
    PieceStore = nullptr;
    TasksHanded = TasksDone = FilesHanded = FilesDone = FailedFile = 0;
}

void platformRunEnded() {
    waitForFinisher();
    hostPathsForget();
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
    if (!made)
        return 1;
    hostPathsNoteFolder(path, pathCodePage());
    return 0;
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
