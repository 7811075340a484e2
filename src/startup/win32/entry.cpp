// Process entry: no C runtime start-up, just the command line and sfxMain.
#include "platform/win32/win32_platform.h"
#include "startup/startup.h"

// The command line in UTF-8: a folder given on it reaches the file system
// whole, whatever the code page lacks. Room for the longest command line.
static char CommandLine[3 * 32768];

extern "C" void __stdcall sfxEntry() {
    AppInstance = GetModuleHandleA(nullptr);
    if (!WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, CommandLine, sizeof CommandLine, nullptr, nullptr))
        CommandLine[0] = '\0';
    ExitProcess(static_cast<UINT>(sfxMain(cutCommandTail(CommandLine))));
}
