// Fatal errors and the small confirmations shared by every subsystem.
#pragma once

#include <stddef.h>

extern const char ProductCaption[];      // "Quobix Self-Extractor"
// The caption of every box: ProductCaption, or with the publisher's own
// brand the file's name until the strings block gives the title.
extern const char* BoxCaption;
extern const char HeaderCorruptText[];
extern const char UnsupportedFolderText[];   // the folder check before a run
extern const char FolderTooLongText[];       // /AUTO with a folder over 260 characters
extern const char TempFolderText[];          // %s: where no private temporary folder could be made, why
extern const char ProgramFailedText[];       // the program that did not start, the reason
extern const char ProgramKeptText[];         // after the report: --run held back by a kept file

// Error box (OK, error icon, owned by the main window once it exists; none in
// silent mode), then unwind with result 2.
[[noreturn]] void fatalError(const char* text);
[[noreturn]] void headerCorrupt();
// The fatal error "not enough memory".
[[noreturn]] void notEnoughMemory();
// Message 36 with the executable's path and " <code>", as a fatal error.
// The number a read error shows after the file's name ("<4>"): which read
// of the archive failed.
enum ReadErrorCode {
    ReadErrorName = 1,              // an entry's name or its extra field
    ReadErrorData = 2,              // an entry's data
    ReadErrorHeaderNextDisk = 3,    // a local header, continued on the next disk
    ReadErrorHeader = 4,            // a local header
    ReadErrorCentralHeader = 6,
    ReadErrorEndRecord = 7,
    ReadErrorSignatureNextDisk = 8, // a record's signature, on the next disk
    ReadErrorSignature = 9,
    ReadErrorEncryptionHeader = 14,
};
[[noreturn]] void readError(ReadErrorCode code);
// OK/Cancel box without icon; true exactly when the user chose OK.
bool confirmOkCancel(const char* text);
// Formats a catalogue message with arguments into MessageBuffer (bounded) and
// reports it as a fatal error.
[[noreturn]] void fatalMessage(unsigned index, ...);

// The executable's path with the long form of its name: the file read errors
// name.
const size_t PathCapacity = 261;         // 260 characters and the terminator
extern char OwnPath[PathCapacity];
// Where fatal messages are composed.
const size_t MessageBufferCapacity = 500;
extern char* MessageBuffer;
// No introduction, dialog or box at all: SFX_SILENT or /SILENT.
extern bool SilentMode;
// SFX_OWN_BRAND: no text shown names this program.
extern bool OwnBrand;

// The exit code of the process. Every way out has one, in the stub and in the
// Linux front end alike:
//   0  a run extracted every entry, or -info was shown;
//   1  the user declined or cancelled: the introduction's No or Cancel, Decline
//      on the licence page, Cancel in the overwrite question, an abort, Close
//      before any run completed, or a run that kept existing files (No in the
//      overwrite question);
//   2  a fatal error or a refusal: integrity checks, an unfinished file, an
//      unsupported platform, a damaged archive, read or write errors, a wrong
//      or missing password, a folder that cannot be used.
// When one dialog sees several runs, the last one decides.
enum : int { ExitDone = 0, ExitDeclined = 1, ExitFailed = 2 };
extern int ProcessExitCode;
