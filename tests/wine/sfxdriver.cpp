// sfxdriver: starts a Win32 program and drives its message boxes and dialogs
// from a second process in the same Wine prefix, for the end-to-end tests.
// A second driver started beside the first (dialogkit's probe) acts on the
// same windows by their title: messages with plain numbers, pixels, and the
// text hook that records what a program sets on its windows.
//
// It is a tiny script interpreter. Commands come from the command line
// (one token per argument) or from a script file (-f FILE, or -f - for
// standard input), where a line holds any number of tokens, "..." quotes a
// token (with \\ \" \n \t escapes) and # starts a comment. Every command
// takes a fixed number of arguments:
//
//   timeout MS           time limit of every later wait (default 10000)
//   send-timeout MS      time limit of each message sent to the program's
//                        windows (default 2000, failing at once when the
//                        program looks hung); set, it waits the whole MS:
//                        for programs under emulation
//   env NAME=VALUE       extra environment variable for the next start
//   cwd DIR              working folder for the next start
//   start CMDLINE        CreateProcessA with exactly this command line (again
//                        once the process before has ended)
//   box                  wait for a message box; describe it
//   press BUTTON         press OK/CANCEL/YES/NO/ABORT/RETRY/IGNORE (or an id)
//                        on that box and wait until it has closed
//   answer BUTTON        the same press, posted without waiting for the box
//                        to close (while the program is suspended)
//   dialog               wait for a dialog that is not a message box
//   dialog-title TITLE   the same, with exactly this window title
//   find TITLE           wait for a visible top-level window of any process
//                        with exactly this title; it becomes the current
//                        dialog (for a driver that started no process)
//   get-text ID          text of a control of the current dialog (ID 0, here
//                        and below: the dialog itself)
//   wait-text ID TEXT    wait until that control shows exactly TEXT
//   wait-check ID STATE  wait until check box ID has check state STATE
//   wait-enabled ID      wait until control ID is enabled
//   wait-visible ID STATE wait until control ID is visible (1) or hidden (0)
//   set-text ID TEXT     WM_SETTEXT on a control of the current dialog
//   type ID TEXT         send WM_CHAR for each character of TEXT to a control
//                        of the current dialog, as typing would
//   click ID             post BM_CLICK to a control of the current dialog
//                        (posted, so it may not have acted yet when the next
//                        command runs: follow it with a wait-... command)
//   key ID VK            post a key press (WM_KEYDOWN, WM_KEYUP of virtual key
//                        VK) to a control of the current dialog, for the
//                        dialog's own loop to handle (Enter, Escape, Tab)
//   post ID MSG WP LP    post message MSG (numbers, decimal or 0x-hex) to
//                        control ID of the current dialog (0: the dialog);
//                        posted after a click on Unzip, it waits in the queue
//                        for the run's first look at it
//   send ID MSG WP LP    send it instead; reports the result
//   show ID STATE        ShowWindow SW_SHOW (1) or SW_HIDE (0)
//   command ID           post WM_COMMAND(ID, BN_CLICKED) to the current dialog
//   send-command ID      the same, sent: returns once the dialog has handled it
//                        (only for commands that open no modal loop)
//   wait-gone            wait until the current dialog has closed
//   wait-exit            wait for the process to end; report its exit code
//                        and every window that appeared meanwhile
//   wide                 before start: start the next process with
//                        CreateProcessW, the command line in Unicode (letters
//                        the ANSI code page lacks reach it whole)
//   limited              before start: start the next process with the
//                        driver's unelevated (linked) token, as a standard
//                        user's program starts; Wine starts programs elevated
//   watch                before start: watch the next process for windows
//                        from its first instruction on; wait-exit then also
//                        lists every window it created or showed ("watched"),
//                        hidden ones and those gone within a moment included
//   kill                 terminate the process
//   suspend              suspend the process's first thread (the one that
//                        runs its dialogs) where it is, for instance while a
//                        box it shows holds its run; resume lets it go on
//   resume
//   sleep MS             wait MS milliseconds
//   insert DRIVE FOLDER  put the Unix FOLDER into removable drive DRIVE (A:)
//                        as its disk, label from FOLDER/.windows-label; works
//                        while the program waits at a disk prompt
//   resources FILE       the version information of FILE as GetFileVersionInfo
//                        and VerQueryValue give it, and its icon groups as
//                        FindResource and LoadImage see them
//   capture ID FILE      the client area of control ID as it is on the
//                        screen, written to FILE as a binary PPM (P6)
//   rect ID              screen rectangles of control ID (window and client)
//   layout               ask the current dialog or box (found by its title)
//                        for its layout: statushook.dll, in a program started
//                        with SFXTEST_TEXTLOG, records every control's place
//                        and the size of its text in the control's own font
//   move X Y             move the current dialog or box to X, Y on the screen
//   syscolor INDEX       GetSysColor(INDEX) as "#rrggbb"
//   idle                 wait until the current dialog's process waits for
//                        input with nothing pending (its paint done)
//   hook DLL             install the WH_CALLWNDPROC hook of statushook.dll
//                        (DLL: its path) for every thread of the desktop
//   hold FILE            keep running (and the hook installed) until FILE
//                        exists
//
// Every result is one line of JSON on standard output with an "event" key.
// A failed command prints {"event":"error",...} with the process's visible
// windows, terminates the process and exits with 1; a usage error exits 2.

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------- output

static void writeLine(const std::string &line) {
    if (getenv("SFXDRIVER_TIMES")) fprintf(stderr, "%lu %.60s\n", GetTickCount(), line.c_str());
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, NULL);
}

static std::string utf8(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

static std::wstring wide(const std::string &s, UINT codePage) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), NULL, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

