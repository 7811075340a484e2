#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host.h"
#include "span.h"
#include "startup/config.h"

static const char Version[] = "1.0.0";

static std::string runCommand(const std::string& given);

static void usage(FILE* to) {
    fprintf(to,
            "Usage: mksfx [options] ARCHIVE.zip OUTPUT.exe\n"
            "Builds a Quobix self-extracting file from a ZIP archive. ARCHIVE.zip \"-\" is\n"
            "standard input, OUTPUT.exe \"-\" standard output.\n"
            "\n"
            "Strings:\n"
            "  --folder TEXT          destination folder proposed to the user (\".\": the\n"
            "                         file's own folder; empty: a temporary folder)\n"
            "  --intro TEXT           message shown before the main dialog\n"
            "  --intro-yesno          the message asks a question: Yes and No\n"
            "  --intro-okcancel       the message asks a question: OK and Cancel\n"
            "  --caption TEXT         caption of that message\n"
            "  --title-from-caption   the caption is also the main window's title\n"
            "  --info TEXT            text shown by -info (default: the option line)\n"
            "  --codepage N           the Windows code page the stub shows these texts in;\n"
            "                         they are given in UTF-8 (default 1252; 1250-1258,\n"
            "                         874, 932, 936, 949 and 950)\n"
            "Behaviour:\n"
            "  --overwrite            overwrite existing files without asking\n"
            "  --auto                 unzip unattended into the folder and close\n"
            "  --run \"PROGRAM [ARGS]\" start PROGRAM (a path inside the folder) after a\n"
            "                         complete run and end with its exit code; %%FOLDER%%\n"
            "                         in ARGS stands for the folder\n"
            "  --temp                 unzip into a new temporary folder, without the\n"
            "                         dialog, and remove it afterwards\n"
            "  --silent               no introduction, dialog or box at all\n"
            "  --full-stub-crc        checksum the whole stub, PE headers included (the\n"
            "                         file can then not be signed)\n"
            "  --crc-after-headers    start the stub checksum after the PE headers (default)\n"
            "  --no-stub-crc          write no stub checksum\n"
            "  --sign CERT KEY        sign the finished file with osslsigncode\n"
            "  --archive-in-section   put the archive inside the last section, where the\n"
            "                         loader maps it, as earlier versions did (slower to\n"
            "                         start with a large archive)\n"
            "  --flags HEX            OR these raw bits into the configuration flags\n"
            "Resources of the finished file:\n"
            "  --icon FILE.ico        its icon: every image of the icon file\n"
            "  --product-name TEXT    version information (UTF-8): product name,\n"
            "  --company TEXT         company,\n"
            "  --description TEXT     file description,\n"
            "  --copyright TEXT       copyright,\n"
            "  --product-version TEXT product and file version: text that starts with a\n"
            "  --file-version TEXT    dotted version such as 2.5 or 2.5.1.77\n"
            "  --require-admin        the manifest asks Windows for administrator rights\n"
            "Spanned sets:\n"
            "  --span SIZE[k|m]       write the set for removable disks of SIZE bytes, one\n"
            "                         folder per disk in OUTPUT.disks/ (OUTPUT without .exe)\n"
            "  --exe-volumes          name every volume .exe (default: .zip volumes)\n"
            "Files:\n"
            "  --stub PATH            the stub (default: sfxstub.exe beside mksfx, else\n"
            "                         ../share/quobix-sfx/sfxstub.exe from mksfx's folder,\n"
            "                         else the PE32 stub of the build tree)\n"
            "  -h, --help             show this text\n"
            "  --version              show the version\n");
}

// ---- options ----------------------------------------------------------------

