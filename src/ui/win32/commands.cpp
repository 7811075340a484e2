// The commands that extract nothing: Run Quobix hands this file to the
// archiver when it is installed, Help and About show fixed texts, or the
// publisher's from the strings block.
#include "ui/win32/dialogs.h"

#include "extract/config.h"
#include "extract/paths.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/win32/win32_platform.h"
#include "ui/shown_text.h"

namespace {

const char ArchiverKey[] = "quobix\\shell\\open\\command";

const char BuiltInAbout[] =
    "Quobix Self-Extractor\nVersion 1.0\n\n"
    "Copyright (c) The Quobix project.\n\n"
    "Unzips the archive attached to this file.";

// The registered open command (up to 260 characters); the archiver's
// command: its program, a blank, and this file's path (up to 260) in quotes.
const LONG RegisteredCapacity = PathCapacity;
const size_t CommandCapacity = PathCapacity + 4 + PathCapacity;

void showBox(const char* text) {
    MessageBoxA(MainWindow, text, BoxCaption, MB_OK);
}

// False when no archiver is registered.
bool archiverCommandLine(char* command) {
    char registered[RegisteredCapacity];
    LONG size = RegisteredCapacity;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ArchiverKey, registered, &size) != ERROR_SUCCESS)
        return false;
    if (!composeArchiverCommand(registered, OwnPath, command, CommandCapacity))
        return false;
    // The volumes of a spanned set carry .zip unless they are .exe files:
    // the three letters before the closing quote.
    size_t length = textLength(command);
    if (configFlag(SFX_SPANNED) && !configFlag(SFX_EXE_VOLUMES) && length >= 5) {
        char* extension = command + length - 4;
        extension[0] = 'z';
        extension[1] = 'i';
        extension[2] = 'p';
    }
    return true;
}

}  // namespace

void archiverCommand(HWND dialog) {
    char command[CommandCapacity];
    bool shiftDown = GetKeyState(VK_SHIFT) < 0;
    if (shiftDown || !archiverCommandLine(command)) {
        showBox(getMessage(MsgNoArchiver));
        return;
    }
    if (WinExec(command, SW_SHOWNORMAL) > 31)
        EndDialog(dialog, 1);           // the archiver takes over
}

void helpCommand() {
    if (HelpText[0]) {
        showBox(HelpText);
        return;
    }
    char text[MessageBufferCapacity + PathCapacity];
    formatText(text, sizeof text, getMessage(MsgHelp), namePart(OwnPath));
    showBox(text);
}

void aboutCommand() {
    showBox(AboutText[0] ? AboutText : BuiltInAbout);
}
