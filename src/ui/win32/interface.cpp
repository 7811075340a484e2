// Start-up's side of the interface: the dialog font for double-byte code
// pages, the cursors, the shell's folder browser loaded at run time; and
// what every dialog shares.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"
#include "messages/format.h"
#include "platform/win32/win32_platform.h"

HFONT DbcsDialogFont;
static HMODULE ShellLibrary;
BrowseForFolderFn pSHBrowseForFolder;
GetMallocFn pSHGetMalloc;
GetPathFromIdListFn pSHGetPathFromIDList;

void prepareInterface() {
    // The manifest asks for the themed common controls. Windows XP has them
    // stand in for the standard controls only once comctl32 is loaded;
    // later systems load it when a dialog first needs it.
    LoadLibraryA("comctl32.dll");
    switch (GetACP()) {
    case 874: case 932: case 936: case 949: case 950: {
        // 14 pixels at 96 pixels per inch; the process sees the display's
        // true resolution, so the font grows with it like the dialogs.
        HDC screen = GetDC(nullptr);
        LOGFONTA font = {};
        font.lfHeight = 14 * GetDeviceCaps(screen, LOGPIXELSY) / 96;
        ReleaseDC(nullptr, screen);
        font.lfCharSet = 128;
        font.lfClipPrecision = 0x12;
        font.lfQuality = 2;
        font.lfPitchAndFamily = 2;
        copyText(font.lfFaceName, sizeof font.lfFaceName, "Helv");
        DbcsDialogFont = CreateFontIndirectA(&font);
        break;
    }
    }
    WaitCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT));
    ArrowCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));

    ShellLibrary = LoadLibraryA("Shell32.dll");
    if (ShellLibrary) {
        pSHBrowseForFolder = reinterpret_cast<BrowseForFolderFn>(
            reinterpret_cast<void*>(GetProcAddress(ShellLibrary, "SHBrowseForFolder")));
        pSHGetMalloc = reinterpret_cast<GetMallocFn>(
            reinterpret_cast<void*>(GetProcAddress(ShellLibrary, "SHGetMalloc")));
        pSHGetPathFromIDList = reinterpret_cast<GetPathFromIdListFn>(
            reinterpret_cast<void*>(GetProcAddress(ShellLibrary, "SHGetPathFromIDList")));
    }
}

void releaseInterface() {
    if (ShellLibrary)
        FreeLibrary(ShellLibrary);
    ShellLibrary = nullptr;
}

void centreOnScreen(HWND dialog) {
    RECT window;
    GetWindowRect(dialog, &window);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) / 2;
    SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}
