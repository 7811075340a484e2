// Path helpers shared by the run, the dialog and start-up.
#pragma once

#include <stddef.h>
#include <stdint.h>

int findPath(const char* path, uint32_t* attributes);   // 0 found, 1 not
bool isDriveValid(const char* path);
int createFolder(const char* path);
char* getCurrentFolder(char* buffer, size_t capacity);
void appendSlash(char* path, size_t capacity);
void stripSlash(char* path);
const char* namePart(const char* path);
bool isSlash(char c);
size_t textLength(const char* s);
