// The message pump of an extraction run. The run executes inside the Unzip
// command, so the dialog's own loop is idle meanwhile; after every write the
// run empties the queue here: paint and timer messages are dispatched, mouse
// movement shows the wait cursor, and a key press or a left click on the
// dialog asks whether to abort.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/win32/win32_platform.h"

namespace {

bool onTheDialog(HWND target) {
    return target == MainWindow || GetParent(target) == MainWindow;
}

// No is the default. The event that led to the question is consumed either
// way; whatever else is queued waits for the next poll.
bool askAbort() {
    return MessageBoxA(MainWindow, getMessage(MsgAbortQuestion), BoxCaption,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace

bool PollUserAbort() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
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
            if (onTheDialog(message.hwnd))
                return askAbort();
            break;                      // elsewhere: dropped
        default:
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return false;
}
