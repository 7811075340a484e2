// Turning one entry into a file or folder, and the path helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

bool composeTargetPath();
bool createFolders();
// Forgets the folders and drive createFolders found or created; every run
// starts with this.
void forgetKnownFolders();
bool confirmOverwrite();
void extractEntry();
void createOutputFile();
void setEntryFileTime();
// Refuses (fatal, message 2) an entry name that would leave the destination.
void checkEntryNameSafe(const char* name);
bool isEntryNameSafe(const char* name);

int findPath(const char* path, uint32_t* attributes);   // 0 found, 1 not
bool isDriveValid(const char* path);
int createFolder(const char* path);
char* getCurrentFolder(char* buffer, size_t capacity);
void appendSlash(char* path, size_t capacity);
void stripSlash(char* path);
const char* namePart(const char* path);

// The clamped DOS date and time an entry's file gets.
void clampDosDateTime(uint16_t& date, uint16_t& time);
