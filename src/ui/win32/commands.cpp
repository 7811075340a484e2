// The commands that extract nothing: Run Quobix hands this file to the
// archiver when it is installed, Help and About show fixed texts.
#include "ui/win32/dialogs.h"

#include "extract/entry.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/win32/win32_platform.h"
#include "startup/config.h"

namespace {

const char ArchiverKey[] = "quobix\\shell\\open\\command";

const char AboutText[] =
    "Quobix Self-Extractor\nVersion 1.0\n\n"
    "Copyright (c) The Quobix project.\n\n"
    "Unzips the archive attached to this file.";

// The registered open command (up to 260 characters), a blank, and this
// file's path (up to 260) in double quotes.
const LONG RegisteredCapacity = PathCapacity;
const size_t CommandCapacity = PathCapacity + 4 + PathCapacity;

void showBox(const char* text) {
    MessageBoxA(MainWindow, text, BoxCaption, MB_OK);
}

// The archiver's command line: the registered value up to and including its
// first blank, then the quoted path. A value without a blank is the program
// alone; it gets the blank. False when no archiver is registered.
bool composeArchiverCommand(char* command) {
    LONG size = RegisteredCapacity;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ArchiverKey, command, &size) != ERROR_SUCCESS)
        return false;
    char* path = command;
    while (*path && *path != ' ')
        path++;
    *path++ = ' ';
    size_t length = formatText(path, CommandCapacity - (path - command), "\"%s\"", OwnPath);
    // The volumes of a spanned set carry .zip unless they are .exe files.
    if (configFlag(SFX_SPANNED) && !configFlag(SFX_EXE_VOLUMES) && length >= 5) {
        char* extension = path + length - 4;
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
    if (shiftDown || !composeArchiverCommand(command)) {
        showBox(getMessage(MsgNoArchiver));
        return;
    }
    if (WinExec(command, SW_SHOWNORMAL) > 31)
        EndDialog(dialog, 1);           // the archiver takes over
}

void helpCommand() {
    char text[MessageBufferCapacity + PathCapacity];
    formatText(text, sizeof text, getMessage(MsgHelp), namePart(OwnPath));
    showBox(text);
}

void aboutCommand() {
    showBox(AboutText);
}