static bool parseHex(const std::string& text, uint32_t& value) {
    const char* p = text.c_str();
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    if (*p == 0 || strspn(p, "0123456789abcdefABCDEF") != strlen(p) || strlen(p) > 8)
        return false;
    value = uint32_t(strtoul(p, nullptr, 16));
    return true;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE" for the options with a value.
        if (arg == "--sign") {
            if (i + 2 >= argc)
                fail("--sign needs a certificate and a key (try --help)");
            o.signCert = argv[++i];
            o.signKey = argv[++i];
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        bool takesValue = name == "--folder" || name == "--intro" || name == "--caption" ||
                          name == "--info" || name == "--flags" || name == "--stub" ||
                          name == "--codepage" || name == "--span" || name == "--run" ||
                          isResourceValueOption(name);
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc)
                fail("%s needs a value (try --help)", name.c_str());
            value = argv[++i];
        } else if (!takesValue && inlineValue) {
            fail("%s takes no value (try --help)", name.c_str());
        }

        if (name == "--help" || name == "-h") {
            usage(stdout);
            exit(0);
        } else if (name == "--version") {
            printf("mksfx %s\n", Version);
            exit(0);
        } else if (name == "--folder") {
            o.folder = value;
        } else if (name == "--intro") {
            o.intro = value;
        } else if (name == "--caption") {
            o.caption = value;
            o.hasCaption = true;
        } else if (name == "--info") {
            o.info = value;
            o.hasInfo = true;
        } else if (name == "--codepage") {
            char* end = nullptr;
            unsigned long n = strtoul(value.c_str(), &end, 10);
            bool known = (n >= 1250 && n <= 1258) || n == 874 || n == 932 || n == 936 ||
                         n == 949 || n == 950;
            if (value.empty() || *end || !known)
                fail("--codepage: \"%s\" is not a supported code page (1250-1258, 874, 932, "
                     "936, 949, 950)", printable(value).c_str());
            o.codePage = unsigned(n);
        } else if (name == "--stub") {
            o.stub = value;
        } else if (name == "--flags") {
            if (!parseHex(value, o.flags))
                fail("--flags: \"%s\" is not a 32-bit hexadecimal number",
                     printable(value).c_str());
            o.hasFlags = true;
        } else if (name == "--span") {
            if (!parseVolumeSize(value, o.spanSize))
                fail("--span: \"%s\" is not a size below 2 GiB (bytes, or a number with k or m)",
                     printable(value).c_str());
        } else if (isResourceValueOption(name)) {
            setResourceOption(o.resources, name, value);
        } else if (name == "--require-admin") {
            o.resources.requireAdmin = true;
        } else if (name == "--exe-volumes") {
            o.exeVolumes = true;
        } else if (name == "--archive-in-section") {
            o.archiveInSection = true;
        } else if (name == "--intro-yesno") {
            o.introYesNo = true;
        } else if (name == "--intro-okcancel") {
            o.introOkCancel = true;
        } else if (name == "--title-from-caption") {
            o.titleFromCaption = true;
        } else if (name == "--overwrite") {
            o.overwrite = true;
        } else if (name == "--auto") {
            o.autoMode = true;
        } else if (name == "--run") {
            o.run = runCommand(value);
            o.hasRun = true;
        } else if (name == "--temp") {
            o.temp = true;
        } else if (name == "--silent") {
            o.silent = true;
        } else if (name == "--crc-after-headers") {
            o.crcAfterHeaders = true;
        } else if (name == "--full-stub-crc") {
            o.fullStubCrc = true;
        } else if (name == "--no-stub-crc") {
            o.noStubCrc = true;
        } else {
            fail("unknown option %s (try --help)", printable(name).c_str());
        }
    }
    if (files.size() != 2)
        fail("expected ARCHIVE.zip and OUTPUT.exe, got %zu file name%s (try --help)",
             files.size(), files.size() == 1 ? "" : "s");
    if (o.introYesNo && o.introOkCancel)
        fail("--intro-yesno and --intro-okcancel exclude each other");
    if (o.temp && !o.folder.empty())
        fail("--temp unzips into a new temporary folder: it takes no --folder");
    if (o.silent && !o.intro.empty())
        fail("--silent shows nothing: it takes no --intro");
    if (o.exeVolumes && !o.spanSize)
        fail("--exe-volumes needs --span");
    if (o.spanSize && (!o.signCert.empty() || (files.size() == 2 && files[1] == "-")))
        fail("--span writes a folder of disks: it takes neither --sign nor standard output");
    if (o.crcAfterHeaders && o.fullStubCrc)
        fail("--crc-after-headers and --full-stub-crc exclude each other");
    if (!o.signCert.empty() && files.size() == 2 && files[1] == "-")
        fail("--sign needs an output file, not standard output");
    o.archive = hostNativePath(files[0]);
    o.output = hostNativePath(files[1]);
    if (!o.stub.empty())
        o.stub = hostNativePath(o.stub);
    if (!o.resources.icon.empty())
        o.resources.icon = hostNativePath(o.resources.icon);
    return o;
}

