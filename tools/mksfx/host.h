// What mksfx needs of the operating system beyond standard C and C++, with
// one implementation for Linux (host_posix.cpp) and one for Windows
// (host_win32.cpp). Calls that fail leave errno set for the message.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// The characters that end a folder name in a path: "/", on Windows "/\".
extern const char HostSeparators[];

// The command line with every argument in UTF-8 (on Windows taken from the
// wide-character command line), and a path in UTF-8 as the file functions
// of the C runtime take it (on Windows in the ANSI code page).
void hostArguments(int& argc, char**& argv);
std::string hostNativePath(const std::string& path);

// Standard input and output carry the bytes as they are (no text mode).
void hostBinaryStdio();
bool hostIsTerminal(FILE* stream);

// The folder of the running program, ending in a separator; "" when unknown.
// argv0 is what the program was started as, for systems that cannot say.
std::string hostProgramFolder(const char* argv0);

// UTF-8 text in a Windows code page. When it fails, at and length give the
// character that is not UTF-8 or that the code page has no character for.
enum CodePageResult { CodePageDone, CodePageNotUtf8, CodePageLacks, CodePageUnknown };
CodePageResult hostToCodePage(const std::string& text, unsigned codePage, std::string& out,
                              size_t& at, size_t& length);

// Which file a path names, to tell two names of one file apart; "-" is
// standard input.
struct HostFileId {
    uint64_t volume;
    uint64_t index;
};
bool hostFileId(const std::string& path, HostFileId& id);
// What an existing path names, links not followed: "" for a regular file
// (and its id when id is given), "a symbolic link", "a FIFO", "a character
// device", "a block device", "a folder", "a socket", "not a regular file";
// nullptr when nothing is there.
const char* hostPathKind(const std::string& path, HostFileId* id);
// The size of an open file when it is a regular file.
bool hostRegularSize(FILE* file, uint64_t& size);

// Creates a new file from name, whose last six characters "XXXXXX" are
// replaced, with the permissions a new file gets, open for writing; the
// file can be removed while open. nullptr on failure.
FILE* hostCreateTemp(char* name);
// The same for a folder.
bool hostCreateTempFolder(char* name);
bool hostCreateFolder(const std::string& path);
// Removes a file, or an empty folder; safe to call while a stop is being
// handled.
void hostRemove(const char* path);
void hostRemoveFolder(const char* path);
// Puts the file from in the place of to, replacing a file there.
bool hostReplace(const char* from, const char* to);

// Stops from outside: SIGINT, SIGTERM, SIGHUP and the file-size limit
// (SIGXFSZ) on Linux, Ctrl+C, Ctrl+Break and closing the console on
// Windows. Each one calls cleanup, prints "mksfx: " with what happened and
// tail, and ends the process (by the same signal, or with 1 for the file-size
// limit). Stops the caller chose to ignore stay ignored. While held, a stop
// waits.
void hostTakeStops(void (*cleanup)(), const char* tail);
void hostHoldStops(bool hold);

// Signing with osslsigncode: nullptr when it can be run, else why not.
const char* hostSignerMissing();
// The name by which osslsigncode's -readpass reads its standard input.
extern const char HostStandardInputName[];
// Runs osslsigncode with these arguments, without a console or terminal to
// ask on, and with passphrase (when not empty) on its standard input; false
// with what it wrote to its standard error (at most a few KiB) when it
// failed.
bool hostSign(const std::vector<std::string>& arguments, const std::string& passphrase,
              std::string& errors);
