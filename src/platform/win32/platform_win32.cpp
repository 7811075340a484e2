// The platform on Windows: the ANSI Win32 calls the stub is built on.
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

HINSTANCE AppInstance;
HWND MainWindow;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;

namespace {
HANDLE handleOf(FileHandle file) { return LongToHandle(static_cast<LONG>(file)); }
}

// ---- files -------------------------------------------------------------------

FileHandle platformOpenRead(const char* path, bool denyWrite) {
    HFILE file = _lopen(path, OF_READ | (denyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE));
    return file == HFILE_ERROR ? NoFile : static_cast<FileHandle>(file);
}

FileHandle platformCreateFile(const char* path) {
    HFILE file = _lcreat(path, 0);
    return file == HFILE_ERROR ? NoFile : static_cast<FileHandle>(file);
}

long platformRead(FileHandle file, void* buffer, uint32_t count) {
    UINT got = _lread(static_cast<HFILE>(file), buffer, count);
    return got == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(got);
}

long platformWrite(FileHandle file, const void* buffer, uint32_t count) {
    UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
    return put == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long>(put);
}

long platformSeek(FileHandle file, long offset, SeekOrigin origin) {
    int from = origin == SeekStart ? FILE_BEGIN : origin == SeekCurrent ? FILE_CURRENT : FILE_END;
    return _llseek(static_cast<HFILE>(file), offset, from);
}

void platformClose(FileHandle file) {
    if (file != NoFile)
        _lclose(static_cast<HFILE>(file));
}

void platformSetFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    FILETIME local, utc;
    DosDateTimeToFileTime(dosDate, dosTime, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime(handleOf(file), &utc, &utc, &utc);
}

// ---- file system -------------------------------------------------------------

bool platformFindPath(const char* path, bool* isFolder, char* longName) {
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
    return CreateDirectoryA(path, nullptr) ? 0 : 1;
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
void platformOemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }
void platformQuietErrors() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }
void platformExitProcess() { ExitProcess(0); }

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
