// The start-up sequence: from the command line to the end of the main dialog.
#include "startup/startup.h"

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/archive_check.h"
#include "extract/config.h"
#include "extract/paths.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "messages/resources.h"
#include "platform/platform.h"
#include "startup/integrity.h"
#include "startup/strings_block.h"
#include "ui/installer.h"
#include "ui/ui.h"

const char* cutCommandTail(const char* commandLine) {
    if (!commandLine || !*commandLine)
        return "";
    char end = commandLine[0] == '"' ? '"' : ' ';
    const char* p = commandLine + 1;
    while (*p && *p != end)
        p++;
    return *p ? p + 1 : p;
}

bool platformSupported(uint32_t version) {
    unsigned major = version & 0xFF;
    bool windows95Family = (version & 0x80000000u) != 0;
    if (windows95Family && major < 4)
        return false;                  // Win32s
    VersionFlag = major >= 4;
    return true;
}

namespace {

// The file's switches are switches wherever they stand: never a folder.
bool isAnySwitch(const char* p) {
    return isSilentSwitch(p) || isHelpSwitch(p) || folderSwitch(p) ||
           isSwitchWord(p, getMessage(MsgSwitchAuto)) || isSwitchWord(p, getMessage(MsgSwitchNoAuto));
}

const char* wordEnd(const char* p) {
    while (*p && *p != ' ' && *p != '\t' && *p != '"')
        p++;
    return p;
}

// Takes the folder that starts at f, after blanks and other switches, as the
// destination (takeCommandFolder), and returns where it ends. A folder in double quotes
// runs to the closing quote; one without runs to the end of the line,
// blanks included, or to a blank before a switch (/AUTO D:\my files /SILENT).
// /D= and /DIR= ahead of the folder give it the same way.
const char* takeFolder(const char* f) {
    for (;;) {
        while (*f == ' ')
            f++;
        if (const char* folder = folderSwitch(f))
            f = folder;
        else if (isAnySwitch(f))
            f = wordEnd(f);
        else
            break;
    }
    if (!*f)
        return f;
    char close = '\0';
    if (*f == '"') {
        close = '"';
        f++;
    }
    size_t n = 0;
    while (f[n] && f[n] != close) {
        if (!close && n > 0 && f[n - 1] == ' ' && isAnySwitch(f + n)) {
            while (n > 0 && f[n - 1] == ' ')
                n--;
            break;
        }
        n++;
    }
    // A folder too long for a path is refused rather than cut short or
    // replaced: nothing is extracted.
    if (n >= PathCapacity)
        fatalError(FolderTooLongText);
    char folder[PathCapacity];
    for (size_t i = 0; i < n; i++)
        folder[i] = f[i];
    folder[n] = '\0';
    takeCommandFolder(folder);
    return f[n] ? f + n + 1 : f + n;
}

}  // namespace

void parseSwitches(const char* commandTail) {
    const char* p = commandTail;
    for (;;) {
        while (*p && *p != '-' && *p != '/')
            p++;
        // The deployment tools' folder (/D=, /DIR=) and the switches that
        // take no part here: the switch after them counts.
        if (folderSwitch(p))
            p = takeFolder(p);
        else if (isSilentSwitch(p) || isHelpSwitch(p))
            p = wordEnd(p);
        else
            break;
    }
    if (!*p)
        return;
    // The switch word is upper-cased in place, so work on a bounded copy
    // of the rest of the tail.
    char w[1024];
    copyText(w, sizeof w, p + 1);
    size_t length = 0;
    while (w[length])
        length++;
    if (length < 4)
        return;
    for (char* c = w; *c && *c != ' '; c++)
        *c = static_cast<char>(*c & ~0x20);

    const char* noAuto = getMessage(MsgSwitchNoAuto);
    const char* autoWord = getMessage(MsgSwitchAuto);
    auto startsWith = [](const char* text, const char* word) {
        for (; *word; word++, text++)
            if (*text != *word)
                return false;
        return true;
    };
    if (startsWith(w, noAuto)) {
        AutoMode = false;
        return;
    }
    if (!startsWith(w, autoWord))
        return;
    AutoMode = true;
    // The folder follows the switch word as it now stands: /AUTOMATIC gives
    // MATIC.
    takeFolder(w + 4);
}

namespace {

bool hasInfoSwitch(const char* tail) {
    for (const char* p = tail; *p; p++) {
        if (p[0] == '-' && p[1] == 'i' && p[2] == 'n' && p[3] == 'f' && p[4] == 'o')
            return true;
        if (!p[1] || !p[2] || !p[3] || !p[4])
            break;
    }
    return false;
}

// The executable's folder becomes the current folder (a destination of "."
// means this folder).
void enterOwnFolder() {
    char path[512];
    if (!platformModulePath(path, sizeof path))
        return;
    char* lastBackslash = nullptr;
    for (char* p = path; *p; p++)
        if (*p == '\\')
            lastBackslash = p;
    if (lastBackslash) {
        *lastBackslash = '\0';
        platformSetCurrentFolder(path);
    }
}

// OwnPath with the long form of the file's name.
void findOwnPath() {
    if (!platformModulePath(OwnPath, PathCapacity))
        return;
    char longName[PathCapacity];
    if (!platformFindPath(OwnPath, nullptr, longName))
        return;
    size_t namePos = 0;
    for (size_t i = 0; OwnPath[i]; i++)
        if (OwnPath[i] == '\\' || OwnPath[i] == '/')
            namePos = i + 1;
    OwnPath[namePos] = '\0';
    appendText(OwnPath, PathCapacity, longName);
}

// False when the user declined (No or Cancel).
bool showIntroduction() {
    const char* caption = BoxCaption;
    if (configFlag(SFX_CUSTOM_CAPTION) && CaptionText[0])
        caption = CaptionText;
    unsigned style = BoxOk;
    if (configFlag(SFX_INTRO_ASK))
        style = configFlag(SFX_INTRO_OKCANCEL) ? BoxOkCancel : BoxYesNo;
    int answer = platformMessageBox(IntroText, caption, style | BoxTaskModal, false);
    if (answer == AnswerNo || answer == AnswerCancel)
        return false;
    platformFree(IntroText);
    IntroText = nullptr;
    return true;
}

}  // namespace

