// Installer runs: what happens around the extraction when the configuration
// asks for a program to start, a private temporary folder or silence.
#include "ui/installer.h"

#include "extract/names.h"
#include "extract/paths.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "ui/folders.h"
#include "ui/ui.h"

bool ProgramDue;
char TempFolder[PathCapacity];
bool CommandLineAnsi;
char CommandFolder[PathCapacity * 2];
static char CommandFolderShown[PathCapacity];

namespace {

// Room for the command-line tail once %FOLDER% is replaced.
const size_t ArgumentsCapacity = 2048;

bool blankOrEnd(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '"'; }

// The destination folder as a full path: the program's current folder
// must not depend on ours.
void fullFolder(char* out, size_t capacity) {
    const char* d = DestinationFolder;
    bool full = d[0] == '\\' || d[0] == '/' || (d[0] && d[1] == ':');
    out[0] = '\0';
    if (!full) {
        getCurrentFolder(out, capacity);
        appendSlash(out, capacity);
        if (d[0] == '.' && (d[1] == '\\' || d[1] == '/'))
            d += 2;
        else if (d[0] == '.' && d[1] == '\0')
            d++;
    }
    appendText(out, capacity, d);
}

bool sameText(const char* a, const char* b) {
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

}  // namespace

bool isSwitchWord(const char* p, const char* word) {
    if (*p != '/' && *p != '-')
        return false;
    for (p++; *word; p++, word++)
        if ((*p | 0x20) != (*word | 0x20))
            return false;
    return blankOrEnd(*p);
}

// The deployment tools' names for silence, /S and /VERYSILENT, mean the same.
bool isSilentSwitch(const char* p) {
    return isSwitchWord(p, "SILENT") || isSwitchWord(p, "S") || isSwitchWord(p, "VERYSILENT");
}

bool isHelpSwitch(const char* p) { return isSwitchWord(p, "?") || isSwitchWord(p, "HELP"); }

const char* folderSwitch(const char* p) {
    if (*p != '/' && *p != '-')
        return nullptr;
    p++;
    if ((*p | 0x20) != 'd')
        return nullptr;
    if ((p[1] | 0x20) == 'i' && (p[2] | 0x20) == 'r')
        p += 2;
    return p[1] == '=' ? p + 2 : nullptr;
}

bool hasSwitch(const char* commandTail, bool (*isSwitch)(const char*)) {
    for (const char* p = commandTail; *p; p++)
        if ((p == commandTail || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '"') && isSwitch(p))
            return true;
    return false;
}

void takeCommandFolder(const char* folder) {
    char back[PathCapacity * 2];
    CommandFolder[0] = '\0';
    if (CommandLineAnsi) {
        copyText(DestinationFolder, PathCapacity, folder);
        return;
    }
    platformUtf8ToAnsi(folder, DestinationFolder, PathCapacity);
    copyText(CommandFolderShown, PathCapacity, DestinationFolder);
    if (!platformAnsiToUtf8(DestinationFolder, back, sizeof back) || !sameText(back, folder))
        copyText(CommandFolder, sizeof CommandFolder, folder);
}

void useCommandFolder() {
    if (!CommandFolder[0] || spannedSet || !sameText(DestinationFolder, CommandFolderShown))
        return;
    platformUtf8Paths(true);
    char part[sizeof CommandFolder];
    for (size_t i = 0;; i++) {
        char c = CommandFolder[i];
        if ((c == '\\' || c == '/' || !c) && i > 0 && part[i - 1] != ':') {
            part[i] = '\0';
            platformCreateFolder(part);     // one that exists already fails: fine
        }
        part[i] = c;
        if (!c)
            break;
    }
    // Kept as the full path: the program of --run starts there, and a
    // further run goes to the same place.
    bool entered = platformSetCurrentFolder(CommandFolder) &&
                   platformGetCurrentFolder(CommandFolder, sizeof CommandFolder);
    platformUtf8Paths(false);
    if (!entered)
        fatalMessage(MsgCantCreateFolder, DestinationFolder);
    DestinationFolder[0] = '\0';
}

bool programDueAfter(int result) {
    ProgramDue = result == 0 && ProcessExitCode == ExitDone && configFlag(SFX_RUN_PROGRAM);
    return ProgramDue;
}

bool programKeptBack(int result) {
    return result == 0 && ExtractRun.keptCount != 0 && configFlag(SFX_RUN_PROGRAM);
}

// Where the private folder goes, in UTF-8: the user's temporary folder, or
// for an elevated run the Windows folder's TEMP, where other users' programs
// cannot plant anything (the user's is shared with unelevated programs).
static bool tempParent(bool elevated, char* out) {
    out[0] = '\0';
    if (elevated) {
        char windows[PathCapacity];
        uint32_t n = platformWindowsFolder(windows, PathCapacity - 6);
        if (n == 0 || n >= PathCapacity - 6)
            return false;
        appendSlash(windows, PathCapacity);
        appendText(windows, PathCapacity, getMessage(MsgTempFolder));
        return platformAnsiToUtf8(windows, out, PathCapacity);
    }
    platformUtf8Paths(true);
    bool found = DefaultTempFolder(out);
    platformUtf8Paths(false);
    return found;
}

void runWithoutDialog() {
    if (configFlag(SFX_TEMP_FOLDER)) {
        // A folder of this run's own, never one that exists already. It
        // becomes the current folder, and the entries go there by their
        // names alone: its path needs no code page.
        bool elevated = platformElevated();
        char parent[PathCapacity];
        if (!tempParent(elevated, parent) ||
            !platformMakeUniqueFolder(parent, elevated, TempFolder, PathCapacity)) {
            TempFolder[0] = '\0';
            char reason[160], shown[PathCapacity];
            platformErrorText(reason, sizeof reason);
            platformUtf8ToAnsi(parent, shown, sizeof shown);
            formatText(MessageBuffer, MessageBufferCapacity, TempFolderText, shown, reason);
            fatalError(MessageBuffer);
        }
        DestinationFolder[0] = '\0';
    } else if (CommandFolder[0]) {
        useCommandFolder();
    } else if (!DestinationFolder[0]) {
        DefaultTempFolder(DestinationFolder);
        if (!DestinationFolder[0])
            fatalMessage(MsgNoFolder);
    } else if (DestinationFolder[0] == '.' && DestinationFolder[1] == '\0') {
        getCurrentFolder(DestinationFolder, PathCapacity);
    }
    if (HasUnsupportedChars(DestinationFolder))
        fatalError(UnsupportedFolderText);
    if (Entry.encrypted) {
        // No one can be asked for the password of a silent run.
        if (SilentMode)
            fatalMessage(MsgNoPassword);
        if (!askPasswordWithoutDialog()) {
            ProcessExitCode = ExitDeclined;
            return;
        }
    }
    ExtractRun.meterShown = true;       // no dialog: no status line to write
    programDueAfter(runExtraction());
}

void startProgram() {
    ProgramDue = false;
    // PROGRAM is the first word of the command, or the text in quotes.
    const char* p = RunCommand;
    while (*p == ' ')
        p++;
    char close = ' ';
    if (*p == '"') {
        close = '"';
        p++;
    }
    const char* programEnd = p;
    while (*programEnd && *programEnd != close)
        programEnd++;
    const char* rest = *programEnd ? programEnd + 1 : programEnd;
    while (*rest == ' ')
        rest++;

    // Everything handed to the platform is UTF-8: the private folder's path
    // may hold characters the code page lacks.
    char folder[PathCapacity * 2];
    if (TempFolder[0]) {
        copyText(folder, sizeof folder, TempFolder);
    } else if (CommandFolder[0] && !DestinationFolder[0]) {
        copyText(folder, sizeof folder, CommandFolder);
    } else {
        char ansi[PathCapacity];
        fullFolder(ansi, sizeof ansi);
        platformAnsiToUtf8(ansi, folder, sizeof folder);
    }
    char name[PathCapacity];
    size_t length = static_cast<size_t>(programEnd - p);
    bool fits = length < sizeof name;
    for (size_t i = 0; fits && i < length; i++)
        name[i] = p[i] == '/' ? '\\' : p[i];
    name[fits ? length : 0] = '\0';
    // The program lies inside the folder, as the entries do: mksfx refuses
    // anything else, but the file could have been patched since. A part made
    // only of dots and blanks (".. ") would climb out of it.
    const char* partStart;
    const char* partEnd;
    bool inside = fits && entryNameFault(name, false, &partStart, &partEnd) == NameSafe;
    char program[PathCapacity * 3];
    copyText(program, sizeof program, folder);
    appendSlash(program, sizeof program);
    size_t at = textLength(program);
    fits = fits && platformAnsiToUtf8(name, program + at, sizeof program - at);

    // %FOLDER% stands for the destination folder.
    char arguments[ArgumentsCapacity], piece[ArgumentsCapacity];
    size_t n = 0;
    const char token[] = "%FOLDER%";
    const size_t tokenLength = sizeof token - 1;
    for (const char* c = rest; *c && fits;) {
        size_t k = 0;
        while (k < tokenLength && c[k] == token[k])
            k++;
        if (k == tokenLength) {
            copyText(piece, sizeof piece, folder);
            c += tokenLength;
        } else {
            // The text up to the next token, from the code page to UTF-8.
            size_t m = 0;
            while (c[m] && !(c[m] == '%' && c[m + 1] == 'F') && m + 1 < sizeof piece)
                m++;
            m += m == 0;
            char ansi[ArgumentsCapacity];
            for (size_t i = 0; i < m; i++)
                ansi[i] = c[i];
            ansi[m] = '\0';
            fits = platformAnsiToUtf8(ansi, piece, sizeof piece);
            c += m;
        }
        size_t pieceLength = textLength(piece);
        if (n + pieceLength >= sizeof arguments)
            fits = false;
        for (size_t i = 0; fits && i < pieceLength; i++)
            arguments[n++] = piece[i];
    }
    arguments[n] = '\0';

    int code = 0;
    if (fits && inside && platformRunProgram(program, arguments, folder, &code)) {
        ProcessExitCode = code;
        return;
    }
    if (!SilentMode) {
        char shown[PathCapacity * 2], reason[160] = "its name is not a safe name in the folder";
        if (fits && inside)
            platformErrorText(reason, sizeof reason);
        platformUtf8ToAnsi(fits ? program : "", shown, sizeof shown);
        formatText(MessageBuffer, MessageBufferCapacity, ProgramFailedText, shown, reason);
        platformMessageBox(MessageBuffer, BoxCaption, BoxOk | BoxIconError, false);
    }
    ProcessExitCode = ExitFailed;
}

void removeTempFolder() {
    if (!TempFolder[0])
        return;
    platformRemoveTree(TempFolder);
    TempFolder[0] = '\0';
}
