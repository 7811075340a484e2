// Process entry: no C runtime start-up, just the command line and sfxMain.
#include "platform/win32/win32_platform.h"
#include "startup/startup.h"
#include "ui/installer.h"

// The command line in UTF-8: a folder given on it reaches the file system
// whole, whatever the code page lacks. Room for the longest command line.
// Where the system has no Unicode command line (the Windows 95 family), the
// ANSI one.
static char CommandLine[3 * 32768];

extern "C" void __stdcall sfxEntry() {
    AppInstance = GetModuleHandleA(nullptr);
    const WCHAR* wide = GetCommandLineW();
    const char* line = CommandLine;
    if (!wide || !WideCharToMultiByte(CP_UTF8, 0, wide, -1, CommandLine, sizeof CommandLine, nullptr, nullptr)) {
        line = GetCommandLineA();
        CommandLineAnsi = true;
    }
    ExitProcess(static_cast<UINT>(sfxMain(cutCommandTail(line))));
}
