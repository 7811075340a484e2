// runprobe: the program a self-extractor starts after its run (mksfx --run)
// in the Wine scenarios. It writes its command line, its current folder, the
// access list of that folder and the names in it to the file that
// SFXPROBE_OUT names (else probe.txt in its current folder), one per line in
// UTF-8, and ends with the exit code given as its first argument (0 without
// one). It shows no window. Built twice: as a GUI program (runprobe.exe) and
// as a console program (consoleprobe.exe).
//
// SFXPROBE_WAIT=FILE: once the lines are written, wait (30 s at most) until
//   FILE exists, so that a scenario can act while the program runs.
// SFXPROBE_CHILD=1: start a copy of this program and end at once, without
//   waiting for it; the copy waits 2 s, then reads a.txt in its current
//   folder and writes "child " and what it read to SFXPROBE_OUT.child.
#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

static std::string utf8(const wchar_t *text) {
    char out[4 * MAX_PATH + 4096];
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL)) return "?";
    return out;
}

// Written beside, then moved into place: a test that polls for the file
// never reads it half written.
static void writeFile(const std::wstring &path, const std::string &text) {
    std::wstring part = path + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written = 0;
    if (f != INVALID_HANDLE_VALUE) {
        WriteFile(f, text.data(), (DWORD)text.size(), &written, NULL);
        CloseHandle(f);
        MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

static std::wstring env(const wchar_t *name) {
    wchar_t value[MAX_PATH * 2] = L"";
    GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return value;
}

// "acl" and "protected" when the list inherits nothing, then each entry as
// SID:MASK:TYPE:FLAGS.
static std::string accessList(const wchar_t *folder) {
    BYTE buffer[4096];
    DWORD needed = 0;
    std::string text = "acl";
    if (!GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed)) return text + " unreadable";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(buffer, &control, &revision);
    if (control & SE_DACL_PROTECTED) text += " protected";
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = NULL;
    if (!GetSecurityDescriptorDacl(buffer, &present, &acl, &defaulted) || !present || !acl) return text + " none";
    for (DWORD i = 0; i < acl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = NULL;
        if (!GetAce(acl, i, (void **)&ace)) continue;
        wchar_t *sid = NULL;
        ConvertSidToStringSidW(&ace->SidStart, &sid);
        char entry[160];
        wsprintfA(entry, " %s:%lx:%u:%u", sid ? utf8(sid).c_str() : "?", ace->Mask, ace->Header.AceType,
                  ace->Header.AceFlags);
        text += entry;
        LocalFree(sid);
    }
    return text;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::wstring out = env(L"SFXPROBE_OUT");
    if (out.empty()) out = L"probe.txt";
    if (env(L"SFXPROBE_CHILD") == L"2") {
        Sleep(2000);
        char data[64] = "";
        DWORD got = 0;
        HANDLE f = CreateFileW(L"a.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            ReadFile(f, data, sizeof data - 1, &got, NULL);
            CloseHandle(f);
        }
        data[got] = '\0';
        writeFile(out + L".child", std::string("child ") + (f == INVALID_HANDLE_VALUE ? "missing\n" : data));
        return 0;
    }

    std::string text = "command " + utf8(GetCommandLineW()) + "\n";
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    text += "folder " + utf8(folder) + "\n";
    text += accessList(folder) + "\n";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (found.cFileName[0] != L'.') text += "file " + utf8(found.cFileName) + "\n";
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    writeFile(out, text);

    if (env(L"SFXPROBE_CHILD") == L"1") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(NULL, self, MAX_PATH);
        SetEnvironmentVariableW(L"SFXPROBE_CHILD", L"2");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        if (CreateProcessW(self, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    std::wstring wait = env(L"SFXPROBE_WAIT");
    for (int i = 0; !wait.empty() && i < 300 && GetFileAttributesW(wait.c_str()) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    return argc > 1 ? _wtoi(argv[1]) : 0;
}
