// The platform on Windows: the ANSI Win32 calls the stub is built on.
#include "platform/platform.h"
#include "platform/win32/admins_only.h"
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

// Every close here goes through this one call of the import, rather than one
// call (and one relocation) per place.
__attribute__((noinline)) void closeHandle(HANDLE handle) { CloseHandle(handle); }

bool Utf8Paths;
const int WidePathSize = 520;

bool widePath(const char* path, WCHAR* wide) {
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, WidePathSize) != 0;
}

// A text in the run's encoding as UTF-16: UTF-8, or else the ANSI code page,
// the conversion the A functions make themselves.
UINT runCodePage() { return Utf8Paths ? CP_UTF8 : CP_ACP; }
bool runWide(const char* text, WCHAR* wide) {
    return MultiByteToWideChar(runCodePage(), 0, text, -1, wide, WidePathSize) != 0;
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
// count its slots: handed the files waiting (the thread sleeps on it while
// the ring is empty), free the slots free (the run's thread sleeps on it
// while the ring is full). A task without a file ends the thread.

namespace {
struct FinishTask {
    HANDLE file;                // null: the thread ends
    FILETIME time;
    bool timed;                 // false when the date could not be converted
};
const LONG FinisherSlots = 64;
struct Finisher {
    FinishTask ring[FinisherSlots];
    uint32_t tasksHanded;       // written by the run's thread only
    HANDLE thread, handed, free;
};
Finisher FinisherState;
// The finisher while its thread runs, else null. Reached through this
// pointer, its fields are register offsets rather than full addresses with
// a relocation each.
Finisher* Finishing;

// The task of finishing file: its time, when the DOS date converts.
FinishTask finishTask(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    FinishTask task;
    FILETIME local;
    task.file = handleOf(file);
    task.timed = DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &task.time);
    return task;
}

void finishNow(const FinishTask& task) {
    if (task.timed)
        SetFileTime(task.file, &task.time, &task.time, &task.time);
    closeHandle(task.file);
}

DWORD WINAPI finisherThread(void* started) {
    Finisher* f = static_cast<Finisher*>(started);
    for (uint32_t taken = 0;; taken++) {
        WaitForSingleObject(f->handed, INFINITE);
        FinishTask task = f->ring[taken % FinisherSlots];
        ReleaseSemaphore(f->free, 1, nullptr);
        if (!task.file)
            return 0;
        finishNow(task);
    }
}

// Starts the thread for the run's first finished file; false when it cannot
// be started, and then files are finished as they come.
bool finisherRunning() {
    if (Finishing)
        return true;
    Finisher* f = &FinisherState;
    f->handed = CreateSemaphoreA(nullptr, 0, FinisherSlots, nullptr);
    f->free = CreateSemaphoreA(nullptr, FinisherSlots, FinisherSlots, nullptr);
    f->tasksHanded = 0;
    f->thread = f->handed && f->free ? CreateThread(nullptr, 64 * 1024, finisherThread, f,
                                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                                     : nullptr;
    if (!f->thread) {
        if (f->handed)
            closeHandle(f->handed);
        if (f->free)
            closeHandle(f->free);
        return false;
    }
    Finishing = f;
    return true;
}

void handOver(const FinishTask& task) {
    Finisher* f = Finishing;
    WaitForSingleObject(f->free, INFINITE);
    f->ring[f->tasksHanded++ % FinisherSlots] = task;
    ReleaseSemaphore(f->handed, 1, nullptr);
}

// Every file handed over has its time and is closed when this returns.
void waitForFinisher() {
    Finisher* f = Finishing;
    if (!f)
        return;
    FinishTask stop = {};
    handOver(stop);
    WaitForSingleObject(f->thread, INFINITE);
    closeHandle(f->thread);
    closeHandle(f->handed);
    closeHandle(f->free);
    Finishing = nullptr;
}
}  // namespace

long platformWrite(FileHandle file, const void* buffer, uint32_t count) {
    UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(put);
}

void platformClose(FileHandle file) {
    if (file != NoFile)
        closeHandle(handleOf(file));    // an HFILE is a file handle
}

void platformFinishFile(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    if (file == NoFile)
        return;
    FinishTask task = finishTask(file, dosDate, dosTime);
    if (finisherRunning())
        handOver(task);
    else
        finishNow(task);
}

// The move needs the file closed, so a replacement is finished here, at once.
// The older file may be one this run wrote (a name met again) and handed to
// the finisher, still open there: every handed file is closed first.
bool platformFinishReplacement(FileHandle file, uint16_t dosDate, uint16_t dosTime,
                               const char* temporary, const char* target) {
    waitForFinisher();
    finishNow(finishTask(file, dosDate, dosTime));
    if (!Utf8Paths)
        return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) != 0;
    WCHAR from[WidePathSize], to[WidePathSize];
    return widePath(temporary, from) && widePath(target, to) &&
           MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void platformRunEnded() { waitForFinisher(); }

int platformRemoveFile(const char* path) {
    WCHAR wide[WidePathSize];
    bool removed = runWide(path, wide) && DeleteFileW(wide);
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
    WCHAR wide[WidePathSize];
    return runWide(path, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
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
    if (!Utf8Paths) {
        DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(capacity), buffer);
        return n != 0 && n < capacity;
    }
    WCHAR wide[WidePathSize];
    DWORD n = GetCurrentDirectoryW(WidePathSize, wide);
    return n != 0 && n < WidePathSize &&
           WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, static_cast<int>(capacity), nullptr, nullptr);
}

