// The licence page: shown after the introduction and before the main dialog
// when the file carries a licence. The text is the publisher's, already in
// the code page and with CRLF line ends as the edit control needs them.
// Decline is the default button, so Enter declines as Escape and the close
// box do; only a click on Accept (or its mnemonic) accepts.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "extract/config.h"
#include "messages/catalog.h"
#include "messages/resources.h"
#include "platform/win32/win32_platform.h"

namespace {

INT_PTR CALLBACK LicenseDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        HWND text = GetDlgItem(dialog, IdLicenseText);
        if (DbcsDialogFont)
            SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsDialogFont), TRUE);
        SetWindowTextA(text, LicenseText);
        setFileTitle(dialog);
        centreOnScreen(dialog);
        // The focus on the text without selecting all of it, as the dialog
        // manager would: the keys scroll it.
        SetFocus(text);
        return FALSE;
    }

    case WM_COMMAND:
        // The whole wParam: clicks, Enter and Escape, never notifications.
        if (wParam == IdAccept || wParam == IDCANCEL)
            EndDialog(dialog, wParam);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// The template lies in the catalogue block, on a 4-byte boundary of its
// (8-byte aligned) allocation; the dialog is made from it in place. A page
// that cannot be shown is not accepted.
bool acceptLicense() {
    const DLGTEMPLATE* page = reinterpret_cast<const DLGTEMPLATE*>(CatalogBlock + LicenseTemplateOffset);
    return DialogBoxIndirectParamA(AppInstance, page, nullptr, LicenseDialog, 0) == IdAccept;
}
