// Browse: the shell's folder browser, loaded at run time. The dialog removes
// the button when the three shell functions are not all there.
#include <shlobj.h>

#include "ui/win32/dialogs.h"

#include "extract/config.h"
#include "messages/catalog.h"
#include "platform/win32/win32_platform.h"

void browseCommand(HWND dialog) {
    IMalloc* allocator = nullptr;
    if (pSHGetMalloc(reinterpret_cast<void**>(&allocator)) != 0)
        return;
    char displayName[MAX_PATH + 1];     // required by the browser, not used
    BROWSEINFOA info = {};
    info.hwndOwner = MainWindow;
    info.pszDisplayName = displayName;
    info.lpszTitle = getMessage(MsgBrowseTitle);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    void* chosen = pSHBrowseForFolder(&info);
    if (chosen) {
        if (pSHGetPathFromIDList(chosen, DestinationFolder))
            SetDlgItemTextA(dialog, IdFolder, DestinationFolder);
        allocator->Free(chosen);
    }
    allocator->Release();
}