bool platformSetCurrentFolder(const char* path) {
    if (!Utf8Paths)
        return SetCurrentDirectoryA(path) != 0;
    WCHAR wide[WidePathSize];
    return widePath(path, wide) && SetCurrentDirectoryW(wide);
}

// ---- process -----------------------------------------------------------------

bool platformModulePath(char* buffer, size_t capacity) {
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
    return n != 0 && n < capacity;
}

uint32_t platformGetEnv(const char* name, char* buffer, uint32_t capacity) {
    // A folder in the environment, in the run's encoding (in UTF-8, the TMP
    // of a user named in letters the code page lacks).
    WCHAR wideName[16], value[WidePathSize];
    DWORD n = 0;
    if (MultiByteToWideChar(runCodePage(), 0, name, -1, wideName, 16))
        n = GetEnvironmentVariableW(wideName, value, WidePathSize);
    if (n == 0 || n >= WidePathSize)
        return n ? capacity : 0;
    int bytes = WideCharToMultiByte(runCodePage(), 0, value, -1, buffer, static_cast<int>(capacity), nullptr,
                                    nullptr);
    return bytes ? static_cast<uint32_t>(bytes - 1) : capacity;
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
//
// The calls of Windows 2000 and Vista used here are looked up when needed, so
// that the stub still starts on the systems before them (which have neither
// links nor elevation to guard against).

namespace {

void* entryOf(const char* module, const char* name) {
    HMODULE handle = GetModuleHandleA(module);   // each is loaded with the stub
    return handle ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
}
void* kernelEntry(const char* name) { return entryOf("kernel32.dll", name); }

// The folder platformMakeUniqueFolder made: its file ID, so that the removal
// deletes that folder and never one put in its place; and its parent, where
// the process goes before removing it.
BY_HANDLE_FILE_INFORMATION MadeFolder;
bool MadeFolderKnown;
WCHAR MadeParent[WidePathSize];
WCHAR MadeFolderPath[WidePathSize];

// Opens the object at path itself: a link or junction is opened as the link,
// never followed. Others may read and write meanwhile, but not rename or
// delete it, so the path keeps naming it while the handle is open.
HANDLE openItself(const WCHAR* path) {
    return CreateFileW(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                       SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The path of what handle is open on, as the file system resolves it (with
// its "\\?\" prefix); false when unknown. A handle that went through a link,
// where links cannot be opened as themselves, has the path of the target.
bool finalPath(HANDLE handle, WCHAR* out) {
    typedef DWORD(WINAPI * Final)(HANDLE, LPWSTR, DWORD, DWORD);
    Final final = reinterpret_cast<Final>(kernelEntry("GetFinalPathNameByHandleW"));
    if (!final)
        return false;
    DWORD n = final(handle, out, WidePathSize, 0);
    return n != 0 && n < WidePathSize;
}

// Marks the object of handle for deletion when the handle closes (the
// FILE_DISPOSITION_INFORMATION class of NtSetInformationFile, 13); a
// read-only file loses that attribute first (FILE_BASIC_INFORMATION, 4).
bool deleteOnClose(HANDLE handle, DWORD attributes) {
    typedef LONG(WINAPI * SetInformation)(HANDLE, void*, void*, ULONG, int);
    SetInformation set = reinterpret_cast<SetInformation>(entryOf("ntdll.dll", "NtSetInformationFile"));
    if (!set)
        return false;
    ULONG_PTR status[2];
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        struct { LARGE_INTEGER times[4]; ULONG attributes; } basic = {};
        basic.attributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        set(handle, status, &basic, sizeof basic, 4);
    }
    BOOLEAN remove = TRUE;
    return set(handle, status, &remove, sizeof remove, 13) >= 0;
}

// What was left, and why: Refused when something could not be removed
// without following a link (it stays, and so does the folder), otherwise
// busy (in use by a process that is still ending).
bool Refused;

// The names in the folder open as handle, a buffer at a time, read through
// that handle (NtQueryDirectoryFile with FILE_NAMES_INFORMATION, class 12):
// no second open of the folder by its path. Each entry: the offset of the
// next (0 for the last), an index, the name's length in bytes, the name.
struct NameEntry {
    ULONG next, index, length;
    WCHAR name[1];
};
bool readNames(HANDLE folder, void* buffer, ULONG size, bool first) {
    typedef LONG(WINAPI * QueryDirectory)(HANDLE, HANDLE, void*, void*, void*, void*, ULONG, int, BOOLEAN, void*,
                                          BOOLEAN);
    QueryDirectory query = reinterpret_cast<QueryDirectory>(entryOf("ntdll.dll", "NtQueryDirectoryFile"));
    ULONG_PTR status[2];
    return query && query(folder, nullptr, nullptr, nullptr, status, buffer, size, 12, FALSE, nullptr, first) >= 0;
}

// Empties and removes the folder open as handle, whose resolved path is
// path (length characters): each name in it is opened as itself, checked
// to be where its path says (not reached through a link), and then removed;
// a link or junction is removed as a link, a folder emptied first.
bool removeFolder(HANDLE folder, WCHAR* path, size_t length) {
    bool whole = true;
    ULONG_PTR buffer[160];              // a name of 255 characters fits
    for (bool first = true; readNames(folder, buffer, sizeof buffer, first); first = false) {
        for (const BYTE* at = reinterpret_cast<const BYTE*>(buffer);;) {
            const NameEntry* entry = reinterpret_cast<const NameEntry*>(at);
            size_t n = entry->length / sizeof(WCHAR);
            const WCHAR* name = entry->name;
            bool dots = name[0] == L'.' && (n == 1 || (n == 2 && name[1] == L'.'));
            if (!dots && length + 1 + n >= WidePathSize) {
                whole = false;
                Refused = true;
            } else if (!dots) {
                path[length] = L'\\';
                CopyMemory(path + length + 1, name, n * sizeof(WCHAR));
                path[length + 1 + n] = L'\0';
                HANDLE child = openItself(path);
                BY_HANDLE_FILE_INFORMATION info;
                WCHAR resolved[WidePathSize];
                bool itself = child != INVALID_HANDLE_VALUE && GetFileInformationByHandle(child, &info) &&
                              (!finalPath(child, resolved) || lstrcmpiW(resolved, path) == 0);
                bool removed = false;
                if (child == INVALID_HANDLE_VALUE)
                    ;                          // in use: tried again
                else if (!itself)
                    Refused = true;            // a link this system follows: left alone
                else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                         FILE_ATTRIBUTE_DIRECTORY)
                    removed = removeFolder(child, path, length + 1 + n);
                else
                    removed = deleteOnClose(child, info.dwFileAttributes);
                if (child != INVALID_HANDLE_VALUE)
                    closeHandle(child);
                whole = whole && removed;
            }
            if (!entry->next)
                break;
            at += entry->next;
        }
    }
    path[length] = L'\0';
    return whole && deleteOnClose(folder, 0);
}

}  // namespace

bool platformElevated() {
    typedef BOOL(WINAPI * OpenToken)(HANDLE, DWORD, HANDLE*);
    typedef BOOL(WINAPI * TokenInformation)(HANDLE, int, void*, DWORD, DWORD*);
    OpenToken open = reinterpret_cast<OpenToken>(entryOf("advapi32.dll", "OpenProcessToken"));
    TokenInformation query = reinterpret_cast<TokenInformation>(entryOf("advapi32.dll", "GetTokenInformation"));
    HANDLE token;
    HANDLE self = reinterpret_cast<HANDLE>(-1);     // the current process's pseudo-handle
    if (!open || !query || !open(self, TOKEN_QUERY, &token))
        return false;
    DWORD elevated = 0, size;
    if (!query(token, TokenElevation, &elevated, sizeof elevated, &size))
        elevated = 0;
    closeHandle(token);
    return elevated != 0;
}

bool platformMakeUniqueFolder(const char* parent, bool adminsOnly, char* out, size_t capacity) {
    MadeFolderKnown = false;
    WCHAR path[WidePathSize];
    if (!widePath(parent, path))
        return false;
    int length = lstrlenW(path);
    while (length > 0 && (path[length - 1] == L'\\' || path[length - 1] == L'/'))
        path[--length] = L'\0';
    if (length == 0 || length + 14 >= WidePathSize)
        return false;
    lstrcpyW(MadeParent, path);
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    if (adminsOnly)
        security.lpSecurityDescriptor = const_cast<uint8_t*>(AdminsOnlyDescriptor);
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 100; attempt++) {
        wsprintfW(path + length, L"\\QSFX%08lX", static_cast<unsigned long>(seed + attempt * 0x9E3779B1u));
        // CreateDirectory fails on a name that exists: the folder is ours.
        if (CreateDirectoryW(path, &security)) {
            HANDLE made = openItself(path);
            bool known = made != INVALID_HANDLE_VALUE && GetFileInformationByHandle(made, &MadeFolder);
            if (made != INVALID_HANDLE_VALUE)
                closeHandle(made);
            // The extraction writes under the current folder: the folder
            // stays in wide characters, whatever the code page lacks.
            MadeFolderKnown = known && SetCurrentDirectoryW(path) &&
                              WideCharToMultiByte(CP_UTF8, 0, path, -1, out, static_cast<int>(capacity), nullptr,
                                                  nullptr);
            if (!MadeFolderKnown)
                RemoveDirectoryW(path);
            lstrcpyW(MadeFolderPath, path);
            return MadeFolderKnown;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return false;
}

bool platformRemoveTree(const char*) {
    if (!MadeFolderKnown)
        return false;
    SetCurrentDirectoryW(MadeParent);
    // Files of the program may still be closing: those are waited for, a
    // while; what could only be removed through a link is not.
    for (int attempt = 0;; attempt++) {
        Refused = false;
        WCHAR path[WidePathSize];
        // The folder itself, and only while it is the one this run made.
        BY_HANDLE_FILE_INFORMATION info;
        HANDLE root = openItself(MadeFolderPath);
        bool ours = root != INVALID_HANDLE_VALUE && GetFileInformationByHandle(root, &info) &&
                    info.dwVolumeSerialNumber == MadeFolder.dwVolumeSerialNumber &&
                    info.nFileIndexHigh == MadeFolder.nFileIndexHigh &&
                    info.nFileIndexLow == MadeFolder.nFileIndexLow &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        bool removed = false;
        if (ours) {
            if (!finalPath(root, path))
                lstrcpyW(path, MadeFolderPath);
            removed = removeFolder(root, path, static_cast<size_t>(lstrlenW(path)));
        }
        if (root != INVALID_HANDLE_VALUE)
            closeHandle(root);
        if (removed || !ours || Refused || attempt == 20)
            return removed;
        Sleep(250);
    }
}

bool platformRunProgram(const char* program, const char* arguments, const char* folder, int* exitCode) {
    // The command line: the program's path in quotes, then the arguments.
    const int capacity = 4096;
    WCHAR line[capacity], wideProgram[WidePathSize], wideFolder[WidePathSize];
    if (!widePath(program, wideProgram) || !widePath(folder, wideFolder))
        return false;
    int programLength = lstrlenW(wideProgram);
    line[0] = L'"';
    lstrcpyW(line + 1, wideProgram);
    line[programLength + 1] = L'"';
    line[programLength + 2] = *arguments ? L' ' : L'\0';
    if (*arguments &&
        !MultiByteToWideChar(CP_UTF8, 0, arguments, -1, line + programLength + 3, capacity - programLength - 3))
        return false;
    // The program and whatever it starts in turn run in a job: the folder
    // stays until the last of them has ended. Where jobs are missing, or
    // this process's own job takes no other, the program alone is waited for.
    typedef HANDLE(WINAPI * CreateJob)(void*, const WCHAR*);
    typedef BOOL(WINAPI * AssignToJob)(HANDLE, HANDLE);
    typedef BOOL(WINAPI * QueryJob)(HANDLE, int, void*, DWORD, DWORD*);
    CreateJob createJob = reinterpret_cast<CreateJob>(kernelEntry("CreateJobObjectW"));
    AssignToJob assign = reinterpret_cast<AssignToJob>(kernelEntry("AssignProcessToJobObject"));
    QueryJob query = reinterpret_cast<QueryJob>(kernelEntry("QueryInformationJobObject"));
    HANDLE job = createJob && assign && query ? createJob(nullptr, nullptr) : nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // A virus scanner may still hold the program just written: a sharing
    // violation is waited out, a few seconds at most.
    BOOL started;
    for (int attempt = 0;; attempt++) {
        started = CreateProcessW(wideProgram, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, wideFolder,
                                 &startup, &process);
        if (started || GetLastError() != ERROR_SHARING_VIOLATION || attempt == 20)
            break;
        Sleep(250);
    }
    if (!started) {
        if (job)
            closeHandle(job);
        return false;
    }
    bool inJob = job && assign(job, process.hProcess);
    ResumeThread(process.hThread);
    closeHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    closeHandle(process.hProcess);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    while (inJob && query(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) &&
           accounting.ActiveProcesses > 0)
        Sleep(100);
    if (job)
        closeHandle(job);
    *exitCode = static_cast<int>(code);
    return true;
}

void platformErrorText(char* out, size_t capacity) {
    DWORD error = GetLastError();
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, out,
                        static_cast<DWORD>(capacity), nullptr))
        wsprintfA(out, "error %lu", static_cast<unsigned long>(error));
    // The system's text ends with a full stop and a line break.
    for (int n = static_cast<int>(strlen(out)); n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == '.'); n--)
        out[n - 1] = '\0';
}
