// What a run shows and asks while it goes. The Win32 stub's dialogs
// (ui/win32/) and the Linux front end (ui/console/) provide these.
#pragma once

#include <stdint.h>

// The name of the entry being unzipped, on the meter's line.
void ShowCurrentFile();
// Looks at the user's input: true when the user asked to stop.
bool PollUserAbort();
// Sets the meter to percent when it is shown, and repaints it at once.
void updateMeter(uint16_t percent);
