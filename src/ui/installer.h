// Installer runs: the program started after a complete run, the private
// temporary folder, and silent mode.
#pragma once

#include "extract/config.h"

// Set after a run that extracted every entry when SFX_RUN_PROGRAM is set:
// the program starts once the run (and the dialog) has ended.
extern bool ProgramDue;
// The folder made for this run with SFX_TEMP_FOLDER; empty when none.
extern char TempFolder[PathCapacity];

// Whether p starts the switch word /WORD or -WORD, in any case, ended by a
// blank, a double quote or the end.
bool isSwitchWord(const char* p, const char* word);
// /SILENT, /S or /VERYSILENT.
bool isSilentSwitch(const char* p);
// /? or /HELP.
bool isHelpSwitch(const char* p);
// For /D= or /DIR= (any case, also with -) at p: where the folder begins,
// right after the '='; null for anything else.
const char* folderSwitch(const char* p);
// Whether the command tail holds a word, at its start or after a blank or a
// double quote, for which isSwitch is true.
bool hasSwitch(const char* commandTail, bool (*isSwitch)(const char*));
// Whether the command line sfxMain reads is in the code page (where the
// system has no Unicode one), else UTF-8.
extern bool CommandLineAnsi;
// A folder from the command line holding letters the code page lacks, in
// UTF-8; empty when none. DestinationFolder then holds it as the code page
// shows it ('?' for each such letter).
extern char CommandFolder[PathCapacity * 2];
// Takes the folder of a switch, in the command line's code, as the destination: into
// DestinationFolder when the code page has every letter of it, otherwise
// into CommandFolder as well.
void takeCommandFolder(const char* folder);
// Before a run: when DestinationFolder is still the shown form of
// CommandFolder, makes that folder (and those above it), enters it and
// empties DestinationFolder, so that the entries go there by their names
// alone; an error when it cannot be made.
void useCommandFolder();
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
