// The progress meter: control 201 of the main dialog. A bar whose done part
// is painted in the highlight colour and whose rest in the highlight-text
// colour. Range and position are 16-bit words in the window's extra bytes.
//
// Also the current-file line: the status line, just above the meter, says
// "Unzipping" and the current file in the dialog's own font and colours,
// whether the meter is shown or not.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "extract/paths.h"
#include "extract/progress.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/format.h"
#include "platform/win32/win32_platform.h"
#include "ui/shown_text.h"

HWND RunMeter;
HWND RunStatus;

namespace {

const int RangeWord = 0;
const int PositionWord = 2;
// "Unzipping " and a name part of up to 260 characters, and the terminator.
const size_t FileTextCapacity = 292;

// The name part the status line got last while the meter is shown, and
// when. A run of a big archive with many small files would otherwise set a
// name no one can see for each file (under Wine each costs a dozen round
// trips to the server): a new name waits until the last one is NameInterval
// old, a display showing a frame every 16 ms or so. The meter's next move
// puts up the name that was held back.
char ShownName[FileTextCapacity];
DWORD ShownAt;
const DWORD NameInterval = 16;

bool sameText(const char* a, const char* b) {
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

int measureOnDc(const char* text, int length, void* dc) {
    SIZE size = {0, 0};
    GetTextExtentPoint32A(static_cast<HDC>(dc), text, length, &size);
    return size.cx;
}

void repaintNow(HWND meter) {
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(meter);
}

void paint(HWND meter) {
    int range = static_cast<uint16_t>(SendMessageA(meter, MTM_GETRANGE, 0, 0));
    int position = static_cast<uint16_t>(SendMessageA(meter, MTM_GETPOS, 0, 0));
    if (range == 0) {
        range = 1;
        position = 0;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(meter, &ps);
    RECT client;
    GetClientRect(meter, &client);
    int doneWidth = client.right * position / range;
    RECT rest = client;
    client.right = doneWidth;
    rest.left = doneWidth;
    FillRect(dc, &client, GetSysColorBrush(COLOR_HIGHLIGHT));
    FillRect(dc, &rest, GetSysColorBrush(COLOR_HIGHLIGHTTEXT));
    EndPaint(meter, &ps);
}

}  // namespace

LRESULT CALLBACK Meter(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SendMessageA(meter, MTM_SETRANGE, 100, 0);
        SendMessageA(meter, MTM_SETPOS, 50, 0);
        return 0;
    case WM_PAINT:
        paint(meter);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case MTM_SETRANGE:
    case MTM_SETPOS: {
        int word = message == MTM_SETRANGE ? RangeWord : PositionWord;
        if (static_cast<WORD>(GetWindowWord(meter, word)) != LOWORD(wParam)) {
            SetWindowWord(meter, word, LOWORD(wParam));
            repaintNow(meter);
        }
        return 0;
    }
    case MTM_GETRANGE:
    case MTM_GETPOS:
        return static_cast<uint16_t>(GetWindowWord(meter, message == MTM_GETRANGE ? RangeWord : PositionWord));
    }
    return DefWindowProcA(meter, message, wParam, lParam);
}

void registerMeterClass() {
    WNDCLASSA meterClass = {};
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = Meter;
    meterClass.cbWndExtra = 4;
    meterClass.hInstance = AppInstance;
    meterClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    meterClass.lpszClassName = "Meter";
    RegisterClassA(&meterClass);
}

// Set while the archive is checked before a run: the status line says so
// instead of naming a file.
bool CheckingArchive;
const char CheckingText[] = "Checking the archive";

void currentFileText(HDC dc, int width, char* text, size_t capacity) {
    if (CheckingArchive) {
        lstrcpynA(text, CheckingText, static_cast<int>(capacity));
        return;
    }
    fitFileText(namePart(Entry.shownName), width, measureOnDc, dc, text, capacity);
}

namespace {

// The status line is one centred line: a name too long for it is fitted
// with the status line's own font, so that it never wraps out of sight.
void setStatusLine() {
    HWND status = RunStatus;
    RECT client;
    GetClientRect(status, &client);
    HDC dc = GetDC(status);
    HGDIOBJ previousFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(status, WM_GETFONT, 0, 0)));
    char text[FileTextCapacity];
    currentFileText(dc, client.right, text, sizeof text);
    SelectObject(dc, previousFont);
    ReleaseDC(status, dc);
    lstrcpynA(ShownName, namePart(Entry.shownName), sizeof ShownName);
    ShownAt = GetTickCount();
    SetWindowTextA(status, text);
    InvalidateRect(status, nullptr, FALSE);
}

}  // namespace

void showArchiveCheck(uint16_t percent) {
    CheckingArchive = percent != ArchiveCheckDone;
    // Without the meter (or without the dialog) the archive is small, and
    // its check is over before a line about it could be read.
    if (!RunMeter || !ExtractRun.meterShown)
        return;
    // The line changes at the start and at the end of the check only; at
    // the end it waits, empty, for the first file.
    if (percent == 0)
        setStatusLine();
    else if (!CheckingArchive) {
        ShownName[0] = '\0';
        SetWindowTextA(RunStatus, "");
    }
    // The bar runs through the check, then starts again for the files.
    WORD position = CheckingArchive ? percent : 0;
    if (static_cast<WORD>(GetWindowWord(RunMeter, PositionWord)) != position)
        SendMessageA(RunMeter, MTM_SETPOS, position, 0);
}

void showAskedFile() { setStatusLine(); }

void ShowCurrentFile() {
    if (ExtractRun.meterShown && GetTickCount() - ShownAt < NameInterval)
        return;                         // the meter's next move puts it up
    setStatusLine();
}

void updateMeter(uint16_t percent) {
    HWND meter = RunMeter;
    if (!meter)
        return;
    if (ExtractRun.meterShown) {
        // Repainted only when the position changes (MTM_SETPOS repaints
        // then); a name that ShowCurrentFile held back goes up now.
        if (static_cast<WORD>(GetWindowWord(meter, PositionWord)) != percent)
            SendMessageA(meter, MTM_SETPOS, percent, 0);
        if (GetTickCount() - ShownAt >= NameInterval && !sameText(ShownName, namePart(Entry.shownName)))
            setStatusLine();
        return;
    }
    // Hidden: what is due in the dialog (the status line) is painted now.
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(MainWindow);
}
