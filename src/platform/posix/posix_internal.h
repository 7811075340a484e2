// What the files of the Linux platform share among themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// A Windows-style path in the native form: a mapped drive letter becomes its
// folder, backslashes become slashes.
void nativePath(const char* path, char* out, size_t capacity);
bool hasDriveLetter(const char* path);
bool driveMapped(const char* path);
// Opens for reading whatever the case of the name, as Windows finds files.
int openAnyCase(char* native);
// The descriptor of a handle: handles are descriptors plus one, so that
// NoFile (zero) is none of them.
inline int descriptorOf(FileHandle file) { return static_cast<int>(file - 1); }
// Gives the file the DOS date and time, read as local time; a date that is
// no day leaves its times as they are.
void setDosFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime);
