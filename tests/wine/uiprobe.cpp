// uiprobe: works on the windows of a program that sfxdriver.exe (or anyone)
// has started, for the dialog scenarios that need more than the driver
// offers: messages posted or sent to a control with plain numbers, control
// pixels, and a record of every text the program sets on its windows.
//
// Commands come from the command line, one token per argument, each with a
// fixed number of arguments. Numbers may be decimal or 0x-hex.
//
//   timeout MS               time limit of every later wait (default 10000)
//   find TITLE               wait for a visible top-level window with exactly
//                            this title; it becomes the current window
//   wait-visible ID STATE    wait until control ID (0: the window itself) is
//                            visible (1) or hidden (0)
//   wait-text ID TEXT        wait until control ID shows exactly TEXT
//   post ID MSG WP LP        PostMessage to control ID
//   send ID MSG WP LP        SendMessage to control ID; reports the result
//   show ID STATE            ShowWindow SW_SHOW (1) or SW_HIDE (0)
//   get-text ID              the text of control ID
//   set-text ID TEXT         WM_SETTEXT
//   capture ID FILE          the client area of control ID as it is on the
//                            screen, written to FILE as a binary PPM (P6)
//   rect ID                  screen rectangles of control ID (window and client)
//   syscolor INDEX           GetSysColor(INDEX) as "#rrggbb"
//   idle                     wait until the current window's process waits
//                            for input with nothing pending (its paint done)
//   sleep MS
//   hook DLL                 installs the WH_CALLWNDPROC hook of statushook.dll
//                            (DLL: its path) for every thread of the desktop
//   hold FILE                keeps running (and the hook installed) until
//                            FILE exists
//
// Every result is one line of JSON on standard output; a failed command
// prints {"event":"error",...} and exits with 1.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static DWORD waitLimitMs = 10000;
static HWND current = NULL;
static HHOOK hook = NULL;

static std::string utf8(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

static std::string json(const std::wstring &w) {
    std::string out = "\"";
    for (unsigned char c : utf8(w)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

static void emit(const std::string &line) {
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, NULL);
}

[[noreturn]] static void fail(const std::wstring &command, const std::string &why) {
    emit("{\"event\":\"error\",\"command\":" + json(command) + ",\"message\":" + json(std::wstring(why.begin(), why.end())) + "}");
    if (hook) UnhookWindowsHookEx(hook);
    ExitProcess(1);
}

static long long number(const std::wstring &text) {
    return (long long)wcstoll(text.c_str(), NULL, 0);
}

static std::wstring windowText(HWND h) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return L"";
    std::vector<wchar_t> buf(length + 2, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG, 2000, &copied);
    return buf.data();
}

template <typename F> static void waitUntil(const std::wstring &command, const std::string &what, F done) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= waitLimitMs)
            fail(command, what + " not within " + std::to_string(waitLimitMs) + " ms");
        Sleep(10);
    }
}

static HWND control(const std::wstring &command, const std::wstring &id) {
    if (!current || !IsWindow(current)) fail(command, "no current window");
    long long n = number(id);
    if (n == 0) return current;
    HWND c = GetDlgItem(current, (int)n);
    if (!c) fail(command, "no control " + utf8(id));
    return c;
}

struct TitleSearch {
    const std::wstring *title;
    HWND found;
};

