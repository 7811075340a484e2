// mksfx on Windows: Win32 calls in place of the POSIX ones, the system's own
// code page tables, and Ctrl+C handled by a console control handler.
#include "host.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <vector>

// Both '/' and '\' separate the parts of a path on Windows, so any code splitting a path must
// accept either one.
const char HostSeparators[] = "/\\";

// errno for the message of a Win32 call that failed.
static void setErrno() {
    // Maps the thread's last Win32 error onto the nearest errno so that callers can report it with
    // strerror as on POSIX, and any code not listed becomes EIO. It must run straight after the
    // failing call, before another Win32 call replaces GetLastError. For example,
    // ERROR_SHARING_VIOLATION reads as EACCES.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_INVALID_NAME:
        errno = EINVAL;
        break;
    default:
        errno = EIO;
    }
}

// Rebuilds argc and argv as UTF-8 from the UTF-16 command line. The strings live in function
// statics so argv stays valid after return. If CommandLineToArgvW fails, argc and argv are left as
// the caller passed them.
void hostArguments(int& argc, char**& argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return;
    for (int i = 0; i < count; i++) {
        // With length -1 the sizing call counts the terminating NUL. On failure n is 0, the string
        // is one NUL byte, and the argument ends up empty.
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], n, nullptr, nullptr);
        // Drops the terminating NUL that the conversion wrote, so size() is the text's length.
        text.resize(strlen(text.c_str()));
        texts.push_back(text);
    }
    LocalFree(wide);
    // Pointers are taken only once texts has stopped growing: a reallocating push_back moves the
    // strings, and short strings keep their bytes inside the string object.
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    // argv[argc] is null, as main's argv is.
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

// Converts a UTF-8 path to the ANSI code page for the A-suffixed calls. MB_ERR_INVALID_CHARS in
// the sizing call makes malformed UTF-8 come back unchanged, and a failed ANSI sizing does the
// same.
std::string hostNativePath(const std::string& path) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return path;
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (m <= 0)
        return path;
    std::string native(size_t(m), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, &native[0], m, nullptr, nullptr);
    native.resize(strlen(native.c_str()));
    return native;
}

// Binary mode keeps the C runtime from translating CRLF or stopping at Ctrl+Z, so bytes piped
// through stdin and stdout pass unchanged.
void hostBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool hostIsTerminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

// The argument is ignored; the folder comes from the running executable's own path and keeps its
// trailing separator.
std::string hostProgramFolder(const char*) {
    char self[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // A full buffer means the path was cut short, so the function gives up with an empty string. A
    // path with no separator also yields an empty string, since npos + 1 is 0.
    if (n == 0 || n >= sizeof self)
        return "";
    std::string path(self, n);
    return path.substr(0, path.find_last_of("/\\") + 1);
}

// One character of UTF-8 at text[at]: its code point and length, or false
// when the bytes there are not a well-formed character.
static bool decodeUtf8(const std::string& text, size_t at, uint32_t& c, size_t& length) {
    // The caller must pass at < text.size(). For example, C3 A9 gives c = 3, then 3 << 6 | 0x29 =
    // 0xE9, which is at least 0x80 and so valid. The lowest check rejects overlong forms such as
    // E0 80 80, which decode to 0.
    uint8_t lead = uint8_t(text[at]);
    uint32_t lowest;
    if (lead < 0x80) {
        c = lead;
        length = 1;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        c = lead & 0x1F, length = 2, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        c = lead & 0x0F, length = 3, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        c = lead & 0x07, length = 4, lowest = 0x10000;
    } else {
        return false;
    }
    if (at + length > text.size())
        return false;
    for (size_t k = 1; k < length; k++) {
        if ((uint8_t(text[at + k]) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (uint8_t(text[at + k]) & 0x3F);
    }
    return c >= lowest && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Converts one character at a time so that, on failure, at and length locate the offending
// character in text. An uninstalled code page returns before out is touched.
CodePageResult hostToCodePage(const std::string& text, unsigned codePage, std::string& out,
                              size_t& at, size_t& length) {
    if (!IsValidCodePage(codePage))
        return CodePageUnknown;
    out.clear();
    for (at = 0; at < text.size(); at += length) {
        uint32_t c = 0;
        if (!decodeUtf8(text, at, c, length)) {
            // Extends length over the continuation bytes that follow, so a malformed sequence is
            // reported as one span.
            length = 1;
            while (at + length < text.size() && (uint8_t(text[at + length]) & 0xC0) == 0x80)
                length++;
            return CodePageNotUtf8;
        }
        wchar_t wide[2];
        int units = 1;
        // Splits the code point into a surrogate pair. For U+1F600, c - 0x10000 = 0xF600; 0xF600
        // >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (c >= 0x10000) {
            wide[0] = wchar_t(0xD800 + ((c - 0x10000) >> 10));
            wide[1] = wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            units = 2;
        } else {
            wide[0] = wchar_t(c);
        }
        char bytes[8];
        BOOL lacking = FALSE;
        // WC_NO_BEST_FIT_CHARS makes a character without an exact form set lacking instead of
        // being swapped for a lookalike.
        int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                    sizeof bytes, nullptr, &lacking);
        if (n <= 0 || lacking)
            return CodePageLacks;
        out.append(bytes, size_t(n));
    }
    return CodePageDone;
}

// ---- files ------------------------------------------------------------------

static bool idOf(HANDLE h, HostFileId& id) {
    // The volume serial and 64-bit file index name a file whatever path reached it, so two names
    // of one file compare equal.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

// Access 0 asks only for metadata, and full sharing lets files open elsewhere be queried.
// FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
static HANDLE openForQuery(const std::string& path, DWORD flags) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

bool hostFileId(const std::string& path, HostFileId& id) {
    // "-" stands for standard input, whose id comes from its handle.
    if (path == "-")
        return idOf(GetStdHandle(STD_INPUT_HANDLE), id);
    HANDLE h = openForQuery(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool known = idOf(h, id);
    CloseHandle(h);
    return known;
}

// Returns null when the path does not exist, "" for a file on disk (filling id), or a phrase
// naming what else it is. Any reparse point is reported as a symbolic link.
const char* hostPathKind(const std::string& path, HostFileId* id) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return "a symbolic link";
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return "a folder";
    }
    // Devices (NUL, CON, COM1) and pipes show by the type of an open handle.
    HANDLE h = openForQuery(path, FILE_FLAG_OPEN_REPARSE_POINT);
    // The attributes were readable but no handle opened, so the path exists while its kind stays
    // unknown.
    if (h == INVALID_HANDLE_VALUE)
        return attributes == INVALID_FILE_ATTRIBUTES ? nullptr : "not a regular file";
    DWORD type = GetFileType(h);
    // The id is filled only for disk files, and a failed idOf leaves it as it was.
    if (type == FILE_TYPE_DISK && id)
        idOf(h, *id);
    CloseHandle(h);
    return type == FILE_TYPE_DISK   ? ""
           : type == FILE_TYPE_CHAR ? "a character device"
           : type == FILE_TYPE_PIPE ? "a FIFO"
                                    : "not a regular file";
}

// Returns false for pipes, consoles or an unreadable size, so callers can fall back to reading
// until the end.
bool hostRegularSize(FILE* file, uint64_t& size) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER length;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &length))
        return false;
    size = uint64_t(length.QuadPart);
    return true;
}

