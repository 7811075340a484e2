// Controls of the Linux platform layer: what the Linux front end and the unit
// tests set up in place of a Windows machine, and the faults they inject.
#pragma once

#include <stdint.h>

// Message boxes go to this hook; without one they are printed on stderr and
// answered with the box's first button.
typedef int (*MessageBoxHook)(const char* text, const char* caption, unsigned style, bool owned);
extern MessageBoxHook PosixMessageBoxHook;

// The executable's path as GetModuleFileNameA would give it.
extern char PosixModulePath[512];
// What GetVersion, GetACP and GetWindowsDirectoryA answer ("" = fails).
extern uint32_t PosixVersion;
extern unsigned PosixCodePage;
extern char PosixWindowsFolder[512];
// Where the names reach the file system: a component of a path that is not
// UTF-8 (an entry name in the archive's 8-bit code page) is converted to
// UTF-8 from this code page first, as Windows converts an ANSI name from
// its ANSI code page. 0: every name is passed on as its bytes.
extern unsigned PosixNameCodePage;
// OEM to ANSI conversion (identity unless a test installs one).
extern void (*PosixOemToAnsiHook)(char* text, uint32_t length);
// Called by platformExitProcess before it exits, when set.
extern void (*PosixExitHook)();

// Drive letters: "A:" ... mapped to a folder; the label of the disk is the
// content of .windows-label in that folder. Removable for A: and B:.
void posixMapDrive(char letter, const char* folder);
void posixUnmapDrives();

// Fault injection. Calls are counted from 1 since the last posixResetFaults;
// 0 disables a fault.
struct PosixFaultPlan {
    unsigned failReadAt;       // that read returns -1
    unsigned shortReadAt;      // that read returns shortReadBy bytes fewer
    unsigned shortReadBy;
    unsigned failWriteAt;      // that write returns -1
    unsigned shortWriteAt;     // that write returns one byte fewer (disk full)
    unsigned failCreateFileAt;
    unsigned failCreateFolderAt;
    unsigned failAllocAt;
    unsigned failUniqueFolderAt;   // platformMakeUniqueFolder fails
    unsigned failReplacementAt;    // that platformFinishReplacement does not move the file
    unsigned killWriteAt;          // the process kills itself (SIGKILL) at that write
};
struct PosixCallCounts {
    unsigned reads, writes, createFiles, createFolders, allocs, seeks, finds, boxes, uniqueFolders;
    unsigned finishedFiles;    // platformFinishFile
    unsigned filesWaitedFor;   // finishedFiles at the last platformRunEnded
    unsigned replacements;     // platformFinishReplacement
    unsigned removedFiles;     // platformRemoveFile
};
extern PosixFaultPlan PosixFaults;
extern PosixCallCounts PosixCalls;
void posixResetFaults();

// Asked with the native path of every file and folder just before it is
// created; false refuses it (the creation fails). Tests and the fuzz target
// use it to watch where a run writes; null = everything is allowed.
extern bool (*PosixCreateObserver)(const char* nativePath, bool folder);

// What platformElevated answers (an elevated run's private folder).
extern bool PosixElevated;

// The last cursor shape set (0 wait, 1 arrow).
extern int PosixCursor;
