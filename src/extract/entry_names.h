// The entry's name: whether it stays inside the destination, and how
// messages show it.
#pragma once

// Refuses (fatal, message 2) an entry name that would leave the destination
// or that names a device (NUL, CON, COM1, COM with a superscript 1,
// CONIN$, ... in any folder, with any extension).
void checkEntryNameSafe(const char* name);
// utf8: whether the name is UTF-8 rather than in the ANSI code page.
bool isEntryNameSafe(const char* name, bool utf8);
// Sets shownName to a path of the current entry as messages show it: in the
// ANSI code page, with '?' for the characters of a UTF-8 name it lacks.
void showPath(const char* path);
