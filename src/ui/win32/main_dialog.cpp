// The main dialog: the program's only main window. It is built from the
// template in the message block, names the file being unzipped, proposes the
// destination folder and carries the commands; its modal loop is the
// program's main loop.
#include "ui/ui.h"
#include "ui/win32/dialogs.h"

#include "extract/config.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "messages/resources.h"
#include "platform/win32/win32_platform.h"
#include "ui/folders.h"

namespace {

// Names longer than this do not fit the prompt; "this self-extractor file"
// stands in for them.
const size_t LongestPromptName = 24;

size_t lengthOf(const char* text) {
    size_t n = 0;
    while (text[n])
        n++;
    return n;
}

void sendDbcsFont(HWND window) {
    if (window)
        SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsDialogFont), TRUE);
}

// "." means the folder that holds this file, which start-up made current;
// an empty preset means a temporary folder, when one can be found.
void settleDestinationFolder() {
    if (!DestinationFolder[0])
        DefaultTempFolder(DestinationFolder);
    else if (DestinationFolder[0] == '.' && DestinationFolder[1] == '\0')
        getCurrentFolder(DestinationFolder, PathCapacity);
}

// The publisher's own brand has no archiver button: each button below it
// takes the place of the one above, so the column keeps its spacing.
void removeArchiverButton(HWND dialog) {
    static const int Column[] = {IdArchiver, IdClose, IdAbout, IdHelp};
    POINT place = {0, 0};
    for (int id : Column) {
        HWND button = GetDlgItem(dialog, id);
        RECT r;
        GetWindowRect(button, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 1);
        if (id == IdArchiver)
            DestroyWindow(button);
        else
            SetWindowPos(button, nullptr, place.x, place.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        place = {r.left, r.top};
    }
}

BOOL initialise(HWND dialog) {
    if (DbcsDialogFont)
        SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsDialogFont), TRUE);
    centreOnScreen(dialog);
    if (!pSHBrowseForFolder || !pSHGetMalloc || !pSHGetPathFromIDList || !VersionFlag)
        DestroyWindow(GetDlgItem(dialog, IdBrowse));
    if (OwnBrand)
        removeArchiverButton(dialog);
    SendDlgItemMessageA(dialog, IdOverwrite, BM_SETCHECK, OverwriteFiles ? BST_CHECKED : BST_UNCHECKED, 0);
    if (HWND meter = GetDlgItem(dialog, IdMeter))
        ShowWindow(meter, SW_HIDE);

    const char* name = namePart(OwnPath);
    char text[160];
    formatText(text, sizeof text, getMessage(MsgPrompt),
               lengthOf(name) > LongestPromptName ? getMessage(MsgThisFile) : name);
    SetDlgItemTextA(dialog, IdPrompt, text);

    setFileTitle(dialog);

    SendDlgItemMessageA(dialog, IdFolder, EM_LIMITTEXT, PathCapacity - 1, 0);
    settleDestinationFolder();
    SetDlgItemTextA(dialog, IdFolder, DestinationFolder);

    MainWindow = dialog;
    ShowWindow(GetDlgItem(dialog, IdHiddenCheck), SW_HIDE);
    SetDlgItemTextA(dialog, IdStatus, "");
    if (AutoMode)
        PostMessageA(dialog, WM_COMMAND, IdUnzip, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    return TRUE;                        // focus to the first tab stop, the folder
}

// Close, Escape, Alt+F4 and the system menu's Close all arrive here. During
// a run the dialog must stay: the run asks whether to abort.
void closeCommand(HWND dialog) {
    if (ExtractRun.running)
        closeDuringRun();
    else
        EndDialog(dialog, 1);
}

}  // namespace

void setFileTitle(HWND dialog) {
    char title[CaptionCapacity + PathCapacity + 8];
    formatText(title, sizeof title, "%s - %s", BoxCaption, namePart(OwnPath));
    SetWindowTextA(dialog, title);
    if (configFlag(SFX_TITLE_FROM_CAPTION))
        SetWindowTextA(dialog, CaptionText[0] ? CaptionText : getMessage(MsgSetup));
}

INT_PTR CALLBACK MainDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return initialise(dialog);

    case WM_SETFONT:
        // The dialog manager sends this before the controls exist; the
        // initialisation sends it again once they do.
        if (DbcsDialogFont) {
            sendDbcsFont(GetDlgItem(dialog, IdPrompt));
            sendDbcsFont(GetDlgItem(dialog, IdStatus));
        }
        return FALSE;

    case WM_TIMER:
        meterTimer(dialog, wParam);
        return TRUE;

    case WM_COMMAND:
        // The whole wParam: clicks, Enter and Escape, never notifications.
        switch (wParam) {
        case IdUnzip:    unzipCommand(dialog);    return TRUE;
        case IdClose:    closeCommand(dialog);    return TRUE;
        case IdHelp:     helpCommand();           return TRUE;
        case IdAbout:    aboutCommand();          return TRUE;
        case IdArchiver: archiverCommand(dialog); return TRUE;
        case IdBrowse:   browseCommand(dialog);   return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// The template is copied into a block of its own. While the dialog's modal
// loop runs, an unwind that would reach the start-up point ends the process
// instead of crossing the window manager's frames (messages/abort_point.h).
void runMainDialog() {
    void* copy = platformAlloc(MainDialogCopySize);
    if (!copy)
        return;
    CopyMemory(copy, getMessage(MsgMainTemplate), MainDialogCopySize);
    InsideDialogLoop = true;
    DialogBoxIndirectParamA(AppInstance, static_cast<LPCDLGTEMPLATEA>(copy), nullptr, MainDialog, 0);
    InsideDialogLoop = false;
    platformFree(copy);
}
