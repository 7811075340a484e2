// statushook.dll: a WH_CALLWNDPROC hook that sfxdriver installs for the whole
// desktop. In a process whose environment names a log file in SFXTEST_TEXTLOG
// it appends one line per message of interest, so that a scenario can read
// what a dialog showed even after the dialog has gone (control id 0: a
// top-level window):
//
//   T <tab> control id <tab> text        WM_SETTEXT on an ANSI dialog or its
//                                        controls (line breaks as \n)
//   F <tab> control id <tab> face <tab> height <tab> charset    WM_SETFONT
//   S <tab> control id <tab> 1 or 0      WM_SHOWWINDOW (shown or hidden)
//   L <tab> control id <tab> class <tab> style <tab> visible <tab> left
//     <tab> top <tab> right <tab> bottom <tab> client width <tab> client
//     height <tab> text width <tab> text height <tab> check mark width
//     <tab> text
//                                        the layout of a window and its
//                                        controls, when the driver sends it
//                                        the registered message
//                                        "SfxTestLayout" (its layout command):
//                                        one line for the window (id 0; its
//                                        client area) and one per control
//                                        (its window rectangle); on the
//                                        screen, in the program's own pixels;
//                                        the text measured with the control's
//                                        font as the control lays it out (a
//                                        static's lines broken at its width,
//                                        anything else on one line)
#include <windows.h>

static char logPath[MAX_PATH];
static int state;                       // 0 unknown, 1 logging, 2 not this process
static UINT layoutMessage;              // "SfxTestLayout", registered once logging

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

static void logLayoutOf(HWND h, int id, int checkWidth) {
    char cls[64] = "", text[512] = "";
    GetClassNameA(h, cls, sizeof cls);
    LONG style = GetWindowLongA(h, GWL_STYLE);
    RECT client, calc = {0, 0, 0, 0}, place;
    GetClientRect(h, &client);
    GetWindowRect(h, &place);
    if (id == 0) {
        POINT origin = {0, 0};
        ClientToScreen(h, &origin);
        SetRect(&place, origin.x, origin.y, origin.x + client.right, origin.y + client.bottom);
    }
    if (id != 0) {
        GetWindowTextA(h, text, sizeof text);
        HDC dc = GetDC(h);
        HFONT font = (HFONT)SendMessageA(h, WM_GETFONT, 0, 0);
        HGDIOBJ previous = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
        UINT flags = DT_CALCRECT | DT_EXPANDTABS;
        int type = style & SS_TYPEMASK;
        if (!lstrcmpiA(cls, "Static") && (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT)) {
            flags |= DT_WORDBREAK;
            calc.right = client.right;
            if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
        } else {
            flags |= DT_SINGLELINE;
        }
        if (text[0]) DrawTextA(dc, text, -1, &calc, flags);
        SelectObject(dc, previous);
        ReleaseDC(h, dc);
    }
    char line[700];
    int n = wsprintfA(line, "L\t%d\t%s\t%lu\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t", id, cls,
                      (unsigned long)style, IsWindowVisible(h) ? 1 : 0, (int)place.left, (int)place.top,
                      (int)place.right, (int)place.bottom, (int)client.right, (int)client.bottom, (int)calc.right,
                      (int)calc.bottom, checkWidth);
    for (const char *p = text; *p && n < (int)sizeof line - 4; p++) {
        if (*p == '\n') {
            line[n++] = '\\';
            line[n++] = 'n';
        } else if (*p != '\r' && *p != '\t') {
            line[n++] = *p;
        }
    }
    line[n++] = '\n';
    append(line, n);
}

static void logLayout(HWND window) {
    int checkWidth = GetSystemMetrics(SM_CXMENUCHECK);
    logLayoutOf(window, 0, checkWidth);
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        logLayoutOf(c, GetDlgCtrlID(c), checkWidth);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK CallWndProcHook(int code, WPARAM wParam, LPARAM lParam) {
    if (state == 0) {
        DWORD n = GetEnvironmentVariableA("SFXTEST_TEXTLOG", logPath, sizeof logPath);
        state = n > 0 && n < sizeof logPath ? 1 : 2;
        if (state == 1) layoutMessage = RegisterWindowMessageA("SfxTestLayout");
    }
    if (code == HC_ACTION && state == 1) {
        const CWPSTRUCT *m = (const CWPSTRUCT *)lParam;
        int id = (GetWindowLongA(m->hwnd, GWL_STYLE) & WS_CHILD) ? GetDlgCtrlID(m->hwnd) : 0;
        // Only the windows of ANSI dialogs: the program's own. Their texts
        // arrive here as the program passed them, also to the controls that
        // the themed common controls make Unicode windows.
        HWND dialog = (GetWindowLongA(m->hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(m->hwnd) : m->hwnd;
        if (m->message == WM_SETTEXT && m->lParam && !IsWindowUnicode(dialog))
            logText(id, (const char *)m->lParam);
        else if (m->message == WM_SETFONT)
            logFont(id, (HFONT)m->wParam);
        else if (m->message == WM_SHOWWINDOW)
            logShow(id, (BOOL)m->wParam);
        else if (m->message == layoutMessage)
            logLayout(m->hwnd);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}
