// Placeholders until the main dialog and the meter land: start-up ends after
// its checks and boxes.
#include "ui/ui.h"
#include "platform/win32/win32_platform.h"

void registerMeterClass() {}
void runMainDialog() {}
void ShowCurrentFile() {}
bool PollUserAbort() { return false; }
void updateMeter(uint16_t) {}