// Fills the trailing "XXXXXX" of name with a new choice of letters and digits.
static void fillName(char* name, unsigned attempt) {
    static const char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    size_t length = strlen(name);
    // Time, process id and attempt are mixed so that retries and concurrent runs start apart. The
    // bits from 16 up are used because the low bits of this linear congruential step cycle
    // quickly.
    uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() << 12) ^ (attempt * 0x9E3779B9u);
    // A name shorter than six characters is overwritten whole.
    for (size_t i = length >= 6 ? length - 6 : 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        name[i] = Digits[(seed >> 16) % 36];
    }
}

FILE* hostCreateTemp(char* name) {
    // CREATE_NEW fails on an existing name, so each of up to 100 attempts either gets a new file
    // or moves to a fresh name. Any other error stops at once with errno set.
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        fillName(name, attempt);
        // Shared for deletion, so that a stop can remove it while it is open.
        HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            setErrno();
            return nullptr;
        }
        // After a successful _open_osfhandle the descriptor owns the handle and closing it closes
        // both. That is why the cleanup below closes whichever exists, then deletes the empty
        // file.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
        FILE* f = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (!f) {
            if (fd >= 0)
                _close(fd);
            else
                CloseHandle(h);
            DeleteFileA(name);
        }
        return f;
    }
    // All 100 names were taken.
    errno = EEXIST;
    return nullptr;
}

