// The Win32 dialogs' shared state and entry points.
#pragma once

#include <windows.h>

// The shell's folder browser, resolved at run time; each is null when missing.
// Declared with plain pointers so this header needs no shell headers.
typedef void*(WINAPI* BrowseForFolderFn)(void* browseInfo);
typedef HRESULT(WINAPI* GetMallocFn)(void** allocator);
typedef BOOL(WINAPI* GetPathFromIdListFn)(const void* idList, char* path);

extern HFONT DbcsDialogFont;
extern BrowseForFolderFn pSHBrowseForFolder;
extern GetMallocFn pSHGetMalloc;
extern GetPathFromIdListFn pSHGetPathFromIDList;

// Controls of the main dialog (its template is in messages/dialogs.py).
enum : int {
    IdUnzip = 1, IdClose = 2,
    IdPrompt = 101, IdOverwrite = 102, IdBlankLine = 103, IdHelp = 104,
    IdFolderLabel = 105, IdFolder = 106, IdStatus = 109, IdHiddenCheck = 111,
    IdAbout = 112, IdArchiver = 113, IdBrowse = 115, IdMeter = 201,
};

// The meter control's messages: range and position, each a 16-bit word.
enum : UINT {
    MTM_SETRANGE = WM_USER, MTM_GETRANGE, MTM_SETPOS, MTM_GETPOS,
};

// The meter's timer, which may reveal the meter half a second into a run.
const UINT_PTR IDT_METER = 69;

INT_PTR CALLBACK MainDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK Meter(HWND meter, UINT message, WPARAM wParam, LPARAM lParam);

// The commands of the main dialog, one file each.
void unzipCommand(HWND dialog);             // extract_run.cpp
void meterTimer(HWND dialog, WPARAM timer); // extract_run.cpp
void browseCommand(HWND dialog);            // browse.cpp
void archiverCommand(HWND dialog);          // commands.cpp
void helpCommand();                         // commands.cpp
void aboutCommand();                        // commands.cpp

// Controls of the password dialog (its template is in messages/dialogs.py).
enum : int { IdPasswordText = 401, IdPasswordEdit = 402 };

INT_PTR CALLBACK PasswordDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Asks for the password when the archive is encrypted: 0 means the run must
// not start (the user cancelled), anything else that it goes on.
int askPassword(HWND owner);

// Centres a dialog on the screen, keeping its size and activation.
void centreOnScreen(HWND dialog);
// The window title of the main dialog and the licence page: "Quobix
// Self-Extractor - NAME", or the caption with SFX_TITLE_FROM_CAPTION.
void setFileTitle(HWND dialog);                 // main_dialog.cpp

// Controls of the licence page (its template is in messages/dialogs.py);
// Decline is IDCANCEL.
enum : int { IdLicenseText = 301, IdAccept = 302 };

// Close while a run goes on: the abort question; Yes sets AbortChosen, which
// the run's next poll of the queue takes (abort_pump.cpp).
void closeDuringRun();
extern bool AbortChosen;
// When the Unzip command began its run (GetTickCount).
extern DWORD RunStartTime;
// The main dialog's meter (null when the template has none) and status
// line, looked up once per run: under Wine each look-up of a dialog item is
// a trip to the server, and the run updates them every 64 KiB.
extern HWND RunMeter;
extern HWND RunStatus;

// "Unzipping" and the current entry's name part, bounded by capacity and
// fitted to width pixels as the font selected into dc draws it.
void currentFileText(HDC dc, int width, char* text, size_t capacity);