void initialiseStub() {
    composeSignatures();
    buildCrcTable();
    ArchiveStream = platformOpenRead(OwnPath, true);
    if (ArchiveStream == NoFile)
        headerCorrupt();
    if (config().stubCrc != 0)
        checkStubCrc(config().archiveOffset, config().stubCrc, ConfigRecord.signature);
    spannedSet = configFlag(SFX_SPANNED);
    exeVolumes = configFlag(SFX_EXE_VOLUMES);

    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    InputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    OutputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    if (!SlideWindow || !InputBuffer.data || !OutputBuffer.data)
        headerCorrupt();
    InputBuffer.cursor = InputBuffer.data;
    OutputBuffer.cursor = OutputBuffer.data;

    unpackResources();
    if (spannedSet)
        askForDisk(1, true);
    readStrings();
    if (configFlag(SFX_ARCHIVE_CHECKSUM))
        readArchiveChecksums();
    if (!spannedSet && config().endRecordOffset != 0)
        checkEndRecord();
}

int sfxMain(const char* commandTail) {
    // Known before anything could be shown.
    SilentMode = configFlag(SFX_SILENT) || hasSwitch(commandTail, isSilentSwitch);
    OwnBrand = configFlag(SFX_OWN_BRAND);
    BoxCaption = ProductCaption;         // set here: a pointer set at build time costs a data section
    prepareInterface();                 // dialog font, cursors, shell functions
    enterOwnFolder();
    platformQuietErrors();
    uint32_t version = platformVersion();

    CaptionText = static_cast<char*>(platformAlloc(CaptionCapacity));
    InfoText = static_cast<char*>(platformAlloc(InfoCapacity));
    MessageBuffer = static_cast<char*>(platformAlloc(MessageBufferCapacity));
    if (!CaptionText || !InfoText || !MessageBuffer)
        return ExitFailed;              // nothing can be shown yet
    findOwnPath();
    if (OwnBrand)
        BoxCaption = namePart(OwnPath);     // until the strings block gives the title

    if (int result = ARM_ABORT_POINT(StartupPoint)) {
        removeTempFolder();             // a failed run leaves nothing behind
        return result;
    }
    initialiseStub();
    if (!checkEntryPoint())
        fatalMessage(MsgDamaged);

    if (hasInfoSwitch(commandTail)) {
        platformMessageBox(InfoText, BoxCaption, BoxOk, false);
        return ExitDone;
    }
    // Asked for by name: shown also when the file runs silent.
    if (hasSwitch(commandTail, isHelpSwitch)) {
        platformMessageBox(getMessage(MsgSwitchHelp), BoxCaption, BoxOk, false);
        return ExitDone;
    }
    if (!platformSupported(version)) {
        if (!SilentMode)
            platformMessageBox(getMessage(MsgNeedsWin32), BoxCaption, BoxOk, false);
        return ExitFailed;
    }
    if (config().buildComplete == 0)
        fatalMessage(MsgIncomplete);

    OverwriteFiles = configFlag(SFX_OVERWRITE);
    Entry.encrypted = configFlag(SFX_ENCRYPTED);
    registerMeterClass();
    if (IntroText && !SilentMode && !showIntroduction())
        return ExitDeclined;
    if (configFlag(SFX_AUTO))
        AutoMode = true;
    parseSwitches(commandTail);
    // Unattended and silent runs take the licence as accepted.
    if (LicenseText && !SilentMode && !AutoMode && !acceptLicense())
        return ExitDeclined;
    platformFree(LicenseText);
    LicenseText = nullptr;

    // Until a run completes, the way out is a decline (Close); each run then
    // sets the code, and the last one decides.
    ProcessExitCode = ExitDeclined;
    if (SilentMode || configFlag(SFX_TEMP_FOLDER))
        runWithoutDialog();
    else
        runMainDialog();
    if (ProgramDue)
        startProgram();
    removeTempFolder();
    teardown();
    return ProcessExitCode;
}

void teardown() {
    disarmAbortPoint(StartupPoint);
    platformFree(SlideWindow);
    platformFree(InputBuffer.data);
    platformFree(OutputBuffer.data);
    SlideWindow = nullptr;
    InputBuffer.data = OutputBuffer.data = nullptr;
    if (ArchiveStream != NoFile)
        platformClose(ArchiveStream);
    ArchiveStream = NoFile;
    if (ExtractRun.outputFile != NoFile)
        platformClose(ExtractRun.outputFile);
    ExtractRun.outputFile = NoFile;
    platformFree(CaptionText);
    platformFree(InfoText);
    platformFree(MessageBuffer);
    CaptionText = InfoText = MessageBuffer = nullptr;
    platformFree(CatalogBlock);
    CatalogBlock = nullptr;
    releaseInterface();
}
