// runprobe: the program a self-extractor starts after its run (mksfx --run)
// in the Wine scenarios. It writes its command line, its current folder and
// the names in that folder to the file that SFXPROBE_OUT names (else
// probe.txt in its current folder), one per line, and ends with the exit code
// given as its first argument (0 without one). It shows no window.
#include <windows.h>

#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string text = std::string("command ") + GetCommandLineA() + "\n";
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    text += std::string("folder ") + folder + "\n";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (found.cFileName[0] != '.') text += std::string("file ") + found.cFileName + "\n";
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    char out[MAX_PATH] = "probe.txt";
    GetEnvironmentVariableA("SFXPROBE_OUT", out, MAX_PATH);
    HANDLE f = CreateFileA(out, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    if (f != INVALID_HANDLE_VALUE) {
        WriteFile(f, text.data(), (DWORD)text.size(), &written, NULL);
        CloseHandle(f);
    }
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    return argc > 1 ? _wtoi(argv[1]) : 0;
}
