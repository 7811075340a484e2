// The progress meter: control 201 of the main dialog. A bar whose done part
// is painted in the highlight colours and whose rest in the inverse colours,
// with "Unzipping" and the current file centred across both, so that the
// text changes colour where the bar ends. Range and position are 16-bit
// words in the window's extra bytes.
//
// Also the current-file display in the status line, for runs in which the
// meter is hidden.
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

// Room left free at either end of the meter's text.
const int MeterTextMargin = 4;

// The name part the meter drew last, and when. A run moves the meter every
// 64 KiB while the picture changes only with the percentage or the file: a
// repaint that would draw the same again is skipped (under Wine each
// repaint costs a dozen round trips to the server). A new name alone waits
// until the last paint is NameInterval old: a display shows a frame every
// 16 ms or so, and a run of small files would otherwise paint names no one
// can see, one per file.
char PaintedName[FileTextCapacity];
DWORD PaintedAt;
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

// 6 points of "MS Sans Serif" at the display's resolution, made afresh for
// every paint. The paint's own device context is the display's and tells
// its resolution (a display context made for the purpose costs the window
// system far more).
HFONT createMeterFont(HDC dc) {
    int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    LOGFONTA font = {};
    font.lfHeight = -6 * pixelsPerInch / 72;
    font.lfCharSet = 128;
    copyText(font.lfFaceName, sizeof font.lfFaceName, "MS Sans Serif");
    return CreateFontIndirectA(&font);
}

void swapColours(HDC dc) {
    COLORREF background = GetBkColor(dc);
    SetBkColor(dc, GetTextColor(dc));
    SetTextColor(dc, background);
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
    HFONT font = createMeterFont(dc);
    HGDIOBJ previousFont = font ? SelectObject(dc, font) : nullptr;

    RECT client;
    GetClientRect(meter, &client);
    char text[FileTextCapacity];
    currentFileText(dc, client.right - 2 * MeterTextMargin, text, sizeof text);
    int length = static_cast<int>(textLength(text));
    lstrcpynA(PaintedName, namePart(Entry.shownName), sizeof PaintedName);
    PaintedAt = GetTickCount();

    // The done part: highlight behind highlight-text letters.
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    swapColours(dc);

    int doneWidth = client.right * position / range;
    RECT done = {0, 0, doneWidth, client.bottom};
    RECT rest = {doneWidth, 0, client.right, client.bottom};

    // Both parts centre the same text on the whole control and clip it to
    // their own rectangle. Should the measurement fail, the text sits at
    // the top quarter as if it had no height.
    SIZE letter = {0, 0};
    GetTextExtentPoint32A(dc, "X", 1, &letter);
    int x = client.right / 2;
    int y = (client.bottom - letter.cy) >> 2;
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &done, text, length, nullptr);
    swapColours(dc);
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, length, nullptr);

    if (previousFont) {
        SelectObject(dc, previousFont);
        DeleteObject(font);
    }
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

// Set while the archive is checked before a run: the meter and the status
// line say so instead of naming a file.
bool CheckingArchive;
const char CheckingText[] = "Checking the archive";

void currentFileText(HDC dc, int width, char* text, size_t capacity) {
    if (CheckingArchive) {
        lstrcpynA(text, CheckingText, static_cast<int>(capacity));
        return;
    }
    fitFileText(namePart(Entry.shownName), width, measureOnDc, dc, text, capacity);
}

void showArchiveCheck(uint16_t percent) {
    CheckingArchive = percent != ArchiveCheckDone;
    if (!RunMeter)
        return;                         // no dialog: nothing to show it in
    // The text changes at the start and at the end of the check only.
    bool newText = percent == 0 || !CheckingArchive;
    // Without the meter the archive is small, and its check is over before
    // a line about it could be read.
    if (!ExtractRun.meterShown)
        return;
    // The bar runs through the check, then starts again for the files.
    WORD position = CheckingArchive ? percent : 0;
    if (static_cast<WORD>(GetWindowWord(RunMeter, PositionWord)) != position)
        SendMessageA(RunMeter, MTM_SETPOS, position, 0);
    else if (newText)
        repaintNow(RunMeter);
}

// The status line is one centred line: a name too long for it is fitted
// with the status line's own font, so that it never wraps out of sight.
void ShowCurrentFile() {
    if (ExtractRun.meterShown)
        return;                         // the meter shows it at its next repaint
    HWND status = RunStatus;
    RECT client;
    GetClientRect(status, &client);
    HDC dc = GetDC(status);
    HGDIOBJ previousFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(status, WM_GETFONT, 0, 0)));
    char text[FileTextCapacity];
    currentFileText(dc, client.right, text, sizeof text);
    SelectObject(dc, previousFont);
    ReleaseDC(status, dc);
    SetWindowTextA(status, text);
    InvalidateRect(status, nullptr, FALSE);
}

void updateMeter(uint16_t percent) {
    HWND meter = RunMeter;
    if (!meter)
        return;
    if (ExtractRun.meterShown) {
        // Repainted only when what it draws has changed: the position
        // (MTM_SETPOS repaints then), or else the file whose name it shows.
        if (static_cast<WORD>(GetWindowWord(meter, PositionWord)) != percent)
            SendMessageA(meter, MTM_SETPOS, percent, 0);
        else if (GetTickCount() - PaintedAt >= NameInterval &&
                 !sameText(PaintedName, namePart(Entry.shownName)))
            repaintNow(meter);
        return;
    }
    // Hidden: what is due in the dialog (the status line) is painted now.
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(MainWindow);
}