// A callback of Windows: CALLBACK (stdcall) matters in a PE32 build.
static BOOL CALLBACK matchTitle(HWND h, LPARAM p) {
    TitleSearch *s = (TitleSearch *)p;
    if (IsWindowVisible(h) && windowText(h) == *s->title) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

static HWND findTitle(const std::wstring &title) {
    TitleSearch search = {&title, NULL};
    EnumWindows(matchTitle, (LPARAM)&search);
    return search.found;
}

static std::string rectJson(const RECT &r) {
    char buf[96];
    snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
    return buf;
}

static RECT clientOnScreen(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    POINT origin = {0, 0};
    ClientToScreen(h, &origin);
    OffsetRect(&r, origin.x, origin.y);
    return r;
}

static std::vector<unsigned char> grab(const RECT &r) {
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    std::vector<unsigned char> rgb;
    const unsigned char *p = (const unsigned char *)bits;
    for (int i = 0; i < w * h; i++) {
        rgb.push_back(p[4 * i + 2]);
        rgb.push_back(p[4 * i + 1]);
        rgb.push_back(p[4 * i + 0]);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return rgb;
}

static void capture(const std::wstring &command, HWND h, const std::wstring &file) {
    // The program paints into a surface that Wine copies to the screen when
    // its thread goes idle: ask for any pending paint, then take the pixels
    // once two grabs a while apart agree.
    RedrawWindow(h, NULL, NULL, RDW_UPDATENOW);
    DWORD_PTR ignored;
    SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    RECT r = clientOnScreen(h);
    if (r.right <= r.left || r.bottom <= r.top) fail(command, "empty client area");
    Sleep(100);
    std::vector<unsigned char> pixels = grab(r);
    for (int tries = 0; tries < 40; tries++) {
        Sleep(60);
        std::vector<unsigned char> again = grab(r);
        if (again == pixels) break;
        pixels = again;
    }
    std::string ppm = "P6\n" + std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + "\n255\n";
    ppm.append(pixels.begin(), pixels.end());
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) fail(command, "cannot write " + utf8(file));
    DWORD written = 0;
    WriteFile(out, ppm.data(), (DWORD)ppm.size(), &written, NULL);
    CloseHandle(out);
    emit("{\"event\":\"captured\",\"rect\":" + rectJson(r) + "}");
}

struct Command {
    const wchar_t *name;
    int arguments;
};
static const Command COMMANDS[] = {
    {L"timeout", 1}, {L"find", 1},    {L"wait-visible", 2}, {L"wait-text", 2}, {L"post", 4},
    {L"send", 4},    {L"show", 2},    {L"get-text", 1},     {L"set-text", 2},  {L"capture", 2},
    {L"rect", 1},    {L"syscolor", 1}, {L"sleep", 1},       {L"hook", 1},      {L"hold", 1},
    {L"idle", 0},
};

static void run(const std::wstring &cmd, const std::vector<std::wstring> &a) {
    if (cmd == L"timeout") {
        waitLimitMs = (DWORD)number(a[0]);
    } else if (cmd == L"find") {
        std::wstring title = a[0];
        waitUntil(cmd, "a window titled " + utf8(title), [&]() { return (current = findTitle(title)) != NULL; });
        DWORD pid = 0;
        GetWindowThreadProcessId(current, &pid);
        emit("{\"event\":\"found\",\"pid\":" + std::to_string(pid) + "}");
    } else if (cmd == L"wait-visible") {
        HWND c = control(cmd, a[0]);
        bool want = number(a[1]) != 0;
        waitUntil(cmd, "visibility " + utf8(a[1]) + " of " + utf8(a[0]),
                  [&]() { return (IsWindowVisible(c) != 0) == want; });
        emit("{\"event\":\"visible\",\"state\":" + std::string(want ? "1" : "0") + "}");
    } else if (cmd == L"wait-text") {
        HWND c = control(cmd, a[0]);
        waitUntil(cmd, "text " + utf8(a[1]) + " in " + utf8(a[0]), [&]() { return windowText(c) == a[1]; });
        emit("{\"event\":\"text\",\"text\":" + json(a[1]) + "}");
    } else if (cmd == L"post") {
        HWND c = control(cmd, a[0]);
        if (!PostMessageW(c, (UINT)number(a[1]), (WPARAM)number(a[2]), (LPARAM)number(a[3])))
            fail(cmd, "PostMessage failed");
        emit("{\"event\":\"posted\"}");
    } else if (cmd == L"send") {
        HWND c = control(cmd, a[0]);
        DWORD_PTR result = 0;
        SetLastError(0);
        if (!SendMessageTimeoutW(c, (UINT)number(a[1]), (WPARAM)number(a[2]), (LPARAM)number(a[3]),
                                 SMTO_ABORTIFHUNG, 5000, &result) && GetLastError() != 0)
            fail(cmd, "SendMessage failed, error " + std::to_string(GetLastError()));
        emit("{\"event\":\"sent\",\"result\":" + std::to_string((long long)result) + "}");
    } else if (cmd == L"show") {
        HWND c = control(cmd, a[0]);
        ShowWindow(c, number(a[1]) ? SW_SHOW : SW_HIDE);
        emit("{\"event\":\"shown\"}");
    } else if (cmd == L"get-text") {
        emit("{\"event\":\"text\",\"text\":" + json(windowText(control(cmd, a[0]))) + "}");
    } else if (cmd == L"set-text") {
        HWND c = control(cmd, a[0]);
        DWORD_PTR r = 0;
        SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)a[1].c_str(), SMTO_ABORTIFHUNG, 2000, &r);
        emit("{\"event\":\"set-text\"}");
    } else if (cmd == L"capture") {
        capture(cmd, control(cmd, a[0]), a[1]);
    } else if (cmd == L"rect") {
        HWND c = control(cmd, a[0]);
        RECT w;
        GetWindowRect(c, &w);
        emit("{\"event\":\"rect\",\"window\":" + rectJson(w) + ",\"client\":" + rectJson(clientOnScreen(c)) + "}");
    } else if (cmd == L"syscolor") {
        COLORREF c = GetSysColor((int)number(a[0]));
        char buf[16];
        snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
        emit("{\"event\":\"syscolor\",\"color\":\"" + std::string(buf) + "\"}");
    } else if (cmd == L"idle") {
        if (!current || !IsWindow(current)) fail(cmd, "no current window");
        DWORD pid = 0;
        GetWindowThreadProcessId(current, &pid);
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
        DWORD r = process ? WaitForInputIdle(process, waitLimitMs) : WAIT_FAILED;
        if (process) CloseHandle(process);
        if (r != 0) fail(cmd, "the process did not become idle");
        emit("{\"event\":\"idle\"}");
    } else if (cmd == L"sleep") {
        Sleep((DWORD)number(a[0]));
    } else if (cmd == L"hook") {
        HMODULE dll = LoadLibraryW(a[0].c_str());
        HOOKPROC proc = dll ? (HOOKPROC)(void *)GetProcAddress(dll, "CallWndProcHook") : NULL;
        if (!proc) fail(cmd, "cannot load the hook from " + utf8(a[0]));
        hook = SetWindowsHookExA(WH_CALLWNDPROC, proc, dll, 0);
        if (!hook) fail(cmd, "SetWindowsHookEx failed, error " + std::to_string(GetLastError()));
        emit("{\"event\":\"hooked\"}");
    } else if (cmd == L"hold") {
        DWORD saved = waitLimitMs;
        waitLimitMs = 600000;
        std::wstring file = a[0];
        waitUntil(cmd, "file " + utf8(file), [&]() { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; });
        waitLimitMs = saved;
        emit("{\"event\":\"released\"}");
    }
}

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc;) {
        const Command *found = NULL;
        for (const Command &c : COMMANDS)
            if (argv[i] == std::wstring(c.name)) found = &c;
        if (!found) fail(argv[i], "unknown command");
        if (i + found->arguments > argc - 1)
            fail(argv[i], "missing argument");
        std::vector<std::wstring> args(argv + i + 1, argv + i + 1 + found->arguments);
        run(found->name, args);
        i += 1 + found->arguments;
    }
    if (hook) UnhookWindowsHookEx(hook);
    emit("{\"event\":\"done\"}");
    return 0;
}
