// Win32 state shared by the platform layer and the dialogs.
#pragma once

#include <windows.h>

extern HINSTANCE AppInstance;
extern HWND MainWindow;          // owner of every message box once the dialog exists
extern HCURSOR WaitCursor;
extern HCURSOR ArrowCursor;

// Opens name as _lcreat would (read and write, shared, normal attributes),
// with the disposition given.
HANDLE createFileNamed(const WCHAR* name, DWORD disposition);
