// New files by their host path under Wine, where a new Windows name costs a
// read of its whole folder (host_paths.cpp). Nothing here acts on Windows.
#pragma once

#include <windows.h>

// True under Wine: its kernel32 tells host paths.
bool underWine();
// Every file and folder the run makes is told here, whatever made it; path
// is in codePage.
void hostPathsNoteFile(const char* path, UINT codePage);
void hostPathsNoteFolder(const char* path, UINT codePage);
// The run has ended: what it made is no longer remembered.
void hostPathsForget();
// Makes path as a new file by its host path where that is sure to mean what
// its Windows name means. *used false: not tried, make it by its Windows
// name. *used true: the result stands (INVALID_HANDLE_VALUE with
// ERROR_FILE_EXISTS when the name is taken).
HANDLE hostPathsCreateNew(const char* path, UINT codePage, bool* used);
