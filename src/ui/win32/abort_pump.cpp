// The message pump of an extraction run. The run executes inside the Unzip
// command, so the dialog's own loop is idle meanwhile; after every write the
// run empties the queue here: paint and timer messages are dispatched, mouse
// movement shows the wait cursor, and a key press or a left click on the
// dialog asks whether to abort. Close in any of its forms (Alt+F4, the
// system menu, a posted click) reaches the dialog as its Close command and
// asks the same question there.
//
// The queue is looked at only when PollInterval milliseconds have passed
// since the last look: a run writes far more often than the user can act,
// and each look is a trip to the window system (under Wine, to its server,
// and a copy of what was drawn since to the display). On Windows the tick
// count moves in steps of 15.6 ms, so this is every step, as before; under
// Wine, whose tick count moves each millisecond, it spares nine looks in
// ten. A click or a key is still seen within 10 ms.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/win32/win32_platform.h"

bool AbortChosen;
DWORD RunStartTime;

namespace {

bool onTheDialog(HWND target) {
    return target == MainWindow || GetParent(target) == MainWindow;
}

// The second click of a double click on Unzip arrives once the run has
// started and the button is disabled, on the button or on the dialog
// beneath it: it is not a request to abort.
bool secondClickOnUnzip(const MSG& message) {
    if (message.message == WM_CHAR || message.message == WM_KEYDOWN || message.message == WM_VKEYTOITEM)
        return false;
    if (static_cast<LONG>(message.time - RunStartTime) > static_cast<LONG>(GetDoubleClickTime()))
        return false;
    HWND unzip = GetDlgItem(MainWindow, IdUnzip);
    if (message.hwnd == unzip)
        return true;
    if (message.hwnd != MainWindow)
        return false;
    POINT at = {static_cast<short>(LOWORD(message.lParam)), static_cast<short>(HIWORD(message.lParam))};
    bool screen = message.message == WM_NCLBUTTONDOWN || message.message == WM_NCLBUTTONDBLCLK;
    if (!screen)
        ClientToScreen(MainWindow, &at);
    RECT button;
    GetWindowRect(unzip, &button);
    return at.x >= button.left && at.x < button.right && at.y >= button.top && at.y < button.bottom;
}

// No is the default. The event that led to the question is consumed either
// way; whatever else is queued waits for the next poll.
bool askAbort() {
    return MessageBoxA(MainWindow, getMessage(MsgAbortQuestion), BoxCaption,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace

void closeDuringRun() {
    if (askAbort())
        AbortChosen = true;
}

bool PollUserAbort() {
    const DWORD PollInterval = 10;
    static DWORD LastLook;
    static bool Looked;
    DWORD now = GetTickCount();
    if (Looked && now - LastLook < PollInterval && !AbortChosen)
        return false;
    Looked = true;
    LastLook = now;
    MSG message;
    while (!AbortChosen && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            SetCursor(WaitCursor);
            break;
        case WM_CHAR:
            // Only with the key transition bit set; otherwise dropped,
            // neither dispatched nor asked about.
            if (!(message.lParam & 0x80000000))
                break;
            [[fallthrough]];
        case WM_VKEYTOITEM:
        case WM_KEYDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (onTheDialog(message.hwnd) && !secondClickOnUnzip(message))
                return askAbort();
            break;                      // elsewhere: dropped
        default:
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    bool chosen = AbortChosen;
    AbortChosen = false;
    return chosen;
}
