// Fatal errors, the read error, and the unwind to the innermost AbortPoint.
#include "messages/errors.h"

#include <stdarg.h>

#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/format.h"
#include "platform/platform.h"

char OwnPath[PathCapacity];
char* MessageBuffer;
bool SilentMode;
bool OwnBrand;
int ProcessExitCode;

const char ProductCaption[] = "Quobix Self-Extractor";
const char* BoxCaption;               // sfxMain starts it at ProductCaption
const char HeaderCorruptText[] =
    "Quobix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
// Past "Quobix ", the same text names no product.
const size_t ProductWordLength = 7;
const char FolderTooLongText[] =
    "The folder is too long: a folder may have at most 260 characters.\nNothing was unzipped.";
const char UnsupportedFolderText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";
const char TempFolderText[] = "No temporary folder could be created in %s:\n%s.\nNothing was unzipped.";
const char ProgramFailedText[] = "The program %s could not be started:\n%s.";
const char ProgramKeptText[] =
    "The program was not started, because an existing file was kept.\n"
    "Unzip again and overwrite the files to start it.";

AbortPoint StartupPoint;
AbortPoint RunPoint;
bool InsideDialogLoop;

void unwind(int result) {
    if (RunPoint.armed) {
        RunPoint.result = result;
#if defined(_WIN32)
        __builtin_longjmp(RunPoint.context, 1);
#else
        longjmp(RunPoint.context, 1);
#endif
    }
    // The start-up point would end the process without a word; when a modal
    // loop of the platform lies in between, end it here instead of unwinding
    // through the platform's frames.
    if (StartupPoint.armed && !InsideDialogLoop) {
        StartupPoint.result = result;
#if defined(_WIN32)
        __builtin_longjmp(StartupPoint.context, 1);
#else
        longjmp(StartupPoint.context, 1);
#endif
    }
    platformExitProcess(result);
}

void fatalError(const char* text) {
    if (!SilentMode)
        platformMessageBox(text, BoxCaption, BoxOk | BoxIconError, true);
    unwind(2);
}

void headerCorrupt() {
    fatalError(HeaderCorruptText + (OwnBrand ? ProductWordLength : 0));
}

void notEnoughMemory() {
    fatalError("not enough memory");
}

void fatalMessage(unsigned index, ...) {
    va_list args;
    va_start(args, index);
    formatTextV(MessageBuffer, MessageBufferCapacity, getMessage(index), args);
    va_end(args);
    fatalError(MessageBuffer);
}

void readError(ReadErrorCode code) {
    char suffix[32];
    formatText(suffix, sizeof suffix, " <%d>", static_cast<int>(code));
    formatText(MessageBuffer, MessageBufferCapacity, getMessage(MsgReadError), OwnPath);
    appendText(MessageBuffer, MessageBufferCapacity, suffix);
    fatalError(MessageBuffer);
}

bool confirmOkCancel(const char* text) {
    return platformMessageBox(text, BoxCaption, BoxOkCancel, true) == AnswerOk;
}