static std::string ansi(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

static std::string jsonString(const std::wstring &w) {
    std::string in = utf8(w), out = "\"";
    for (unsigned char c : in) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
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

static std::string jsonString(const char *s) { return jsonString(wide(s, CP_UTF8)); }

static std::string jsonBool(bool b) { return b ? "true" : "false"; }

static std::string hexValue(unsigned long long v) {
    char buf[32];
    snprintf(buf, sizeof buf, "\"0x%llx\"", v);
    return buf;
}

// One JSON object, built field by field.
struct Json {
    std::string text = "{";
    Json &add(const char *key, const std::string &rawValue) {
        if (text.size() > 1) text += ",";
        text += jsonString(key) + ":" + rawValue;
        return *this;
    }
    Json &add(const char *key, long long v) { return add(key, std::to_string(v)); }
    std::string str() const { return text + "}"; }
};

// ---------------------------------------------------------------- state

static PROCESS_INFORMATION child;
static bool childStarted = false;
static DWORD childStartTick = 0;   // GetTickCount() just before the process was created
static HANDLE childJob = NULL;
static DWORD waitLimitMs = 10000;
static std::vector<std::wstring> extraEnvironment;
static std::wstring workingFolder;
static HWND currentBox = NULL;
static HWND currentDialog = NULL;
static std::set<HWND> finishedWindows;   // boxes already pressed
static std::set<HWND> reportedWindows;   // windows already described

static const DWORD POLL_MS = 20;
// Messages sent to the program's windows: how long each may take, and
// whether a program that looks hung (no message taken for 5 s) fails at
// once. send-timeout changes both, for programs under emulation.
static UINT sendTimeoutMs = 2000;
static UINT sendFlags = SMTO_ABORTIFHUNG;

static bool childRunning() {
    return childStarted && WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT;
}

static DWORD childExitCode() {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    return code;
}

// ---------------------------------------------------------------- windows

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// A callback of Windows: CALLBACK (stdcall) matters in the PE32 build.
static BOOL CALLBACK collectWindowOf(HWND h, LPARAM p) {
    WindowSearch *s = (WindowSearch *)p;
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner == s->pid) s->found.push_back(h);
    return TRUE;
}

static std::vector<HWND> topWindowsOf(DWORD pid) {
    WindowSearch search = {pid, {}};
    EnumWindows(collectWindowOf, (LPARAM)&search);
    return search.found;
}

static std::vector<HWND> visibleWindows() {
    std::vector<HWND> out;
    if (!childStarted) return out;
    for (HWND h : topWindowsOf(child.dwProcessId))
        if (IsWindowVisible(h)) out.push_back(h);
    return out;
}

static std::vector<HWND> childWindows(HWND parent) {
    std::vector<HWND> found;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) found.push_back(h);
    return found;
}

static std::wstring className(HWND h) {
    wchar_t buf[256] = L"";
    GetClassNameW(h, buf, 256);
    return buf;
}

// WM_GETTEXT across processes (GetWindowText would not ask an edit control
// of another process).
static std::wstring windowText(HWND h) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, sendFlags, sendTimeoutMs, &length))
        return std::wstring();
    std::vector<wchar_t> buf(length + 2, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), sendFlags,
                             sendTimeoutMs, &copied))
        return std::wstring();
    return std::wstring(buf.data());
}

static LRESULT sendQuery(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(h, msg, w, l, sendFlags, sendTimeoutMs, &result)) return 0;
    return (LRESULT)result;
}

static bool isDialogClass(HWND h) { return className(h) == L"#32770"; }

// A message box is a dialog whose text is the static 0xFFFF and whose other
// children are only statics and buttons (a dialog with an edit field is not).
static bool isMessageBox(HWND h) {
    if (!isDialogClass(h)) return false;
    HWND text = GetDlgItem(h, 0xFFFF);
    if (!text || className(text) != L"Static") return false;
    for (HWND c : childWindows(h)) {
        std::wstring cls = className(c);
        if (cls != L"Static" && cls != L"Button") return false;
    }
    return true;
}

struct ButtonName {
    int id;
    const char *name;
};
static const ButtonName BUTTONS[] = {
    {IDOK, "OK"},     {IDCANCEL, "CANCEL"},   {IDABORT, "ABORT"},       {IDRETRY, "RETRY"},
    {IDIGNORE, "IGNORE"}, {IDYES, "YES"},     {IDNO, "NO"},             {IDHELP, "HELP"},
    {10, "TRYAGAIN"}, {11, "CONTINUE"},
};

static const char *buttonName(int id) {
    for (const ButtonName &b : BUTTONS)
        if (b.id == id) return b.name;
    return NULL;
}

static int buttonId(const std::wstring &word) {
    std::string s = utf8(word);
    for (char &c : s) c = (char)toupper((unsigned char)c);
    for (const ButtonName &b : BUTTONS)
        if (s == b.name) return b.id;
    char *end = NULL;
    long v = strtol(s.c_str(), &end, 0);
    return (end && *end == 0 && !s.empty()) ? (int)v : -1;
}

static std::string ownerJson(HWND h) {
    HWND owner = GetWindow(h, GW_OWNER);
    if (!owner) return "null";
    DWORD pid = 0;
    GetWindowThreadProcessId(owner, &pid);
    return Json()
        .add("title", jsonString(windowText(owner)))
        .add("class", jsonString(className(owner)))
        .add("enabled", jsonBool(IsWindowEnabled(owner)))
        .add("same_process", jsonBool(childStarted && pid == child.dwProcessId))
        .str();
}

// ---------------------------------------------------------------- icons

static HWND iconStatic(HWND box) {
    for (HWND c : childWindows(box))
        if (className(c) == L"Static" && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return c;
    return NULL;
}

// Renders a candidate icon on black and on white: the pixels that come out
// the same on both are the icon's opaque pixels, the only ones compared.
struct IconImage {
    int w, h;
    std::vector<COLORREF> onBlack, onWhite;
};

static std::vector<COLORREF> grabPixels(HDC source, int x, int y, int w, int h) {
    HDC mem = CreateCompatibleDC(source);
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
    BitBlt(mem, 0, 0, w, h, source, x, y, SRCCOPY);
    GdiFlush();
    std::vector<COLORREF> px((const DWORD *)bits, (const DWORD *)bits + w * h);
    for (COLORREF &c : px) c &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    return px;
}

static std::vector<COLORREF> renderIcon(HICON icon, int w, int h, COLORREF background) {
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    HBRUSH brush = CreateSolidBrush(background);
    RECT r = {0, 0, w, h};
    FillRect(mem, &r, brush);
    DeleteObject(brush);
    DrawIconEx(mem, 0, 0, icon, w, h, 0, NULL, DI_NORMAL);
    std::vector<COLORREF> px = grabPixels(mem, 0, 0, w, h);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return px;
}

static bool sameColour(COLORREF a, COLORREF b) {
    int dr = abs((int)GetRValue(a) - (int)GetRValue(b));
    int dg = abs((int)GetGValue(a) - (int)GetGValue(b));
    int db = abs((int)GetBValue(a) - (int)GetBValue(b));
    return dr <= 8 && dg <= 8 && db <= 8;
}

// Share of the candidate's opaque pixels that the screen shows unchanged.
static double iconMatch(const std::vector<COLORREF> &shown, HICON candidate, int w, int h) {
    std::vector<COLORREF> black = renderIcon(candidate, w, h, RGB(0, 0, 0));
    std::vector<COLORREF> white = renderIcon(candidate, w, h, RGB(255, 255, 255));
    int opaque = 0, equal = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        if (black[i] != white[i]) continue;
        opaque++;
        if (sameColour(black[i], shown[i])) equal++;
    }
    return opaque ? (double)equal / opaque : 0.0;
}

