// fakearchiver: stands in for the Quobix archiver in the Run Quobix scenarios.
// Writes its command line, exactly as received, to cmdline.txt beside itself.
#include <windows.h>

extern "C" void __stdcall start() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') n--;
    lstrcpyA(path + n, "cmdline.txt");
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    const char *line = GetCommandLineA();
    DWORD written = 0;
    WriteFile(f, line, lstrlenA(line), &written, NULL);
    CloseHandle(f);
    ExitProcess(0);
}
