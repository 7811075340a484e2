// The main dialog on Linux: the Unzip command run once, on the folder that
// the strings block or /AUTO gave, with the texts on the terminal.
#include "ui/console/console_ui.h"

#include <stdio.h>
#include <string.h>

#include "codecs/zipcrypt.h"
#include "extract/config.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "ui/folders.h"
#include "ui/installer.h"
#include "ui/ui.h"

bool (*ConsoleAbortHook)();
const char* (*ConsolePasswordHook)();
bool (*ConsoleLicenseHook)(const char*);
bool ConsoleVerbose;
int ConsoleRunResult = -1;
int ConsoleMeterPercent = -1;
unsigned ConsoleMeterUpdates;
unsigned ConsoleCheckUpdates;

void prepareInterface() {}
void registerMeterClass() {}
void releaseInterface() {}

void ShowCurrentFile() {
    if (!ConsoleVerbose)
        return;
    char text[292];
    formatText(text, sizeof text, getMessage(MsgUnzipping), namePart(Entry.shownName));
    printf("%s\n", text);
}

// The question itself names the file.
void showAskedFile() {}

bool PollUserAbort() {
    return ConsoleAbortHook && ConsoleAbortHook();
}

// A password of any length is kept whole; an empty one is none.
bool askPasswordWithoutDialog() {
    if (Entry.encrypted && ConsolePasswordHook) {
        const char* password = ConsolePasswordHook();
        size_t length = password ? textLength(password) : 0;
        char* stored = length ? static_cast<char*>(platformAlloc(length + 1)) : nullptr;
        if (stored) {
            static char* Typed;         // the one this front end keeps
            copyText(stored, length + 1, password);
            platformFree(Typed);
            CurrentPassword = Typed = stored;
        }
    }
    return true;                        // without a password the run reports it
}

// Without a hook nobody can accept: the licence is declined.
bool acceptLicense() {
    return ConsoleLicenseHook && ConsoleLicenseHook(LicenseText);
}

void showArchiveCheck(uint16_t percent) {
    ConsoleCheckUpdates++;
    if (ConsoleVerbose && percent == 0)
        printf("Checking the archive\n");
}

void updateMeter(uint16_t percent) {
    ConsoleMeterUpdates++;
    if (ExtractRun.meterShown)
        ConsoleMeterPercent = percent;
}

void runMainDialog() {
    ConsoleRunResult = -1;
    if (!DestinationFolder[0])
        DefaultTempFolder(DestinationFolder);
    else if (strcmp(DestinationFolder, ".") == 0)
        getCurrentFolder(DestinationFolder, PathCapacity);
    if (!DestinationFolder[0]) {
        platformMessageBox(getMessage(MsgNoFolder), BoxCaption, BoxIconError, true);
        ConsoleRunResult = ProcessExitCode = ExitFailed;
        return;
    }
    if (HasUnsupportedChars(DestinationFolder)) {
        platformMessageBox(UnsupportedFolderText, BoxCaption, BoxIconError, true);
        ConsoleRunResult = ProcessExitCode = ExitFailed;
        return;
    }
    useCommandFolder();
    askPasswordWithoutDialog();
    ExtractRun.meterShown = true;
    ConsoleRunResult = runExtraction();
    if (ConsoleRunResult == 0 && !programDueAfter(ConsoleRunResult)) {
        char text[100];
        formatText(text, sizeof text, getMessage(MsgUnzipped), static_cast<int>(ExtractRun.fileCount));
        if (programKeptBack(ConsoleRunResult)) {
            formatText(MessageBuffer, MessageBufferCapacity, "%s\n\n%s", text, ProgramKeptText);
            platformMessageBox(MessageBuffer, BoxCaption, BoxOk, true);
        } else {
            platformMessageBox(text, BoxCaption, BoxOk, true);
        }
    }
}
