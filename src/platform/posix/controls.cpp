// The controls of the Linux platform (posix_platform.h): the machine it
// plays, the hooks, and the faults and counts of the tests.
#include "platform/posix/posix_platform.h"

#include <string.h>

MessageBoxHook PosixMessageBoxHook;
char PosixModulePath[512];
uint32_t PosixVersion = 0x23F00206;      // an NT-family version 6.2
unsigned PosixCodePage = 1252;
unsigned PosixNameCodePage;
char PosixWindowsFolder[512];
void (*PosixOemToAnsiHook)(char*, uint32_t);
void (*PosixExitHook)();
PosixFaultPlan PosixFaults;
PosixCallCounts PosixCalls;
int PosixCursor = 1;
bool PosixElevated;
bool (*PosixCreateObserver)(const char*, bool);

void posixResetFaults() {
    memset(&PosixFaults, 0, sizeof PosixFaults);
    memset(&PosixCalls, 0, sizeof PosixCalls);
}