uint32_t configFlags(const Options& o) {
    uint32_t flags = o.flags;
    if (o.overwrite)
        flags |= SFX_OVERWRITE;
    if (o.hasCaption)
        flags |= SFX_CUSTOM_CAPTION;
    if (o.autoMode)
        flags |= SFX_AUTO;
    // The checksum skips the PE headers unless asked not to, so that
    // signing, which writes into them, keeps the file intact.
    if (!o.fullStubCrc)
        flags |= SFX_CRC_AFTER_HEADERS;
    if (o.titleFromCaption)
        flags |= SFX_TITLE_FROM_CAPTION;
    if (o.introYesNo)
        flags |= SFX_INTRO_ASK;
    if (o.introOkCancel)
        flags |= SFX_INTRO_ASK | SFX_INTRO_OKCANCEL;
    if (o.hasRun)
        flags |= SFX_RUN_PROGRAM;
    if (o.temp)
        flags |= SFX_TEMP_FOLDER;
    if (o.silent)
        flags |= SFX_SILENT;
    return flags;
}

// The program of --run and its arguments, checked: PROGRAM (in quotes when
// it holds a blank) must name a file inside the destination folder.
static std::string runCommand(const std::string& given) {
    size_t start = given.find_first_not_of(' ');
    if (start == std::string::npos)
        fail("--run: no program given");
    std::string program, arguments;
    size_t end;
    if (given[start] == '"') {
        end = given.find('"', start + 1);
        if (end == std::string::npos)
            fail("--run: the quote before the program is never closed");
        program = given.substr(start + 1, end - start - 1);
        end++;
    } else {
        end = given.find(' ', start);
        program = given.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (end < given.size() && given[end] != ' ')
        fail("--run: a blank must follow the quoted program");
    size_t rest = end < given.size() ? given.find_first_not_of(' ', end) : std::string::npos;
    if (rest != std::string::npos)
        arguments = given.substr(rest);
    for (char& c : program)
        if (c == '/')
            c = '\\';
    std::string shown = printable(program);
    if (program.empty())
        fail("--run: no program given");
    if (program[0] == '\\' || program.find(':') != std::string::npos)
        fail("--run: %s is not a path inside the destination folder (give it relative to the "
             "folder)", shown.c_str());
    if (program.back() == '\\')
        fail("--run: %s names a folder, not a program", shown.c_str());
    for (char c : program)
        if (uint8_t(c) < 0x20 || strchr("<>|?*\"", c))
            fail("--run: %s holds a character no file name can hold", shown.c_str());
    size_t from = 0;
    while (from <= program.size()) {
        size_t slash = program.find('\\', from);
        std::string part = program.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part == "..")
            fail("--run: %s leaves the destination folder", shown.c_str());
        if (part.empty())
            fail("--run: %s has an empty folder name", shown.c_str());
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    std::string command = program.find(' ') != std::string::npos ? "\"" + program + "\"" : program;
    return arguments.empty() ? command : command + " " + arguments;
}

// The program's path out of the checked command.
std::string runProgram(const std::string& command) {
    if (command[0] == '"')
        return command.substr(1, command.find('"', 1) - 1);
    return command.substr(0, command.find(' '));
}
