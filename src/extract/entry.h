// One file entry becomes a file: its creation, its data, its date.
#pragma once

#include <stdint.h>

// True when the entry is to be extracted: its name is free, or the user (or
// the overwrite option) lets the file there be replaced. A free name is
// taken at once: the entry's file is created here (ExtractRun.outputFile),
// and createOutputFile then keeps it.
bool createFileOrAskOverwrite();
void createOutputFile();
void extractEntry();
// Gives the entry's checked file its (clamped) time and closes it; a file
// written beside an existing one then replaces it.
void finishEntryFile();
// A run that ends inside an entry: the entry's file is closed and removed,
// so that nothing unfinished stays under the entry's name (a file it was to
// replace is left as it was).
void abandonEntryFile();
// The clamped DOS date and time an entry's file gets: every field in its
// range, and the day no later than the month's last.
void clampDosDateTime(uint16_t& date, uint16_t& time);