// "none", or which system icon the box shows: "error", "question",
// "warning", "information", or "unknown" when none of them matches.
static std::string identifyIcon(HWND box) {
    HWND st = iconStatic(box);
    if (!st || !IsWindowVisible(st) || !sendQuery(st, STM_GETICON)) return "none";
    static const struct {
        LPCSTR id;
        const char *name;
    } candidates[] = {{IDI_HAND, "error"},
                      {IDI_QUESTION, "question"},
                      {IDI_EXCLAMATION, "warning"},
                      {IDI_ASTERISK, "information"}};
    RECT r;
    GetClientRect(st, &r);
    int w = r.right, h = r.bottom;
    POINT origin = {0, 0};
    ClientToScreen(st, &origin);
    if (w <= 0 || h <= 0) return "unknown";
    // The box may not have painted yet when it first becomes visible.
    DWORD start = GetTickCount();
    do {
        sendQuery(box, WM_NULL);
        HDC screen = GetDC(NULL);
        std::vector<COLORREF> shown = grabPixels(screen, origin.x, origin.y, w, h);
        ReleaseDC(NULL, screen);
        for (const auto &c : candidates) {
            HICON icon = LoadIconA(NULL, c.id);
            if (icon && iconMatch(shown, icon, w, h) >= 0.97) return c.name;
        }
        Sleep(POLL_MS);
    } while (GetTickCount() - start < 1500);
    return "unknown";
}

// ---------------------------------------------------------------- descriptions

static std::string describeBox(HWND box, bool withIconPixels) {
    std::string buttons = "[";
    for (HWND c : childWindows(box)) {
        int id = GetDlgCtrlID(c);
        const char *name = buttonName(id);
        if (name && className(c) == L"Button" && IsWindowVisible(c)) {
            if (buttons.size() > 1) buttons += ",";
            buttons += jsonString(name);
        }
    }
    buttons += "]";
    std::string icon;
    if (withIconPixels) {
        icon = identifyIcon(box);
    } else {
        HWND st = iconStatic(box);
        icon = (st && IsWindowVisible(st) && sendQuery(st, STM_GETICON)) ? "present" : "none";
    }
    LONG exStyle = GetWindowLongW(box, GWL_EXSTYLE);
    return Json()
        .add("event", jsonString("box"))
        .add("hwnd", hexValue((unsigned long long)(ULONG_PTR)box))
        .add("caption", jsonString(windowText(box)))
        .add("text", jsonString(windowText(GetDlgItem(box, 0xFFFF))))
        .add("buttons", buttons)
        .add("icon", jsonString(icon.c_str()))
        .add("owner", ownerJson(box))
        .add("topmost", jsonBool(exStyle & WS_EX_TOPMOST))
        .str();
}

static const char *buttonKind(LONG style) {
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON: return "push";
    case BS_DEFPUSHBUTTON: return "defpush";
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: return "checkbox";
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return "radio";
    case BS_3STATE:
    case BS_AUTO3STATE: return "3state";
    case BS_GROUPBOX: return "groupbox";
    default: return "other";
    }
}

// msSinceStart, when not negative, is how long after the start the dialog
// was first seen (within one poll interval).
static std::string describeDialog(HWND dlg, long long msSinceStart = -1) {
    LRESULT def = sendQuery(dlg, DM_GETDEFID);
    int defId = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
    std::string controls = "[";
    for (HWND c : childWindows(dlg)) {
        if (!IsWindow(c)) continue;  // destroyed meanwhile: the dialog is closing
        LONG style = GetWindowLongW(c, GWL_STYLE);
        std::wstring cls = className(c);
        Json j;
        j.add("id", (long long)GetDlgCtrlID(c))
            .add("class", jsonString(cls))
            .add("text", jsonString(windowText(c)))
            .add("visible", jsonBool(IsWindowVisible(c)))
            .add("enabled", jsonBool(IsWindowEnabled(c)))
            .add("style", hexValue((unsigned long)style))
            .add("exstyle", hexValue((unsigned long)GetWindowLongW(c, GWL_EXSTYLE)));
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            const char *kind = buttonKind(style);
            j.add("kind", jsonString(kind));
            if (!strcmp(kind, "checkbox") || !strcmp(kind, "radio") || !strcmp(kind, "3state"))
                j.add("check", (long long)sendQuery(c, BM_GETCHECK));
            j.add("default", jsonBool((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON));
        }
        if (controls.size() > 1) controls += ",";
        controls += j.str();
    }
    controls += "]";
    // The focus of the dialog's thread, as the id of a control of this dialog.
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    long long focus = 0;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dlg, NULL), &thread) && thread.hwndFocus &&
        GetParent(thread.hwndFocus) == dlg)
        focus = GetDlgCtrlID(thread.hwndFocus);
    RECT r = {};
    GetWindowRect(dlg, &r);
    char rect[96];
    snprintf(rect, sizeof rect, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
    Json j;
    j.add("event", jsonString("dialog"))
        .add("hwnd", hexValue((unsigned long long)(ULONG_PTR)dlg))
        .add("title", jsonString(windowText(dlg)))
        .add("style", hexValue((unsigned long)GetWindowLongW(dlg, GWL_STYLE)))
        .add("rect", rect)
        .add("screen", "[" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
                           std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]")
        .add("focus", focus)
        .add("enabled", jsonBool(IsWindowEnabled(dlg)))
        .add("owner", ownerJson(dlg))
        .add("defid", (long long)defId)
        .add("controls", controls);
    if (msSinceStart >= 0) j.add("msSinceStart", msSinceStart);
    return j.str();
}

// A short description of any window, for the window lists of wait-exit and
// of error reports.
static std::string describeAny(HWND h) {
    if (isMessageBox(h)) return describeBox(h, false);
    if (isDialogClass(h)) return describeDialog(h);
    return Json()
        .add("event", jsonString("window"))
        .add("hwnd", hexValue((unsigned long long)(ULONG_PTR)h))
        .add("class", jsonString(className(h)))
        .add("title", jsonString(windowText(h)))
        .str();
}

static std::string windowList(const std::vector<HWND> &list) {
    std::string s = "[";
    for (HWND h : list) {
        if (s.size() > 1) s += ",";
        s += describeAny(h);
    }
    return s + "]";
}

