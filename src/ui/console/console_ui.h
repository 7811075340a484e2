// The Linux front end's stand-in for the main dialog and the run's display.
#pragma once

#include <stdint.h>

// Answers PollUserAbort during a run (tests use it to abort); null = never.
extern bool (*ConsoleAbortHook)();
// Supplies the password when the archive is encrypted; null = none given.
extern const char* (*ConsolePasswordHook)();
// Shows the licence and answers whether it was accepted; null = declined.
extern bool (*ConsoleLicenseHook)(const char* text);
// Print the current file while extracting.
extern bool ConsoleVerbose;
// The result of the last run (-1 = no run), and the last meter position set.
extern int ConsoleRunResult;
extern int ConsoleMeterPercent;
extern unsigned ConsoleMeterUpdates;
// Calls of the whole-archive check's progress (tests count them).
extern unsigned ConsoleCheckUpdates;
