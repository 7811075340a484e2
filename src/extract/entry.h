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
// Gives the entry's file its (clamped) time and closes it.
void finishEntryFile();
// The clamped DOS date and time an entry's file gets: every field in its
// range, and the day no later than the month's last.
void clampDosDateTime(uint16_t& date, uint16_t& time);
