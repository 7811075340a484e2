// sample: a small Win32 program with message boxes and a dialog, on which
// the driver and the runner prove themselves; also the resident idle process
// that keeps a test prefix warm.
//
//   sample box FLAGS CAPTION TEXT [FLAGS CAPTION TEXT ...]
//       shows the boxes one after another (FLAGS in hex, no owner); stops at
//       the first answer No or Cancel; the exit code is the last answer
//   sample dialog
//       the dialog of sample.rc; OK ends with 100 + the check state of 102,
//       Show (103) shows the text of edit 106 in a box owned by the dialog
//   sample where NAME
//       shows the variable NAME in a box captioned with the current folder
//   sample idle READYFILE
//       creates a window, then the file READYFILE, then waits forever

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample.h"

static INT_PTR CALLBACK dialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextA(dlg, IDC_FOLDER, "C:\\start");
        CheckDlgButton(dlg, IDC_OVERWRITE, BST_CHECKED);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK:
            EndDialog(dlg, 100 + IsDlgButtonChecked(dlg, IDC_OVERWRITE));
            return TRUE;
        case IDCANCEL:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        case IDC_SHOW: {
            char text[300];
            GetDlgItemTextA(dlg, IDC_FOLDER, text, sizeof text);
            MessageBoxA(dlg, text, "Sample", MB_OK | MB_ICONWARNING);
            return TRUE;
        }
        }
        break;
    }
    return FALSE;
}

int main(int argc, char **argv) {
    if (argc >= 2 && !strcmp(argv[1], "box")) {
        int answer = 0;
        for (int i = 2; i + 2 < argc; i += 3) {
            answer = MessageBoxA(NULL, argv[i + 2], argv[i + 1], (UINT)strtoul(argv[i], NULL, 16));
            if (answer == IDNO || answer == IDCANCEL) break;
        }
        return answer;
    }
    if (argc >= 2 && !strcmp(argv[1], "dialog"))
        return (int)DialogBoxParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_SAMPLE), NULL, dialogProc, 0);
    if (argc >= 3 && !strcmp(argv[1], "where")) {
        char value[300] = "", folder[300] = "";
        GetEnvironmentVariableA(argv[2], value, sizeof value);
        GetCurrentDirectoryA(sizeof folder, folder);
        return MessageBoxA(NULL, value, folder, MB_OK);
    }
    if (argc >= 3 && !strcmp(argv[1], "idle")) {
        // A window makes the prefix start its desktop and window machinery.
        CreateWindowA("STATIC", "sample idle", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
        HANDLE f = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        MSG m;
        while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
        return 0;
    }
    return 2;
}
