// The password dialog: asked for by the Unzip command when the archive is
// encrypted. What the user types becomes CurrentPassword, which every
// encrypted entry of the following runs is checked and decrypted with; a
// wrong password shows up in the run, not here.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "codecs/zipcrypt.h"
#include "extract/walker.h"
#include "messages/errors.h"
#include "messages/resources.h"
#include "platform/win32/win32_platform.h"

namespace {

// GetDlgItemTextA with this count reads at most 254 characters.
const int PasswordCapacity = 255;

// The password lives in a fixed block of its own, replaced (never edited)
// by each OK; the process's end releases the last one.
void releasePassword() {
    if (!CurrentPassword)
        return;
    for (char* p = CurrentPassword; *p; p++)
        *p = '\0';
    platformFree(CurrentPassword);
    CurrentPassword = nullptr;
}

void takePassword(HWND dialog) {
    char typed[PasswordCapacity];
    UINT length = GetDlgItemTextA(dialog, IdPasswordEdit, typed, PasswordCapacity);
    if (length == 0)
        return;                 // nothing typed: the dialog stays open
    releasePassword();
    char* stored = static_cast<char*>(platformAlloc(length + 1));
    if (stored) {
        CopyMemory(stored, typed, length);
        CurrentPassword = stored;
    }
    SecureZeroMemory(typed, sizeof typed);
    if (stored)
        EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK PasswordDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        if (DbcsDialogFont)
            SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsDialogFont), TRUE);
        centreOnScreen(dialog);
        if (OwnBrand)
            SetWindowTextA(dialog, BoxCaption);
        return TRUE;            // the focus goes to the password edit

    case WM_SETFONT:
        // Only the edit takes the double-byte font; the dialog manager
        // sends this once before the controls exist.
        if (DbcsDialogFont) {
            if (HWND edit = GetDlgItem(dialog, IdPasswordEdit))
                SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsDialogFont), TRUE);
        }
        return FALSE;

    case WM_COMMAND:
        switch (wParam) {
        case IDOK:     takePassword(dialog);  return TRUE;
        case IDCANCEL: EndDialog(dialog, 0);  return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// The template is unpacked afresh each time, so the edit always starts
// empty, and the dialog is created straight from that zeroed block.
int askPassword(HWND owner) {
    if (!Entry.encrypted)
        return 1;
    uint8_t* unpacked = static_cast<uint8_t*>(platformAlloc(PasswordTemplateBufferSize));
    if (!unpacked)
        fatalError("no memory for resources");
    unpackPasswordTemplate(unpacked);
    // -1 (no dialog) lets the run go on with the password it has.
    INT_PTR result = DialogBoxIndirectParamA(AppInstance, reinterpret_cast<LPCDLGTEMPLATEA>(unpacked),
                                             owner, PasswordDialog, 0);
    platformFree(unpacked);
    return static_cast<uint8_t>(result);
}

bool askPasswordWithoutDialog() {
    return askPassword(nullptr) != 0;
}
