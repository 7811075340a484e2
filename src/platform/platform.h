// The seam between the self-extractor and the operating system.
//
// startup/, messages/, extract/ and codecs/ never include <windows.h>: every
// service they need of the platform is one of these functions. win32/ builds
// them on the Win32 calls the stub uses; posix/ builds them on POSIX for the
// Linux front end and the unit tests, with fault injection (posix_faults.h).
//
// Results follow what the callers test: byte counts or -1, 0 for success and
// 1 for failure, a handle or NoFile.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- files -----------------------------------------------------------------

// NoFile is zero, so that state which starts zero-filled holds no file.
typedef intptr_t FileHandle;
const FileHandle NoFile = 0;

// Opens for reading; denyWrite forbids writing by others (OF_SHARE_DENY_WRITE),
// otherwise nothing is denied (OF_SHARE_DENY_NONE). NoFile on failure.
FileHandle platformOpenRead(const char* path, bool denyWrite);
// Creates a file with normal attributes for writing, only where nothing has
// the name yet: a link of that name is never followed. NoFile on failure,
// with *taken telling whether something (a file, a folder, a link) has it.
FileHandle platformCreateNewFile(const char* path, bool* taken);
// Count of bytes read or written, or -1.
long platformRead(FileHandle file, void* buffer, uint32_t count);
long platformWrite(FileHandle file, const void* buffer, uint32_t count);
// Moves the position; returns the new position from the start, or -1. Both
// are full-width on every build, so no position can pass for the error.
enum SeekOrigin { SeekStart = 0, SeekCurrent = 1, SeekEnd = 2 };
int64_t platformSeek(FileHandle file, int64_t offset, SeekOrigin origin);
void platformClose(FileHandle file);
// Finishes an extracted file: gives it the DOS date and time (read as local
// time) as its creation, access and write time, and closes it; whether those
// succeeded is not reported. Windows does both on a thread of their own while
// the next entry is decoded.
void platformFinishFile(FileHandle file, uint16_t dosDate, uint16_t dosTime);
// Finishes a file written under a temporary name in target's folder: gives
// it the time, closes it, and then moves it to target, replacing what is
// there (a link at target is replaced, never followed). All of it is done
// when this returns; false when the move failed, and the file then still
// has its temporary name.
bool platformFinishReplacement(FileHandle file, uint16_t dosDate, uint16_t dosTime,
                               const char* temporary, const char* target);
// Every run ends here, however it ended: when this returns, each file handed
// to platformFinishFile has its time and is closed.
void platformRunEnded();
// Removes a file (a link itself, not what it names). 0 when it is gone.
int platformRemoveFile(const char* path);

// ---- file system -----------------------------------------------------------

// While set, the paths given to the file calls above and below are UTF-8
// (an entry with a Unicode name) and reach the file system whole, whatever
// the ANSI code page: on Windows through the wide-character calls.
// Otherwise they are in the ANSI code page.
void platformUtf8Paths(bool utf8);

// File search: true when something matches (wildcards allowed, first match
// counts). *isFolder, when given, tells whether that match is a folder.
// longName, when given (at least 261 bytes), receives the match's own name.
bool platformFindPath(const char* path, bool* isFolder, char* longName);
// 0 when the folder was created, 1 when not.
int platformCreateFolder(const char* path);
// Drive type of a root such as "C:\": 0 unknown, 1 no root dir, 2 removable,
// 3 fixed, 4 remote, 5 cd-rom, 6 ram disk.
int platformDriveType(const char* root);
// Volume label of a drive given as "A:"; false when it cannot be read.
bool platformVolumeLabel(const char* drive, char* label, size_t capacity);
// Current folder into buffer (zero-terminated, bounded); false on failure.
bool platformGetCurrentFolder(char* buffer, size_t capacity);
bool platformSetCurrentFolder(const char* path);

// ---- process ---------------------------------------------------------------

// The executable's full path (GetModuleFileNameA); false on failure.
bool platformModulePath(char* buffer, size_t capacity);
// GetEnvironmentVariableA semantics: the length copied, 0 when unset or empty,
// or the size needed (> capacity - 1) when the value does not fit.
uint32_t platformGetEnv(const char* name, char* buffer, uint32_t capacity);
// GetWindowsDirectoryA semantics: length, 0 on failure.
uint32_t platformWindowsFolder(char* buffer, uint32_t capacity);
// The packed version word of GetVersion.
uint32_t platformVersion();
// The ANSI code page, and the step to the next character of a string in it.
unsigned platformCodePage();
const char* platformNextChar(const char* text);
// ANSI code page to UTF-8 and back, bounded and always terminated. To UTF-8:
// false when the result does not fit. From UTF-8: characters the code page
// lacks become '?'; what does not fit is cut off.
bool platformAnsiToUtf8(const char* text, char* out, size_t capacity);
void platformUtf8ToAnsi(const char* text, char* out, size_t capacity);
// OEM to ANSI code page conversion in place (OemToCharBuffA).
void platformOemToAnsi(char* text, uint32_t length);
// No platform dialogs for missing disks or unopenable files (SEM_FAILCRITICALERRORS).
void platformQuietErrors();
// Ends the process with this exit code.
[[noreturn]] void platformExitProcess(int code);

// ---- installer runs --------------------------------------------------------
//
// The paths here are UTF-8: they reach the file system whole, whatever the
// ANSI code page lacks.

// Whether this process runs with an administrator's full (elevated) token.
bool platformElevated();
// Creates a new folder with a name of its own under parent (never one that
// already exists), makes it the current folder and puts its path into out;
// false when none can be made (platformErrorText then says why). adminsOnly:
// the folder's access list grants SYSTEM and Administrators alone, and
// nothing is inherited from parent.
bool platformMakeUniqueFolder(const char* parent, bool adminsOnly, char* out, size_t capacity);
// Removes the folder that platformMakeUniqueFolder made, and everything in
// it, leaving it first when it is the current folder. Only while it is still
// that folder (the same file ID, not a link put in its place); links inside
// are removed themselves or left, never followed. Waits a while for files
// still in use. False when something stayed.
bool platformRemoveTree(const char* folder);
// Starts program (a full path) with arguments (a command-line tail, possibly
// empty) in folder, never through a shell, and waits for it to end, and for
// every process it started in turn. False when it cannot be started;
// otherwise *exitCode is the program's own exit code.
bool platformRunProgram(const char* program, const char* arguments, const char* folder, int* exitCode);
// Why the last call of the platform failed, as the system words it.
void platformErrorText(char* out, size_t capacity);

// ---- memory ----------------------------------------------------------------

// Zero-filled block, or null.
void* platformAlloc(size_t size);
void platformFree(void* block);

// ---- interaction -----------------------------------------------------------

// Message box styles and answers, with their Win32 values.
enum : unsigned {
    BoxOk = 0x0, BoxOkCancel = 0x1, BoxAbortRetryIgnore = 0x2,
    BoxYesNoCancel = 0x3, BoxYesNo = 0x4,
    BoxIconError = 0x10, BoxIconQuestion = 0x20,
    BoxDefaultButton2 = 0x100, BoxTaskModal = 0x2000,
};
enum { AnswerOk = 1, AnswerCancel = 2, AnswerAbort = 3, AnswerRetry = 4,
       AnswerIgnore = 5, AnswerYes = 6, AnswerNo = 7 };
// Shows a modal box owned by the main window when it exists (ownerless when
// owned is false or no main window exists yet); returns the answer.
int platformMessageBox(const char* text, const char* caption, unsigned style, bool owned);

enum CursorShape { CursorWait, CursorArrow };
void platformSetCursor(CursorShape shape);
