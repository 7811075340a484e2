// sfxrun: runs a finished self-extractor's start-up and extraction natively
// on Linux, with the message boxes on the terminal.
//
//   sfxrun [--disk FOLDER]... FILE.exe [SWITCHES]
//
// The switches are the stub's: /SILENT (also /S, /VERYSILENT), /AUTO
// [FOLDER], /D=FOLDER, /DIR=FOLDER, /NOAUTO, -info, and /? or /HELP, which
// prints the list of them on standard output. /SILENT (or a file built with
// mksfx --silent) asks nothing and prints nothing. A file built with --temp unzips into a new folder under $TMP
// (else $TEMP, $TMPDIR or /tmp); one built with --run starts its program
// afterwards, without a shell, and ends with the program's exit status.
//
// The password of an encrypted archive comes from SFX_PASSWORD, or else from
// the terminal. A licence (mksfx --license) is printed and must be accepted
// with y; an empty answer declines (exit 1). /AUTO and /SILENT accept it.
//
// A spanned set is read from drive A:, into which the folders given with
// --disk (in disk order; by default only the folder of FILE.exe) are
// inserted one at a time: each stands for one disk, its label the content of
// its .windows-label. When the stub asks for a disk, the terminal asks which
// folder to insert, the next one by default.
//
// Exit status as the stub's (startup/config.h): 0 after a run that extracted
// every entry (or -info), 1 when the user declined or cancelled, 2 after an
// error or a refusal; also 2 on bad usage or a file that is not a finished
// self-extractor.
#include <ctype.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "startup/startup.h"
#include "ui/installer.h"

namespace {

// The disks of a spanned set and the one in drive A:.
std::vector<std::string> Disks;
size_t DiskInDrive;
std::string StartFolder;

void insertDisk(size_t index) {
    DiskInDrive = index;
    posixMapDrive('A', Disks[index].c_str());
}

// The disk prompts: Abort/Retry/Ignore (no disk of the set in the drive) and
// OK/Cancel (another disk of the set). The answer inserts a disk first.
int askForDiskOnTerminal(const char* text, const char* caption, unsigned buttons) {
    fprintf(stdout, "%s: %s\n", caption, text);
    bool retry = buttons == BoxAbortRetryIgnore;
    for (;;) {
        size_t next = DiskInDrive + 1 < Disks.size() ? DiskInDrive + 1 : DiskInDrive;
        fprintf(stdout, "Drive A: holds %s.\nInsert [Enter: %s], a disk 1-%zu or a folder; %s? ",
                Disks[DiskInDrive].c_str(), Disks[next].c_str(), Disks.size(),
                retry ? "[a]bort/[i]gnore" : "[c]ancel");
        fflush(stdout);
        char line[1024];
        if (!fgets(line, sizeof line, stdin))
            return retry ? AnswerAbort : AnswerCancel;   // end of input: give up
        line[strcspn(line, "\r\n")] = '\0';
        std::string answer = line;
        if (answer.empty()) {
            insertDisk(next);
        } else if (answer == "a" || answer == "c") {
            return retry ? AnswerAbort : AnswerCancel;
        } else if (answer == "i" && retry) {
            return AnswerIgnore;
        } else if (answer.find_first_not_of("0123456789") == std::string::npos &&
                   answer.size() < 5 && atoi(line) >= 1 &&
                   static_cast<size_t>(atoi(line)) <= Disks.size()) {
            insertDisk(static_cast<size_t>(atoi(line)) - 1);
        } else {
            std::string folder = answer[0] == '/' ? answer : StartFolder + "/" + answer;
            char* real = realpath(folder.c_str(), nullptr);
            if (!real) {
                fprintf(stdout, "No such folder: %s\n", answer.c_str());
                continue;
            }
            Disks.push_back(real);
            free(real);
            insertDisk(Disks.size() - 1);
        }
        return retry ? AnswerRetry : AnswerOk;
    }
}

int answerOnTerminal(const char* text, const char* caption, unsigned style, bool) {
    unsigned buttons = style & 0xF;
    bool diskPrompt = buttons == BoxAbortRetryIgnore ||
                      (buttons == BoxOkCancel && !(style & BoxTaskModal));
    if (!Disks.empty() && diskPrompt)
        return askForDiskOnTerminal(text, caption, buttons);
    bool error = (style & 0xF0) == 0x10;
    FILE* out = error ? stderr : stdout;
    fprintf(out, "%s: %s\n", caption, text);
    const char* choices = nullptr;
    switch (buttons) {
    case 1: choices = "[o]k/[c]ancel"; break;
    case 2: choices = "[a]bort/[r]etry/[i]gnore"; break;
    case 3: choices = "[y]es/[n]o/[c]ancel"; break;
    case 4: choices = "[y]es/[n]o"; break;
    default: return 1;
    }
    for (;;) {
        fprintf(stdout, "%s? ", choices);
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof line, stdin))
            return buttons == 2 ? 3 : buttons == 4 ? 7 : 2;   // end of input: the safe answer
        switch (line[0] | 0x20) {
        case 'o': if (buttons == 1) return 1; break;
        case 'c': if (buttons == 1 || buttons == 3) return 2; break;
        case 'a': if (buttons == 2) return 3; break;
        case 'r': if (buttons == 2) return 4; break;
        case 'i': if (buttons == 2) return 5; break;
        case 'y': if (buttons >= 3) return 6; break;
        case 'n': if (buttons >= 3) return 7; break;
        }
    }
}

