// Fatal errors and the small confirmations shared by every subsystem.
#pragma once

#include <stddef.h>

extern const char BoxCaption[];          // "Quobix Self-Extractor"
extern const char HeaderCorruptText[];
extern const char UnsupportedFolderText[];   // the folder check before a run
extern const char FolderTooLongText[];       // /AUTO with a folder over 260 characters
extern const char TempFolderText[];          // no private temporary folder could be made
extern const char ProgramFailedText[];       // %s: the program that did not start

// Error box (OK, error icon, owned by the main window once it exists; none in
// silent mode), then unwind with result 2.
[[noreturn]] void fatalError(const char* text);
[[noreturn]] void headerCorrupt();
// Message 36 with the executable's path and " <code>", as a fatal error.
[[noreturn]] void readError(int code);
// OK/Cancel box without icon; true exactly when the user chose OK.
bool confirmOkCancel(const char* text);
// Formats a catalogue message with arguments into MessageBuffer (bounded) and
// reports it as a fatal error.
[[noreturn]] void fatalMessage(unsigned index, ...);
