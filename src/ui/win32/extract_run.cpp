// The Unzip command: the user's choices from the dialog, the folder checks,
// the progress display, the run itself on the dialog's thread and its report.
// Also the meter timer, which reveals the meter half a second into a run that
// still has most of its data ahead.
#include "ui/win32/dialogs.h"

#include "extract/config.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "ui/folders.h"
#include "ui/installer.h"

namespace {

// An end record this far into the file means a big archive: the meter is
// shown from the start rather than by the timer.
const int32_t BigArchiveOffset = 0x80000;

UINT_PTR meterTimerId;                 // 0 when no timer is armed

void killMeterTimer(HWND dialog) {
    if (meterTimerId) {
        KillTimer(dialog, IDT_METER);
        meterTimerId = 0;
    }
}

// The meter comes up below the status line, which goes on naming the file.
void showMeter(HWND meter) {
    ExtractRun.meterShown = true;
    ShowWindow(meter, SW_SHOW);
}

void makeCloseTheDefault(HWND dialog) {
    SendMessageA(dialog, DM_SETDEFID, IdClose, 0);
    SendDlgItemMessageA(dialog, IdUnzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IdClose, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// False (after an error box) when the folder cannot be unzipped to.
bool folderAccepted(HWND dialog) {
    const char* problem = nullptr;
    if (!DestinationFolder[0])
        problem = getMessage(MsgNoFolder);
    else if (HasUnsupportedChars(DestinationFolder))
        problem = UnsupportedFolderText;
    if (!problem)
        return true;
    MessageBoxA(dialog, problem, BoxCaption, MB_OK | MB_ICONERROR);
    return false;
}

void prepareProgress(HWND dialog, HWND meter) {
    RunMeter = meter;
    RunStatus = GetDlgItem(dialog, IdStatus);
    ExtractRun.meterShown = false;
    if (!meter)
        return;
    SendMessageA(meter, MTM_SETPOS, 0, 0);
    SendMessageA(meter, MTM_SETRANGE, 100, 0);
    if (static_cast<int32_t>(config().endRecordOffset) < BigArchiveOffset && !configFlag(SFX_SPANNED))
        meterTimerId = SetTimer(dialog, IDT_METER, 500, nullptr);
    if (!meterTimerId)
        showMeter(meter);
}

void closeProgress(HWND dialog, HWND meter) {
    killMeterTimer(dialog);
    if (meter)
        SendMessageA(meter, MTM_SETPOS, 100, 0);
    InvalidateRect(dialog, nullptr, FALSE);
    UpdateWindow(dialog);
    if (meter && ExtractRun.meterShown)
        ShowWindow(meter, SW_HIDE);
    InvalidateRect(dialog, nullptr, FALSE);
    UpdateWindow(dialog);
}

void report(HWND dialog, int result) {
    if (result != 0) {
        SetDlgItemTextA(dialog, IdStatus, getMessage(MsgUnzipAborted));
        EndDialog(dialog, 1);
        return;
    }
    char text[64];
    formatText(text, sizeof text, getMessage(MsgUnzipped), static_cast<int>(ExtractRun.fileCount));
    SetDlgItemTextA(dialog, IdStatus, text);
    if (programDueAfter(result)) {
        EndDialog(dialog, 1);           // the program starts once the dialog has gone
    } else if (programKeptBack(result)) {
        // The user answered the overwrite question and is there to read why
        // nothing starts, also in an unattended run.
        formatText(MessageBuffer, MessageBufferCapacity, "%s\n\n%s", text, ProgramKeptText);
        MessageBoxA(dialog, MessageBuffer, BoxCaption, MB_OK | MB_ICONWARNING);
        if (AutoMode)
            PostMessageA(dialog, WM_COMMAND, IdClose, 0);
    } else if (AutoMode) {
        PostMessageA(dialog, WM_COMMAND, IdClose, 0);
    } else {
        MessageBoxA(dialog, text, BoxCaption, MB_OK);
    }
}

}  // namespace

void unzipCommand(HWND dialog) {
    // The Unzip button is disabled during a run and the pump turns clicks
    // into the abort question; a posted command must not start a run in a run.
    if (ExtractRun.running)
        return;
    RunStartTime = GetTickCount();
    AbortChosen = false;
    makeCloseTheDefault(dialog);
    HWND unzipButton = GetDlgItem(dialog, IdUnzip);
    EnableWindow(unzipButton, FALSE);
    OverwriteFiles = SendDlgItemMessageA(dialog, IdOverwrite, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
    GetDlgItemTextA(dialog, IdFolder, DestinationFolder, PathCapacity);

    if (folderAccepted(dialog)) {
        useCommandFolder();
        SetDlgItemTextA(dialog, IdStatus, "");
        if (!Entry.encrypted || askPassword(dialog) != 0) {
            HWND meter = GetDlgItem(dialog, IdMeter);
            prepareProgress(dialog, meter);
            int result = runExtraction();
            closeProgress(dialog, meter);
            report(dialog, result);
        }
    }
    EnableWindow(unzipButton, TRUE);
}

// The first tick at which no box is open decides: the meter is shown only
// when the run is still going and less than a third of the data is out.
void meterTimer(HWND dialog, WPARAM timer) {
    if (timer != IDT_METER || GetLastActivePopup(dialog) != dialog)
        return;
    killMeterTimer(dialog);
    HWND meter = GetDlgItem(dialog, IdMeter);
    if (!meter || !ExtractRun.running || ExtractRun.bytesOut >= config().totalSize / 3)
        return;
    showMeter(meter);
    InvalidateRect(meter, nullptr, FALSE);
}