// ---------------------------------------------------------------- failure

static void stopChild() {
    if (childRunning()) {
        TerminateProcess(child.hProcess, 255);
        WaitForSingleObject(child.hProcess, 2000);
    }
    if (childJob) TerminateJobObject(childJob, 255);
}

[[noreturn]] static void fail(const std::wstring &command, const std::string &why) {
    Json j;
    j.add("event", jsonString("error")).add("command", jsonString(command)).add("message", jsonString(why.c_str()));
    if (childStarted) {
        if (childRunning())
            j.add("running", "true");
        else
            j.add("running", "false").add("code", (long long)childExitCode());
        j.add("windows", windowList(visibleWindows()));
    }
    writeLine(j.str());
    stopChild();
    ExitProcess(1);
}

[[noreturn]] static void usage(const std::string &why) {
    writeLine(Json().add("event", jsonString("usage")).add("message", jsonString(why.c_str())).str());
    stopChild();
    ExitProcess(2);
}

// Polls until found() returns a window, the deadline passes or the process
// ends without one.
template <typename F> static HWND waitForWindow(const std::wstring &command, const char *what, F found) {
    if (!childStarted) fail(command, "no process started");
    DWORD start = GetTickCount();
    for (;;) {
        bool running = childRunning();
        for (HWND h : visibleWindows())
            if (found(h)) return h;
        if (!running)
            fail(command, std::string("process ended before ") + what + " appeared");
        if (GetTickCount() - start >= waitLimitMs)
            fail(command, std::string(what) + " did not appear within " + std::to_string(waitLimitMs) + " ms");
        Sleep(POLL_MS);
    }
}

template <typename F> static void waitUntil(const std::wstring &command, const std::string &what, F done) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= waitLimitMs)
            fail(command, what + ": not within " + std::to_string(waitLimitMs) + " ms");
        Sleep(POLL_MS);
    }
}

static bool windowGone(HWND h) { return !IsWindow(h) || !IsWindowVisible(h); }

// ---------------------------------------------------------------- watching

// With watch, a WinEvent hook sees every window of the process being
// created and shown; a fast poll of all its top-level windows, hidden ones
// too, backs it up.
static bool watchNext = false;
static bool limitedNext = false;
static bool wideNext = false;
static HWINEVENTHOOK watchHook = NULL;
static std::vector<std::string> watched;
static std::set<HWND> watchedWindows;

static void noteWatched(HWND h, const char *how) {
    if (!h || watchedWindows.count(h)) return;
    watchedWindows.insert(h);
    watched.push_back(Json()
                          .add("how", jsonString(how))
                          .add("class", jsonString(className(h)))
                          .add("title", jsonString(windowText(h)))
                          .str());
}

static void CALLBACK watchEvent(HWINEVENTHOOK, DWORD event, HWND h, LONG object, LONG child, DWORD, DWORD) {
    if (object == OBJID_WINDOW && child == CHILDID_SELF)
        noteWatched(h, event == EVENT_OBJECT_SHOW ? "shown" : "created");
}

static void watchPoll() {
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    for (HWND h : topWindowsOf(child.dwProcessId)) noteWatched(h, "found");
}

// ---------------------------------------------------------------- commands

static void startProcess(const std::wstring &cmdline) {
    if (childRunning()) usage("start: the process before is still running");
    if (childStarted) {
        if (childJob) CloseHandle(childJob);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
        childJob = NULL;
        childStarted = false;
        currentBox = currentDialog = NULL;
        finishedWindows.clear();
        reportedWindows.clear();
    }
    std::vector<wchar_t> env;
    if (!extraEnvironment.empty()) {
        // The driver's own environment, with the extra variables replacing
        // any of the same name.
        auto nameOf = [](const std::wstring &v) { return v.substr(0, v.find(L'=', 1)); };
        std::vector<std::wstring> vars;
        wchar_t *block = GetEnvironmentStringsW();
        for (wchar_t *p = block; *p; p += wcslen(p) + 1) {
            std::wstring v = p;
            bool replaced = false;
            for (const std::wstring &e : extraEnvironment)
                if (_wcsicmp(nameOf(e).c_str(), nameOf(v).c_str()) == 0) replaced = true;
            if (!replaced) vars.push_back(v);
        }
        FreeEnvironmentStringsW(block);
        for (const std::wstring &e : extraEnvironment) vars.push_back(e);
        for (const std::wstring &v : vars) env.insert(env.end(), v.c_str(), v.c_str() + v.size() + 1);
        env.push_back(L'\0');
    }
    std::string line = ansi(cmdline);
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    std::string folder = ansi(workingFolder);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    DWORD flags = CREATE_SUSPENDED | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
    childStartTick = GetTickCount();
    HANDLE token = NULL;
    if (wideNext && limitedNext) fail(L"start", "wide and limited together are not supported");
    if (limitedNext) {
        limitedNext = false;
        HANDLE own;
        TOKEN_LINKED_TOKEN linked = {};
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own) ||
            !GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size))
            fail(L"limited", "no linked token, error " + std::to_string(GetLastError()));
        CloseHandle(own);
        token = linked.LinkedToken;
    }
    std::vector<wchar_t> wideLine(cmdline.begin(), cmdline.end());
    wideLine.push_back(L'\0');
    STARTUPINFOW siw = {};
    siw.cb = sizeof siw;
    BOOL started = wideNext && !token
                       ? CreateProcessW(NULL, wideLine.data(), NULL, NULL, FALSE, flags,
                                        env.empty() ? NULL : env.data(),
                                        workingFolder.empty() ? NULL : workingFolder.c_str(), &siw, &child)
                   : token ? CreateProcessAsUserA(token, NULL, buf.data(), NULL, NULL, FALSE, flags,
                                                env.empty() ? NULL : env.data(), folder.empty() ? NULL : folder.c_str(),
                                                &si, &child)
                         : CreateProcessA(NULL, buf.data(), NULL, NULL, FALSE, flags, env.empty() ? NULL : env.data(),
                                          folder.empty() ? NULL : folder.c_str(), &si, &child);
    if (token) CloseHandle(token);
    wideNext = false;
    if (!started) fail(L"start", "CreateProcessA failed, error " + std::to_string(GetLastError()));
    childStarted = true;
    // A job takes along whatever the program starts in turn when the
    // driver ends.
    childJob = CreateJobObjectW(NULL, NULL);
    if (childJob) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(childJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(childJob, child.hProcess)) {
            CloseHandle(childJob);
            childJob = NULL;
        }
    }
    if (watchNext) {
        watchHook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, NULL, watchEvent, child.dwProcessId, 0,
                                    WINEVENT_OUTOFCONTEXT);
        watched.clear();
        watchedWindows.clear();
    }
    ResumeThread(child.hThread);
    writeLine(Json()
                  .add("event", jsonString("started"))
                  .add("pid", (long long)child.dwProcessId)
                  .add("acp", (long long)GetACP())
                  .str());
}

