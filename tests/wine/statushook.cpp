// statushook.dll: a WH_CALLWNDPROC hook that sfxdriver installs for the whole
// desktop. In a process whose environment names a log file in SFXTEST_TEXTLOG
// it appends one line per message of interest, so that a scenario can read
// what a dialog showed even after the dialog has gone (control id 0: a
// top-level window):
//
//   T <tab> control id <tab> text        WM_SETTEXT on an ANSI window (line
//                                        breaks as \n)
//   F <tab> control id <tab> face <tab> height <tab> charset    WM_SETFONT
//   S <tab> control id <tab> 1 or 0      WM_SHOWWINDOW (shown or hidden)
#include <windows.h>

static char logPath[MAX_PATH];
static int state;                       // 0 unknown, 1 logging, 2 not this process

static void append(const char *line, int n) {
    HANDLE f = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, line, (DWORD)n, &written, NULL);
    CloseHandle(f);
}

static void logText(int id, const char *text) {
    char line[1200];
    int n = wsprintfA(line, "T\t%d\t", id);
    for (const char *p = text; *p && n < (int)sizeof line - 4; p++) {
        if (*p == '\n') {
            line[n++] = '\\';
            line[n++] = 'n';
        } else if (*p != '\r') {
            line[n++] = *p;
        }
    }
    line[n++] = '\n';
    append(line, n);
}

static void logFont(int id, HFONT font) {
    LOGFONTA f = {};
    if (!font || !GetObjectA(font, sizeof f, &f)) lstrcpyA(f.lfFaceName, "(none)");
    char line[200];
    int n = wsprintfA(line, "F\t%d\t%s\t%d\t%d\n", id, f.lfFaceName, (int)f.lfHeight, (int)f.lfCharSet);
    append(line, n);
}

static void logShow(int id, BOOL shown) {
    char line[64];
    int n = wsprintfA(line, "S\t%d\t%d\n", id, shown ? 1 : 0);
    append(line, n);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK CallWndProcHook(int code, WPARAM wParam, LPARAM lParam) {
    if (state == 0) {
        DWORD n = GetEnvironmentVariableA("SFXTEST_TEXTLOG", logPath, sizeof logPath);
        state = n > 0 && n < sizeof logPath ? 1 : 2;
    }
    if (code == HC_ACTION && state == 1) {
        const CWPSTRUCT *m = (const CWPSTRUCT *)lParam;
        int id = (GetWindowLongA(m->hwnd, GWL_STYLE) & WS_CHILD) ? GetDlgCtrlID(m->hwnd) : 0;
        // Only ANSI windows: the program's own dialogs. Their texts arrive
        // here as the program passed them.
        if (m->message == WM_SETTEXT && m->lParam && !IsWindowUnicode(m->hwnd))
            logText(id, (const char *)m->lParam);
        else if (m->message == WM_SETFONT)
            logFont(id, (HFONT)m->wParam);
        else if (m->message == WM_SHOWWINDOW)
            logShow(id, (BOOL)m->wParam);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}
