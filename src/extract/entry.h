// Turning one entry into a file or folder, and the path helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

bool composeTargetPath();
bool createFolders();
// Forgets the folders and drive createFolders found or created; every run
// starts with this.
void forgetKnownFolders();
// True when the entry is to be extracted: its name is free, or the user (or
// the overwrite option) lets the file there be replaced. May already create
// the entry's file (ExtractRun.outputFile); createOutputFile then keeps it.
bool confirmOverwrite();
void extractEntry();
void createOutputFile();
// Gives the entry's file its (clamped) time and closes it.
void finishEntryFile();
// Counts count bytes of the current entry's output before they are written;
// output beyond the entry's declared size is damage (fatal, message 39).
void countEntryOutput(uint32_t count);
// Refuses (fatal, message 2) an entry name that would leave the destination
// or that names a device (NUL, CON, COM1, ... in any folder).
void checkEntryNameSafe(const char* name);
bool isEntryNameSafe(const char* name);
// Sets shownName to a path of the current entry as messages show it: in the
// ANSI code page, with '?' for the characters of a UTF-8 name it lacks.
void showPath(const char* path);

int findPath(const char* path, uint32_t* attributes);   // 0 found, 1 not
bool isDriveValid(const char* path);
int createFolder(const char* path);
char* getCurrentFolder(char* buffer, size_t capacity);
void appendSlash(char* path, size_t capacity);
void stripSlash(char* path);
const char* namePart(const char* path);

// The clamped DOS date and time an entry's file gets: every field in its
// range, and the day no later than the month's last.
void clampDosDateTime(uint16_t& date, uint16_t& time);