// Follows hostCreateTemp's retry scheme for a folder.
bool hostCreateTempFolder(char* name) {
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        fillName(name, attempt);
        if (CreateDirectoryA(name, nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            setErrno();
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool hostCreateFolder(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    setErrno();
    return false;
}

// The result is dropped, so a missing file is not reported.
void hostRemove(const char* path) {
    DeleteFileA(path);
}

void hostRemoveFolder(const char* path) {
    RemoveDirectoryA(path);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when to exists; with it, this acts like POSIX
// rename.
bool hostReplace(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
        return true;
    setErrno();
    return false;
}

// ---- Ctrl+C -----------------------------------------------------------------

static void (*Cleanup)();
static const char* StoppedTail;
// Held by the main thread during a hold, so that onStop waits for the hold to end.
static SRWLOCK HoldLock = SRWLOCK_INIT;

// Writes straight to the handle, bypassing the C runtime's buffered stderr.
static void say(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(strlen(text)), &written, nullptr);
}

// Runs on a thread of its own; a stop that comes while the temporary file is
// being created or renamed waits for the hold to end.
static BOOL WINAPI onStop(DWORD event) {
    // The lock is never released, because ExitProcess follows. From here on, a main-thread
    // hostHoldStops(true) blocks until the process exits.
    AcquireSRWLockExclusive(&HoldLock);
    Cleanup();
    say("mksfx: ");
    say(event == CTRL_C_EVENT       ? "interrupted (Ctrl+C)"
        : event == CTRL_BREAK_EVENT ? "interrupted (Ctrl+Break)"
                                    : "stopped: the console is closing");
    say(StoppedTail);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The cleanup function and the tail are stored before the handler is installed, so onStop never
// reads them unset.
void hostTakeStops(void (*cleanup)(), const char* tail) {
    Cleanup = cleanup;
    StoppedTail = tail;
    SetConsoleCtrlHandler(onStop, TRUE);
}

// A hold(true) must be paired with a hold(false) on the same thread; SRW locks are not recursive,
// so nesting two holds would deadlock.
void hostHoldStops(bool hold) {
    if (hold)
        AcquireSRWLockExclusive(&HoldLock);
    else
        ReleaseSRWLockExclusive(&HoldLock);
}

// ---- signing ----------------------------------------------------------------

static bool findSigner(char* path, DWORD capacity) {
    // SearchPathA appends .exe and searches the system's search order. A result of at least
    // capacity means the buffer was too small.
    DWORD n = SearchPathA(nullptr, "osslsigncode", ".exe", capacity, path, nullptr);
    return n > 0 && n < capacity;
}

const char* hostSignerMissing() {
    char path[MAX_PATH];
    return findSigner(path, sizeof path) ? nullptr : "osslsigncode.exe was not found on the PATH";
}

// One argument of a command line as the C runtime of the child splits it.
static void appendArgument(std::string& line, const std::string& argument) {
    line += " \"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

// Matches the "-" that hostFileId treats as standard input.
const char HostStandardInputName[] = "-";

// Runs osslsigncode with the arguments and waits for it, returning true on exit code 0. The
// child's output goes to a temporary file deleted on close, and up to 4096 bytes of it come back
// in errors.
bool hostSign(const std::vector<std::string>& arguments, const std::string& passphrase,
              std::string& errors) {
    char program[MAX_PATH], folder[MAX_PATH], errorsName[MAX_PATH];
    // With 0 as the unique value, GetTempFileNameA creates an empty file under a fresh name;
    // CREATE_ALWAYS then reopens it.
    if (!findSigner(program, sizeof program) || !GetTempPathA(sizeof folder, folder) ||
        !GetTempFileNameA(folder, "mks", 0, errorsName)) {
        errors = "cannot start osslsigncode";
        return false;
    }
    // bInheritHandle TRUE, together with CreateProcessA's inherit flag, hands these handles to the
    // child.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE errorFile = CreateFileA(errorsName, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // The passphrase waits in a pipe whose reading end the child inherits.
    HANDLE input = INVALID_HANDLE_VALUE, feed = INVALID_HANDLE_VALUE;
    bool fed = true;
    if (!passphrase.empty()) {
        DWORD put = 0;
        // The writing end is made non-inheritable and closed after the write, so the child reads
        // the passphrase and then end of file.
        fed = CreatePipe(&input, &feed, &inherit, 4096) &&
              SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0) &&
              WriteFile(feed, passphrase.data(), DWORD(passphrase.size()), &put, nullptr) &&
              put == passphrase.size();
        if (feed != INVALID_HANDLE_VALUE && feed != nullptr)
            CloseHandle(feed);
    }
    std::string line = "\"" + std::string(program) + "\"";
    for (const std::string& argument : arguments)
        appendArgument(line, argument);
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    // With no passphrase, the child's standard input is INVALID_HANDLE_VALUE.
    start.hStdInput = input;
    start.hStdOutput = errorFile;
    start.hStdError = errorFile;
    PROCESS_INFORMATION process = {};
    // Starting at 1 makes any failure to start count as a failed signing.
    DWORD code = 1;
    if (fed && errorFile != INVALID_HANDLE_VALUE &&
        CreateProcessA(program, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &start, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (input != INVALID_HANDLE_VALUE && input != nullptr)
        CloseHandle(input);
    if (code == 0) {
        CloseHandle(errorFile);
        return true;
    }
    char text[4096];
    DWORD got = 0;
    if (errorFile != INVALID_HANDLE_VALUE) {
        // The child advanced the file position it shares with this handle, so reading starts over
        // from the beginning.
        SetFilePointer(errorFile, 0, nullptr, FILE_BEGIN);
        ReadFile(errorFile, text, sizeof text, &got, nullptr);
        CloseHandle(errorFile);
    }
    // errors stays empty when the child wrote nothing or the file never opened. The passphrase
    // message applies only when nothing was written and the pipe step failed.
    errors.assign(text, got);
    if (errors.empty() && !fed)
        errors = "cannot pass the passphrase";
    return false;
}