static HWND controlOf(const std::wstring &command, const std::wstring &idText) {
    if (!currentDialog || !IsWindow(currentDialog)) fail(command, "no current dialog");
    if (idText == L"0") return currentDialog;
    int id = buttonId(idText);
    HWND c = id < 0 ? NULL : GetDlgItem(currentDialog, id);
    if (!c) fail(command, "the dialog has no control " + utf8(idText));
    return c;
}

// Describes windows as soon as wait-exit sees them, while they still exist,
// so that its list carries the texts of boxes the process closed on its own.
static void noteAppearances(std::vector<std::string> &notes, std::set<HWND> &seen) {
    for (HWND h : visibleWindows()) {
        if (finishedWindows.count(h) || reportedWindows.count(h) || seen.count(h)) continue;
        seen.insert(h);
        notes.push_back(describeAny(h));
    }
}

static void waitExit() {
    if (!childStarted) fail(L"wait-exit", "no process started");
    std::vector<std::string> notes;
    std::set<HWND> seen;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(child.hProcess, watchNext ? 1 : POLL_MS) == WAIT_TIMEOUT) {
        if (watchNext) watchPoll();
        noteAppearances(notes, seen);
        if (GetTickCount() - start >= waitLimitMs)
            fail(L"wait-exit", "process still running after " + std::to_string(waitLimitMs) + " ms");
    }
    std::string list = "[";
    for (const std::string &n : notes) {
        if (list.size() > 1) list += ",";
        list += n;
    }
    list += "]";
    Json exit;
    exit.add("event", jsonString("exit")).add("code", (long long)childExitCode()).add("windows", list);
    if (watchNext) {
        watchPoll();
        std::string all = "[";
        for (const std::string &w : watched) all += (all.size() > 1 ? "," : "") + w;
        exit.add("watched", all + "]").add("hooked", jsonBool(watchHook != NULL));
        if (watchHook) UnhookWinEvent(watchHook);
        watchHook = NULL;
        watchNext = false;
    }
    writeLine(exit.str());
}

// ---------------------------------------------------------------- windows of any process

struct TitleSearch {
    const std::wstring *title;
    HWND found;
};

// A callback of Windows: CALLBACK (stdcall) matters in the PE32 build.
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

static void capture(const std::wstring &cmd, HWND h, const std::wstring &file) {
    // The program paints into a surface that Wine copies to the screen when
    // its thread goes idle: ask for any pending paint, then take the pixels
    // once two grabs a while apart agree.
    RedrawWindow(h, NULL, NULL, RDW_UPDATENOW);
    sendQuery(h, WM_NULL);
    RECT r = clientOnScreen(h);
    int w = r.right - r.left, height = r.bottom - r.top;
    if (w <= 0 || height <= 0) fail(cmd, "empty client area");
    HDC screen = GetDC(NULL);
    Sleep(100);
    std::vector<COLORREF> pixels = grabPixels(screen, r.left, r.top, w, height);
    for (int tries = 0; tries < 40; tries++) {
        Sleep(60);
        std::vector<COLORREF> again = grabPixels(screen, r.left, r.top, w, height);
        if (again == pixels) break;
        pixels = again;
    }
    ReleaseDC(NULL, screen);
    // grabPixels gives 0x00RRGGBB.
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(height) + "\n255\n";
    for (COLORREF c : pixels) {
        ppm += (char)((c >> 16) & 0xFF);
        ppm += (char)((c >> 8) & 0xFF);
        ppm += (char)(c & 0xFF);
    }
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) fail(cmd, "cannot write " + utf8(file));
    DWORD written = 0;
    WriteFile(out, ppm.data(), (DWORD)ppm.size(), &written, NULL);
    CloseHandle(out);
    writeLine(Json().add("event", jsonString("captured")).add("rect", rectJson(r)).str());
}

// ---------------------------------------------------------------- script

static std::vector<std::wstring> tokenizeScript(const std::wstring &text) {
    std::vector<std::wstring> tokens;
    size_t i = 0, n = text.size();
    while (i < n) {
        wchar_t c = text[i];
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            i++;
        } else if (c == L'#') {
            while (i < n && text[i] != L'\n') i++;
        } else if (c == L'"') {
            std::wstring t;
            for (i++; i < n && text[i] != L'"'; i++) {
                if (text[i] == L'\\' && i + 1 < n) {
                    wchar_t e = text[++i];
                    t += e == L'n' ? L'\n' : e == L't' ? L'\t' : e;
                } else {
                    t += text[i];
                }
            }
            if (i >= n) usage("unterminated quoted token in script");
            i++;
            tokens.push_back(t);
        } else {
            std::wstring t;
            while (i < n && text[i] != L' ' && text[i] != L'\t' && text[i] != L'\r' && text[i] != L'\n')
                t += text[i++];
            tokens.push_back(t);
        }
    }
    return tokens;
}

static std::wstring readScript(const std::wstring &name) {
    HANDLE h = name == L"-" ? GetStdHandle(STD_INPUT_HANDLE)
                            : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE || h == NULL) usage("cannot open script " + utf8(name));
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got > 0) bytes.append(buf, got);
    if (name != L"-") CloseHandle(h);
    return wide(bytes, CP_UTF8);
}

// Wine's mount manager redefines a drive: the next GetVolumeInformation of
// the drive reads the new folder's label.
struct UnixDriveDefinition {
    ULONG size, type, fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset, deviceOffset, labelOffset;
};
static const DWORD DefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

static void insertDisk(const std::wstring &cmd, const std::wstring &drive, const std::wstring &folder) {
    std::string unixFolder = utf8(folder);
    std::vector<char> buffer(sizeof(UnixDriveDefinition) + unixFolder.size() + 1, 0);
    UnixDriveDefinition *d = (UnixDriveDefinition *)buffer.data();
    d->size = (ULONG)buffer.size();
    d->type = DRIVE_REMOVABLE;
    d->letter = (WCHAR)towlower(drive[0]);
    d->mountPointOffset = (USHORT)sizeof(UnixDriveDefinition);
    memcpy(buffer.data() + sizeof(UnixDriveDefinition), unixFolder.c_str(), unixFolder.size() + 1);
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (manager == INVALID_HANDLE_VALUE) fail(cmd, "cannot open the mount manager");
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(manager, DefineUnixDrive, buffer.data(), (DWORD)buffer.size(), NULL, 0, &returned, NULL);
    CloseHandle(manager);
    if (!ok) fail(cmd, "the mount manager refused the drive (error " + std::to_string(GetLastError()) + ")");
    writeLine(Json().add("event", jsonString("inserted")).add("drive", jsonString(drive)).add("folder", jsonString(folder)).str());
}

