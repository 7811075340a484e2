// Installer runs: the program started after a complete run, the private
// temporary folder, and silent mode.
#pragma once

#include "extract/config.h"

// Set after a run that extracted every entry when SFX_RUN_PROGRAM is set:
// the program starts once the run (and the dialog) has ended.
extern bool ProgramDue;
// The folder made for this run with SFX_TEMP_FOLDER; empty when none.
extern char TempFolder[PathCapacity];

// Whether the command tail holds /SILENT (or -SILENT, any case) as a word.
bool hasSilentSwitch(const char* commandTail);
// Whether the switch character at p starts the word SILENT.
bool isSilentSwitch(const char* p);
// After a run with this result: sets and returns ProgramDue.
bool programDueAfter(int result);
// Whether a run with this result would have started the program but kept an
// existing file (No in the overwrite question): the report then says that
// the program was not started (ProgramKeptText).
bool programKeptBack(int result);
// The run without the main dialog, for SFX_TEMP_FOLDER and silent mode:
// the folder settled (or made), the password, the run itself.
void runWithoutDialog();
// Starts the program of RunCommand in DestinationFolder and waits for it:
// ProcessExitCode becomes its exit code, or 2 (after a box naming it, unless
// silent) when it cannot be started.
void startProgram();
// Removes TempFolder and everything in it, when one was made.
void removeTempFolder();
