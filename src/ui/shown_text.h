// Texts the dialog composes, kept free of windows so the host tests reach
// them: the current file's line fitted to a width, and the archiver's
// command line.
#pragma once

#include <stddef.h>

// Width of length bytes of text in pixels, as the caller's font draws them.
typedef int (*MeasureText)(const char* text, int length, void* context);

// "Unzipping NAME" on one line no wider than width. A line too wide gives
// up the start of the name for "...", so that its end (the extension, the
// distinguishing part) stays readable; never a character split in two.
void fitFileText(const char* name, int width, MeasureText measure, void* context,
                 char* text, size_t capacity);

// The command that hands filePath to the archiver, from its registered open
// command: the registered program (in double quotes when it is quoted there,
// otherwise up to its first blank), a blank and filePath in double quotes.
// The arguments of the registered command are left out. False when the
// registered value names no program or the command does not fit capacity.
bool composeArchiverCommand(const char* registered, const char* filePath, char* command,
                            size_t capacity);
