// Installer runs: what happens around the extraction when the configuration
// asks for a program to start, a private temporary folder or silence.
#include "ui/installer.h"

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

}  // namespace

bool isSilentSwitch(const char* p) {
    if (*p != '/' && *p != '-')
        return false;
    const char word[] = "SILENT";
    for (int i = 0; word[i]; i++)
        if ((p[1 + i] & ~0x20) != word[i])
            return false;
    return blankOrEnd(p[7]);
}

bool hasSilentSwitch(const char* commandTail) {
    for (const char* p = commandTail; *p; p++)
        if ((p == commandTail || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '"') && isSilentSwitch(p))
            return true;
    return false;
}

bool programDueAfter(int result) {
    ProgramDue = result == 0 && ProcessExitCode == ExitDone && configFlag(SFX_RUN_PROGRAM);
    return ProgramDue;
}

bool programKeptBack(int result) {
    return result == 0 && ExtractRun.keptCount != 0 && configFlag(SFX_RUN_PROGRAM);
}

void runWithoutDialog() {
    if (configFlag(SFX_TEMP_FOLDER)) {
        // A folder of this run's own, never one that exists already.
        char parent[PathCapacity];
        if (!DefaultTempFolder(parent) || !platformMakeUniqueFolder(parent, TempFolder, PathCapacity)) {
            TempFolder[0] = '\0';
            fatalError(TempFolderText);
        }
        copyText(DestinationFolder, PathCapacity, TempFolder);
    } else if (!DestinationFolder[0]) {
        DefaultTempFolder(DestinationFolder);
    } else if (DestinationFolder[0] == '.' && DestinationFolder[1] == '\0') {
        getCurrentFolder(DestinationFolder, PathCapacity);
    }
    if (!DestinationFolder[0])
        fatalMessage(MsgNoFolder);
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

    char folder[PathCapacity];
    fullFolder(folder, sizeof folder);
    char program[PathCapacity * 2];
    copyText(program, sizeof program, folder);
    appendSlash(program, sizeof program);
    size_t at = 0;
    while (program[at])
        at++;
    bool fits = at + static_cast<size_t>(programEnd - p) < sizeof program;
    for (const char* c = p; fits && c < programEnd; c++)
        program[at++] = *c == '/' ? '\\' : *c;
    program[fits ? at : 0] = '\0';

    // %FOLDER% stands for the destination folder.
    char arguments[ArgumentsCapacity];
    size_t n = 0;
    const char token[] = "%FOLDER%";
    const size_t tokenLength = sizeof token - 1;
    for (const char* c = rest; *c && fits;) {
        size_t k = 0;
        while (k < tokenLength && c[k] == token[k])
            k++;
        const char* piece = k == tokenLength ? folder : c;
        size_t length = k == tokenLength ? sizeof folder : 1;
        for (size_t i = 0; i < length && piece[i]; i++) {
            if (n + 1 >= sizeof arguments) {
                fits = false;
                break;
            }
            arguments[n++] = piece[i];
        }
        c += k == tokenLength ? tokenLength : 1;
    }
    arguments[n] = '\0';

    int code = 0;
    if (fits && platformRunProgram(program, arguments, folder, &code)) {
        ProcessExitCode = code;
        return;
    }
    if (!SilentMode) {
        formatText(MessageBuffer, MessageBufferCapacity, ProgramFailedText, program);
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
