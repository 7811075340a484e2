// What a run shows and asks while it goes. The Win32 stub's dialogs
// (ui/win32/) and the Linux front end (ui/console/) provide these.
#pragma once

#include <stdint.h>

// The name of the entry being unzipped, on the status line above the meter.
void ShowCurrentFile();
// The same before a question about the entry: at once, never held back, so
// that the line names the file the question is about.
void showAskedFile();
// Looks at the user's input: true when the user asked to stop.
bool PollUserAbort();
// Sets the meter to percent when it is shown, and repaints it at once.
void updateMeter(uint16_t percent);
// The whole-archive check before a run (extract/archive_check.h): percent
// of the bytes checked, then ArchiveCheckDone when the check has ended
// (whether or not it passed), before the run goes on or stops.
const uint16_t ArchiveCheckDone = 0xFFFF;
void showArchiveCheck(uint16_t percent);