// The password of an encrypted archive: SFX_PASSWORD when it is set and not
// empty (for scripts), else asked for on the terminal without echo; none
// when stdin is not a terminal. The bytes are used as they are typed, of
// any length. An empty line asks again, as the dialog's OK does nothing
// while its edit is empty.
std::string TypedPassword;
struct termios SavedTerminal;

// One line of stdin, of any length, without its line end; false at the end
// of input before any character.
bool readLine(std::string& line) {
    line.clear();
    int c;
    while ((c = getchar()) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return c != EOF || !line.empty();
}

void restoreTerminal(int signal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

const char* askForPassword() {
    const char* given = getenv("SFX_PASSWORD");
    if (given && *given)
        return given;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0)
        return nullptr;
    struct termios quiet = SavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows: TCSAFLUSH drops what was typed
    // before it, so a password typed right after the prompt would be lost.
    void (*previous)(int) = signal(SIGINT, restoreTerminal);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    bool got = false;
    TypedPassword.clear();
    while (TypedPassword.empty()) {
        fprintf(stderr, "Password: ");
        fflush(stderr);
        got = readLine(TypedPassword);
        if (!got)
            break;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    signal(SIGINT, previous);
    return got ? TypedPassword.c_str() : nullptr;
}

// The licence: its text in UTF-8 (from the code page the file was made
// for, as the entry names), then the question. Only y or yes accepts; an
// empty answer or the end of input declines.
bool acceptOnTerminal(const char* text) {
    std::string shown;
    char name[16];
    snprintf(name, sizeof name, "CP%u", PosixNameCodePage);
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string out(strlen(text) * 4 + 1, '\0');
        char* in = const_cast<char*>(text);
        char* at = &out[0];
        size_t inLeft = strlen(text), outLeft = out.size();
        if (iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1))
            shown.assign(&out[0], at);
        iconv_close(cd);
    }
    if (shown.empty())
        shown = text;
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    if (shown.empty() || shown.back() != '\n')
        shown += '\n';
    fputs(shown.c_str(), stdout);
    for (;;) {
        fprintf(stdout, "Do you accept the licence? [y/N] ");
        fflush(stdout);
        std::string answer;
        if (!readLine(answer))
            return false;
        for (char& c : answer)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (answer == "y" || answer == "yes")
            return true;
        if (answer.empty() || answer == "n" || answer == "no")
            return false;
    }
}

bool isSet(const char* name) {
    const char* value = getenv(name);
    return value && *value;
}