// The version information and the icons of a file, as Explorer reads them.
static BOOL CALLBACK countGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    std::vector<std::wstring> *names = (std::vector<std::wstring> *)found;
    names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring((ULONG_PTR)name) : std::wstring(name));
    return TRUE;
}

static void describeResources(const std::wstring &cmd, const std::wstring &file) {
    LPCWSTR groupType = MAKEINTRESOURCEW(14);   // RT_GROUP_ICON
    Json j;
    j.add("event", jsonString("resources"));
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    j.add("versionInfo", jsonBool(size != 0));
    if (size) {
        std::vector<BYTE> info(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) fail(cmd, "GetFileVersionInfo failed");
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT length = 0;
        if (VerQueryValueW(info.data(), L"\\", (void **)&fixed, &length) && length >= sizeof *fixed) {
            auto dotted = [](DWORD high, DWORD low) {
                return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
                       std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
            };
            j.add("fileVersion", jsonString(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str()));
            j.add("productVersion", jsonString(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str()));
        }
        WORD *translation = NULL;
        if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", (void **)&translation, &length) && length >= 4) {
            wchar_t table[40];
            swprintf(table, 40, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
            j.add("translation", jsonString(std::wstring(table + 16, 8)));
            Json strings;
            for (const wchar_t *key : {L"ProductName", L"ProductVersion", L"FileVersion", L"CompanyName",
                                       L"FileDescription", L"LegalCopyright"}) {
                wchar_t *value = NULL;
                if (VerQueryValueW(info.data(), (std::wstring(table) + key).c_str(), (void **)&value, &length) && value)
                    strings.add(utf8(key).c_str(), jsonString(std::wstring(value)));
            }
            j.add("strings", strings.str());
        }
    }
    HMODULE image = LoadLibraryExW(file.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) fail(cmd, "LoadLibraryEx failed (error " + std::to_string(GetLastError()) + ")");
    std::vector<std::wstring> groups;
    EnumResourceNamesW(image, groupType, countGroup, (LONG_PTR)&groups);
    std::string names = "[";
    for (const std::wstring &g : groups) names += (names.size() > 1 ? "," : "") + jsonString(g);
    j.add("iconGroups", names + "]");
    if (!groups.empty()) {
        LPCWSTR first = groups[0][0] == L'#' ? MAKEINTRESOURCEW(_wtoi(groups[0].c_str() + 1)) : groups[0].c_str();
        j.add("groupFound", jsonBool(FindResourceW(image, first, groupType) != NULL));
        // The size of the image LoadImage picks for each requested size.
        std::string picked = "[";
        for (int want : {16, 32, 48, 256}) {
            HICON icon = (HICON)LoadImageW(image, first, IMAGE_ICON, want, want, 0);
            long long width = 0;
            ICONINFO ii;
            if (icon && GetIconInfo(icon, &ii)) {
                BITMAP bm;
                if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm)) width = bm.bmWidth;
                if (ii.hbmColor) DeleteObject(ii.hbmColor);
                if (ii.hbmMask) DeleteObject(ii.hbmMask);
            }
            if (icon) DestroyIcon(icon);
            picked += (picked.size() > 1 ? "," : "") + std::to_string(width);
        }
        j.add("loadedWidths", picked + "]");
    }
    FreeLibrary(image);
    writeLine(j.str());
}

struct Command {
    const wchar_t *name;
    int arguments;
};
static const Command COMMANDS[] = {
    {L"timeout", 1}, {L"send-timeout", 1}, {L"env", 1},         {L"cwd", 1},          {L"start", 1},     {L"box", 0},
    {L"press", 1},   {L"dialog", 0},      {L"dialog-title", 1}, {L"get-text", 1},  {L"wait-text", 2}, {L"wait-check", 2},
    {L"set-text", 2}, {L"click", 1},      {L"command", 1},      {L"wait-gone", 0}, {L"wait-exit", 0},
    {L"kill", 0},    {L"type", 2},        {L"send-command", 1}, {L"wait-enabled", 1}, {L"key", 2},
    {L"insert", 2},   {L"resources", 1}, {L"watch", 0},        {L"answer", 1},       {L"post", 4},
    {L"suspend", 0},  {L"resume", 0},    {L"sleep", 1},         {L"find", 1},         {L"wait-visible", 2},
    {L"send", 4},     {L"show", 2},      {L"capture", 2},       {L"rect", 1},         {L"syscolor", 1},
    {L"idle", 0},     {L"hook", 1},      {L"hold", 1},          {L"limited", 0},      {L"layout", 0},
    {L"move", 2},     {L"wide", 0},
};

