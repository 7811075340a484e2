// Process entry: no C runtime start-up, just the command line and sfxMain.
#include "platform/win32/win32_platform.h"
#include "startup/startup.h"

extern "C" void __stdcall sfxEntry() {
    AppInstance = GetModuleHandleA(nullptr);
    ExitProcess(static_cast<UINT>(sfxMain(cutCommandTail(GetCommandLineA()))));
}
