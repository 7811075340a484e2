// Choosing the destination folder: the proposed temporary folder and the
// test for folder names that the path handling cannot cope with.
#pragma once

#include <stddef.h>

bool HasUnsupportedChars(const char* path);
// Fills output (at least 261 bytes) and returns true, or returns false and
// leaves output untouched.
bool DefaultTempFolder(char* output);