static void run(const std::wstring &cmd, const std::vector<std::wstring> &a) {
    if (cmd == L"timeout") {
        waitLimitMs = (DWORD)wcstoul(a[0].c_str(), NULL, 10);
    } else if (cmd == L"send-timeout") {
        sendTimeoutMs = (UINT)wcstoul(a[0].c_str(), NULL, 10);
        sendFlags = SMTO_NORMAL;
    } else if (cmd == L"env") {
        if (a[0].find(L'=') == std::wstring::npos) usage("env needs NAME=VALUE");
        extraEnvironment.push_back(a[0]);
    } else if (cmd == L"cwd") {
        workingFolder = a[0];
    } else if (cmd == L"start") {
        startProcess(a[0]);
    } else if (cmd == L"box") {
        currentBox = waitForWindow(cmd, "a message box",
                                   [](HWND h) { return !finishedWindows.count(h) && isMessageBox(h); });
        reportedWindows.insert(currentBox);
        writeLine(describeBox(currentBox, true));
    } else if (cmd == L"press" || cmd == L"answer") {
        if (!currentBox || !IsWindow(currentBox)) fail(cmd, "no message box to press");
        int id = buttonId(a[0]);
        HWND button = id < 0 ? NULL : GetDlgItem(currentBox, id);
        if (!button || !IsWindowVisible(button)) fail(cmd, "the box has no button " + utf8(a[0]));
        // Posted: a sent message would block while the answer opens a modal loop.
        PostMessageW(currentBox, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        HWND box = currentBox;
        if (cmd == L"press") waitUntil(cmd, "box did not close", [box]() { return windowGone(box); });
        finishedWindows.insert(box);
        currentBox = NULL;
        writeLine(Json().add("event", jsonString(cmd == L"press" ? "pressed" : "answered"))
                      .add("button", jsonString(a[0]))
                      .str());
    } else if (cmd == L"post") {
        HWND c = controlOf(cmd, a[0]);
        if (!PostMessageW(c, (UINT)wcstoul(a[1].c_str(), NULL, 0), (WPARAM)wcstoull(a[2].c_str(), NULL, 0),
                          (LPARAM)wcstoull(a[3].c_str(), NULL, 0)))
            fail(cmd, "PostMessage failed, error " + std::to_string(GetLastError()));
        writeLine(Json().add("event", jsonString("posted")).add("id", jsonString(a[0])).str());
    } else if (cmd == L"suspend" || cmd == L"resume") {
        if (!childRunning()) fail(cmd, "no process running");
        DWORD count = cmd == L"suspend" ? SuspendThread(child.hThread) : ResumeThread(child.hThread);
        if (count == (DWORD)-1) fail(cmd, "failed, error " + std::to_string(GetLastError()));
        writeLine(Json().add("event", jsonString(cmd == L"suspend" ? "suspended" : "resumed")).str());
    } else if (cmd == L"sleep") {
        Sleep((DWORD)wcstoul(a[0].c_str(), NULL, 10));
    } else if (cmd == L"dialog" || cmd == L"dialog-title") {
        // Prefer an enabled dialog: it is the one on top of a modal chain.
        std::wstring title = cmd == L"dialog-title" ? a[0] : std::wstring();
        bool wantTitle = cmd == L"dialog-title";
        auto match = [&](HWND h) {
            return isDialogClass(h) && !isMessageBox(h) && (!wantTitle || windowText(h) == title);
        };
        HWND found = waitForWindow(cmd, "a dialog", match);
        long long seen = (long long)(GetTickCount() - childStartTick);
        for (HWND h : visibleWindows())
            if (match(h) && IsWindowEnabled(h)) {
                found = h;
                break;
            }
        currentDialog = found;
        reportedWindows.insert(found);
        writeLine(describeDialog(found, seen));
    } else if (cmd == L"get-text") {
        HWND c = controlOf(cmd, a[0]);
        writeLine(Json()
                      .add("event", jsonString("text"))
                      .add("id", jsonString(a[0]))
                      .add("text", jsonString(windowText(c)))
                      .str());
    } else if (cmd == L"wait-text") {
        HWND c = controlOf(cmd, a[0]);
        std::wstring want = a[1];
        waitUntil(cmd, "control " + utf8(a[0]) + " shows " + jsonString(windowText(c)) + ", not " + jsonString(want),
                  [c, want]() { return windowText(c) == want; });
        writeLine(Json()
                      .add("event", jsonString("text"))
                      .add("id", jsonString(a[0]))
                      .add("text", jsonString(want))
                      .str());
    } else if (cmd == L"wait-check") {
        HWND c = controlOf(cmd, a[0]);
        LRESULT want = (LRESULT)wcstol(a[1].c_str(), NULL, 10);
        waitUntil(cmd, "check box " + utf8(a[0]) + " has state " + std::to_string(sendQuery(c, BM_GETCHECK)),
                  [c, want]() { return sendQuery(c, BM_GETCHECK) == want; });
        writeLine(Json().add("event", jsonString("check")).add("id", jsonString(a[0])).add("check", (long long)want).str());
    } else if (cmd == L"set-text") {
        HWND c = controlOf(cmd, a[0]);
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)a[1].c_str(), sendFlags, sendTimeoutMs, &r))
            fail(cmd, "WM_SETTEXT timed out");
        writeLine(Json().add("event", jsonString("set-text")).add("id", jsonString(a[0])).str());
    } else if (cmd == L"wait-enabled") {
        HWND c = controlOf(cmd, a[0]);
        waitUntil(cmd, "control " + utf8(a[0]) + " is not enabled", [c]() { return IsWindowEnabled(c) != FALSE; });
        writeLine(Json().add("event", jsonString("enabled")).add("id", jsonString(a[0])).str());
    } else if (cmd == L"key") {
        HWND c = controlOf(cmd, a[0]);
        WPARAM vk = (WPARAM)wcstoul(a[1].c_str(), NULL, 0);
        PostMessageW(c, WM_KEYDOWN, vk, 1);
        PostMessageW(c, WM_KEYUP, vk, 0xC0000001);
        writeLine(Json().add("event", jsonString("key")).add("id", jsonString(a[0])).add("vk", (long long)vk).str());
    } else if (cmd == L"type") {
        HWND c = controlOf(cmd, a[0]);
        for (wchar_t ch : a[1])
            if (!SendMessageTimeoutW(c, WM_CHAR, ch, 1, sendFlags, sendTimeoutMs, NULL))
                fail(cmd, "WM_CHAR timed out");
        writeLine(Json().add("event", jsonString("typed")).add("id", jsonString(a[0])).str());
    } else if (cmd == L"send-command") {
        if (!currentDialog || !IsWindow(currentDialog)) fail(cmd, "no current dialog");
        int id = buttonId(a[0]);
        if (id < 0) usage("send-command needs a numeric id");
        if (!SendMessageTimeoutW(currentDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                 (LPARAM)GetDlgItem(currentDialog, id), sendFlags, sendTimeoutMs, NULL))
            fail(cmd, "WM_COMMAND timed out");
        writeLine(Json()
                      .add("event", jsonString("sent-command"))
                      .add("id", (long long)id)
                      .add("open", jsonBool(IsWindow(currentDialog) && IsWindowVisible(currentDialog)))
                      .str());
    } else if (cmd == L"click") {
        HWND c = controlOf(cmd, a[0]);
        PostMessageW(c, BM_CLICK, 0, 0);
        writeLine(Json().add("event", jsonString("clicked")).add("id", jsonString(a[0])).str());
    } else if (cmd == L"command") {
        if (!currentDialog || !IsWindow(currentDialog)) fail(cmd, "no current dialog");
        int id = buttonId(a[0]);
        if (id < 0) usage("command needs a numeric id");
        PostMessageW(currentDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(currentDialog, id));
        writeLine(Json().add("event", jsonString("command")).add("id", (long long)id).str());
    } else if (cmd == L"wait-gone") {
        if (!currentDialog) fail(cmd, "no current dialog");
        HWND d = currentDialog;
        waitUntil(cmd, "dialog did not close", [d]() { return windowGone(d); });
        finishedWindows.insert(d);
        currentDialog = NULL;
        writeLine(Json().add("event", jsonString("gone")).str());
    } else if (cmd == L"find") {
        std::wstring title = a[0];
        HWND found = NULL;
        waitUntil(cmd, "a window titled " + utf8(title), [&]() { return (found = findTitle(title)) != NULL; });
        currentDialog = found;
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        writeLine(Json().add("event", jsonString("found")).add("pid", (long long)pid).str());
    } else if (cmd == L"wait-visible") {
        HWND c = controlOf(cmd, a[0]);
        bool want = wcstol(a[1].c_str(), NULL, 10) != 0;
        waitUntil(cmd, "visibility " + utf8(a[1]) + " of " + utf8(a[0]),
                  [&]() { return (IsWindowVisible(c) != 0) == want; });
        writeLine(Json().add("event", jsonString("visible")).add("state", (long long)want).str());
    } else if (cmd == L"send") {
        HWND c = controlOf(cmd, a[0]);
        DWORD_PTR result = 0;
        SetLastError(0);
        if (!SendMessageTimeoutW(c, (UINT)wcstoul(a[1].c_str(), NULL, 0), (WPARAM)wcstoull(a[2].c_str(), NULL, 0),
                                 (LPARAM)wcstoull(a[3].c_str(), NULL, 0), sendFlags, sendTimeoutMs, &result) &&
            GetLastError() != 0)
            fail(cmd, "SendMessage failed, error " + std::to_string(GetLastError()));
        writeLine(Json().add("event", jsonString("sent")).add("result", (long long)(LONG_PTR)result).str());
    } else if (cmd == L"show") {
        ShowWindow(controlOf(cmd, a[0]), wcstol(a[1].c_str(), NULL, 10) ? SW_SHOW : SW_HIDE);
        writeLine(Json().add("event", jsonString("shown")).str());
    } else if (cmd == L"capture") {
        capture(cmd, controlOf(cmd, a[0]), a[1]);
    } else if (cmd == L"rect") {
        HWND c = controlOf(cmd, a[0]);
        RECT w;
        GetWindowRect(c, &w);
        writeLine(Json()
                      .add("event", jsonString("rect"))
                      .add("window", rectJson(w))
                      .add("client", rectJson(clientOnScreen(c)))
                      .str());
    } else if (cmd == L"layout") {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(controlOf(cmd, L"0"), RegisterWindowMessageW(L"SfxTestLayout"), 0, 0, sendFlags,
                                 sendTimeoutMs, &result))
            fail(cmd, "the window did not answer");
        writeLine(Json().add("event", jsonString("layout")).str());
    } else if (cmd == L"move") {
        if (!SetWindowPos(controlOf(cmd, L"0"), NULL, wcstol(a[0].c_str(), NULL, 10), wcstol(a[1].c_str(), NULL, 10), 0,
                          0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            fail(cmd, "SetWindowPos failed, error " + std::to_string(GetLastError()));
        writeLine(Json().add("event", jsonString("moved")).str());
    } else if (cmd == L"syscolor") {
        COLORREF c = GetSysColor((int)wcstol(a[0].c_str(), NULL, 10));
        char buf[16];
        snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
        writeLine(Json().add("event", jsonString("syscolor")).add("color", jsonString(buf)).str());
    } else if (cmd == L"idle") {
        DWORD pid = 0;
        GetWindowThreadProcessId(controlOf(cmd, L"0"), &pid);
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
        DWORD r = process ? WaitForInputIdle(process, waitLimitMs) : WAIT_FAILED;
        if (process) CloseHandle(process);
        if (r != 0) fail(cmd, "the process did not become idle");
        writeLine(Json().add("event", jsonString("idle")).str());
    } else if (cmd == L"hook") {
        HMODULE dll = LoadLibraryW(a[0].c_str());
        HOOKPROC proc = dll ? (HOOKPROC)(void *)GetProcAddress(dll, "CallWndProcHook") : NULL;
        if (!proc) fail(cmd, "cannot load the hook from " + utf8(a[0]));
        if (!SetWindowsHookExA(WH_CALLWNDPROC, proc, dll, 0))
            fail(cmd, "SetWindowsHookEx failed, error " + std::to_string(GetLastError()));
        writeLine(Json().add("event", jsonString("hooked")).str());
    } else if (cmd == L"hold") {
        DWORD saved = waitLimitMs;
        waitLimitMs = 24 * 3600 * 1000;
        std::wstring file = a[0];
        waitUntil(cmd, "file " + utf8(file), [&]() { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; });
        waitLimitMs = saved;
        writeLine(Json().add("event", jsonString("released")).str());
    } else if (cmd == L"wait-exit") {
        waitExit();
    } else if (cmd == L"watch") {
        watchNext = true;
    } else if (cmd == L"limited") {
        limitedNext = true;
    } else if (cmd == L"wide") {
        wideNext = true;
    } else if (cmd == L"insert") {
        insertDisk(cmd, a[0], a[1]);
    } else if (cmd == L"resources") {
        describeResources(cmd, a[0]);
    } else if (cmd == L"kill") {
        stopChild();
        writeLine(Json().add("event", jsonString("killed")).str());
    }
}

int main() {
    // Rectangles and pixels as the screen has them, whatever its resolution
    // (a program unaware of it would see them scaled to 96 pixels per inch).
    SetProcessDPIAware();
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> tokens;
    if (argc >= 3 && std::wstring(argv[1]) == L"-f")
        tokens = tokenizeScript(readScript(argv[2]));
    else
        for (int i = 1; i < argc; i++) tokens.push_back(argv[i]);
    if (tokens.empty()) usage("no commands (see the head of sfxdriver.cpp)");

    for (size_t i = 0; i < tokens.size();) {
        const Command *found = NULL;
        for (const Command &c : COMMANDS)
            if (tokens[i] == c.name) found = &c;
        if (!found) usage("unknown command " + utf8(tokens[i]));
        if (i + 1 + found->arguments > tokens.size()) usage(utf8(tokens[i]) + ": missing argument");
        std::vector<std::wstring> args(tokens.begin() + i + 1, tokens.begin() + i + 1 + found->arguments);
        run(found->name, args);
        i += 1 + found->arguments;
    }
    bool stillRunning = childRunning();
    stopChild();
    writeLine(Json().add("event", jsonString("done")).add("terminated", jsonBool(stillRunning)).str());
    return 0;
}