// Faults for the crash-consistency tests, from SFXRUN_TEST_FAULTS: a list
// such as "write=3,replace=1" of platform calls, counted from 1, that fail
// (write, short, read, replace) or at which the process kills itself
// (kill, a write).
void takeTestFaults() {
    const char* given = getenv("SFXRUN_TEST_FAULTS");
    if (!given)
        return;
    struct Fault {
        const char* name;
        unsigned* at;
    } faults[] = {{"write", &PosixFaults.failWriteAt}, {"short", &PosixFaults.shortWriteAt},
                  {"read", &PosixFaults.failReadAt},   {"replace", &PosixFaults.failReplacementAt},
                  {"kill", &PosixFaults.killWriteAt}};
    std::string list = given;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        size_t equals = item.find('=');
        for (Fault& f : faults)
            if (equals != std::string::npos && item.compare(0, equals, f.name) == 0 &&
                strlen(f.name) == equals)
                *f.at = static_cast<unsigned>(strtoul(item.c_str() + equals + 1, nullptr, 10));
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    char here[4096];
    StartFolder = getcwd(here, sizeof here) ? here : ".";
    // The disks of a spanned set come before the file.
    int first = 1;
    std::vector<std::string> diskFolders;
    while (first + 1 < argc && strcmp(argv[first], "--disk") == 0) {
        char* folder = realpath(argv[first + 1], nullptr);
        if (!folder) {
            fprintf(stderr, "sfxrun: no such disk folder %s\n", argv[first + 1]);
            return 2;
        }
        diskFolders.push_back(folder);
        free(folder);
        first += 2;
    }
    if (first >= argc || strcmp(argv[first], "--help") == 0 || argv[first][0] == '-') {
        fprintf(stderr,
                "usage: sfxrun [--disk FOLDER]... FILE.exe [SWITCHES]\n"
                "\n"
                "The switches are the self-extractor's: FILE.exe /? lists them.\n"
                "\n"
                "An encrypted archive's password is asked for on the terminal (not echoed)\n"
                "when stdin is a terminal; scripts set it in the environment instead:\n"
                "  SFX_PASSWORD='secret' sfxrun FILE.exe /AUTO FOLDER\n"
                "SFX_PASSWORD, when set and not empty, is used without asking. Its bytes are\n"
                "used as they are, so a password with letters outside ASCII must be given in\n"
                "the encoding the archive was made with.\n"
                "\n"
                "A licence that the file carries is printed, and accepted only with y;\n"
                "an empty answer declines (exit 1). /AUTO and /SILENT accept it.\n"
                "\n"
                "Entry names that are not UTF-8 are taken as Windows-1252 and written in\n"
                "UTF-8; SFXRUN_CODEPAGE=932 (or another Windows code page) names another.\n"
                "\n"
                "A spanned set runs from drive A:; each --disk FOLDER stands for one disk, in\n"
                "disk order (default: the folder of FILE.exe). When a disk is asked for, the\n"
                "terminal asks which folder to insert.\n");
        return 2;
    }
    char* real = realpath(argv[first], nullptr);
    FILE* f = real ? fopen(real, "rb") : nullptr;
    if (!f) {
        fprintf(stderr, "sfxrun: cannot open %s\n", argv[first]);
        free(real);
        return 2;
    }
    // The record lies in the stub's data: the first copy of its signature.
    // The file is searched a piece at a time (it may be large), each piece
    // starting with the record-sized tail of the one before.
    const char signature[8] = {'V', 'R', 'Q', 1, 's', 'f', 'x', 2};
    const size_t carry = sizeof(SfxConfigRecord);
    std::string window;
    bool found = false;
    char chunk[65536];
    size_t n;
    while (!found && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        window.append(chunk, n);
        size_t at = window.find(std::string(signature, 8));
        while (at != std::string::npos && at + carry > window.size()) {
            // The record continues in the next piece.
            size_t more = fread(chunk, 1, sizeof chunk, f);
            if (more == 0)
                break;
            window.append(chunk, more);
        }
        if (at != std::string::npos && at + carry <= window.size()) {
            memcpy(&ConfigRecord, window.data() + at, carry);
            found = true;
        } else if (at == std::string::npos && window.size() > carry) {
            window.erase(0, window.size() - carry);
        }
    }
    fclose(f);
    if (!found) {
        fprintf(stderr, "sfxrun: %s is not a finished self-extractor\n", argv[first]);
        free(real);
        return 2;
    }

    // The stub sees its own path in Windows form. A spanned set runs from
    // drive A:, with disk 1 in it.
    std::string own = real;
    if (ConfigRecord.configFlags & SFX_SPANNED) {
        size_t slash = own.rfind('/');
        Disks = diskFolders;
        if (Disks.empty())
            Disks.push_back(own.substr(0, slash ? slash : 1));
        insertDisk(0);
        own = "A:/" + own.substr(slash + 1);
    }
    free(real);
    for (char& c : own)
        if (c == '/')
            c = '\\';
    snprintf(PosixModulePath, sizeof PosixModulePath, "%s", own.c_str());

    // Each word as it would stand on a Windows command line: with blanks, in
    // double quotes; a folder switch (/D=my folder) with its folder quoted.
    std::string tail;
    for (int i = first + 1; i < argc; i++) {
        tail += ' ';
        const char* word = argv[i];
        if (!strchr(word, ' ')) {
            tail += word;
            continue;
        }
        if (const char* folder = folderSwitch(word)) {
            tail.append(word, folder);
            word = folder;
        }
        tail += '"';
        tail += word;
        tail += '"';
    }
    // The private temporary folder goes under $TMP, as the stub's does
    // under the user's temporary folder. A variable set but empty counts as
    // not set, as it does for the stub.
    if ((ConfigRecord.configFlags & SFX_TEMP_FOLDER) && !isSet("TMP") && !isSet("TEMP"))
        setenv("TMP", isSet("TMPDIR") ? getenv("TMPDIR") : "/tmp", 1);
    PosixMessageBoxHook = answerOnTerminal;
    // Linux names, the command line and the terminal are UTF-8: Unicode entry
    // names are created and shown as they are. Other names are in the code
    // page of the Windows that made the archive: Windows-1252 unless
    // SFXRUN_CODEPAGE names another (932, 1251, ...); they become UTF-8 where
    // they reach the file system, as the stub's become Unicode on Windows.
    PosixCodePage = 65001;
    PosixNameCodePage = isSet("SFXRUN_CODEPAGE") ? static_cast<unsigned>(atoi(getenv("SFXRUN_CODEPAGE"))) : 1252;
    ConsolePasswordHook = askForPassword;
    ConsoleLicenseHook = acceptOnTerminal;
    ConsoleVerbose = getenv("SFXRUN_VERBOSE") != nullptr;

    takeTestFaults();
    int code = sfxMain(tail.c_str());
    if (ConsoleRunResult > 0)
        fprintf(stderr, "Quobix Self-Extractor: Unzip Aborted\n");
    return code;
}
