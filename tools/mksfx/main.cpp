// mksfx: builds a self-extracting file from the stub and a ZIP archive.
//
//   mksfx [options] ARCHIVE.zip OUTPUT.exe
//
// The finished file is the stub image with its configuration record filled
// in, a new last section "_quobix_" that begins with the strings block, and
// the archive rebuilt so that the stub can walk it front to back and its
// offsets count from the start of the file. The archive follows the strings
// block at once and runs on past the section's end, as data after the image
// that the loader does not map: the stub reads it from the file, and a large
// archive costs nothing at start-up. --archive-in-section makes the section
// hold the whole archive instead, as earlier versions did.

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"
#include "host.h"
#include "output.h"
#include "pe.h"
#include "resources.h"
#include "source.h"
#include "span.h"
#include "extract/config.h"
#include "zip.h"

// Where mksfx looks for its stub without --stub, relative to its own
// folder: beside it, in an installed tree (bin/ and share/quobix-sfx/), and
// in the build tree (build/host/tools/mksfx/ and build/win32/).
static const char* const StubPlaces[] = {"sfxstub.exe", "../share/quobix-sfx/sfxstub.exe",
                                         "../../../win32/sfxstub.exe"};

static const char Version[] = "1.0.0";
static const uint8_t RecordSignature[SfxRecordSignatureSize] = {'V', 'R', 'Q', 1,
                                                                's', 'f', 'x', 2};

// Capacities of the five strings and of the whole block.
static const size_t FolderCapacity = PathCapacity - 1;
static const size_t IntroTextCapacity = IntroCapacity - 1;
static const size_t CaptionTextCapacity = CaptionCapacity - 1;
static const size_t InfoTextCapacity = InfoCapacity - 1;

struct Options {
    std::string folder;
    std::string intro;
    std::string caption;
    std::string info;
    std::string stub;
    bool hasCaption = false;
    bool hasInfo = false;
    bool introYesNo = false;
    bool introOkCancel = false;
    bool titleFromCaption = false;
    bool overwrite = false;
    bool autoMode = false;
    std::string run;             // --run: "PROGRAM [ARGUMENTS]", checked
    bool hasRun = false;
    bool temp = false;
    bool silent = false;
    bool crcAfterHeaders = false;   // given explicitly; it is the default
    bool fullStubCrc = false;
    bool noStubCrc = false;
    std::string signCert, signKey;
    bool hasFlags = false;
    uint32_t flags = 0;
    unsigned codePage = 1252;
    uint64_t spanSize = 0;       // 0: one finished file; else what a disk holds
    bool exeVolumes = false;
    ResourceOptions resources;
    bool archiveInSection = false;   // the whole archive in the loaded image
    std::string archive;
    std::string output;
};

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

// Reads the command line. --help and --version answer at once.
static Options parseOptions(int argc, char** argv) {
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

static uint32_t configFlags(const Options& o) {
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

// ---- the information text ----------------------------------------------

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
static std::string runProgram(const std::string& command) {
    if (command[0] == '"')
        return command.substr(1, command.find('"', 1) - 1);
    return command.substr(0, command.find(' '));
}

static std::string sizeInWords(uint64_t bytes) {
    char text[64];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%llu byte%s", static_cast<unsigned long long>(bytes),
                 bytes == 1 ? "" : "s");
    else if (bytes < 1024 * 1024)
        snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else if (bytes < 1024ull * 1024 * 1024)
        snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024));
    else
        snprintf(text, sizeof text, "%.1f GB", bytes / (1024.0 * 1024 * 1024));
    return text;
}

// The default information text, for the person who runs the file with
// -info: what it holds, where it goes and what it does, in words.
static std::string describe(const Options& o, const ZipArchive& archive) {
    uint64_t files = 0, total = 0;
    bool encrypted = false;
    for (const ZipEntry& e : archive.entries) {
        if (!e.name.empty() && e.name.back() != '/' && e.name.back() != '\\')
            files++;
        total += e.uncompressedSize;
        encrypted = encrypted || (e.flags & FlagEncrypted);
    }
    std::string text = "This self-extracting file holds " + std::to_string(files) +
                       (files == 1 ? " file, " : " files, ") + sizeInWords(total) + " in all.\n";
    if (o.temp)
        text += "It unzips them into a new temporary folder, which it removes afterwards.\n";
    else if (o.folder.empty())
        text += "Proposed folder: a temporary folder.\n";
    else if (o.folder == ".")
        text += "Proposed folder: the folder that holds this file.\n";
    else
        text += "Proposed folder: " + o.folder + "\n";
    std::vector<std::string> words;
    if (o.silent)
        words.push_back("runs without a dialog or a question");
    else if (o.autoMode)
        words.push_back("unzips without waiting for the Unzip button");
    if (o.overwrite)
        words.push_back("overwrites existing files without asking");
    else if (o.silent)
        words.push_back("keeps existing files");
    if (encrypted)
        words.push_back("asks for a password");
    if (!o.intro.empty())
        words.push_back(o.introYesNo || o.introOkCancel ? "asks a question first" : "shows a message first");
    if (o.hasRun)
        words.push_back("then starts " + o.run);
    if (o.spanSize)
        words.push_back("is spread over several disks");
    if (!words.empty()) {
        text += "It ";
        for (size_t i = 0; i < words.size(); i++)
            text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
        text += ".";
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// ---- strings block ----------------------------------------------------------

// UTF-8 text in the code page the stub shows it in. Text that is not UTF-8,
// or that the code page has no character for, is refused naming the option.
static std::string inCodePage(const std::string& text, unsigned codePage, const char* option) {
    std::string out;
    size_t at = 0, length = 0;
    switch (hostToCodePage(text, codePage, out, at, length)) {
    case CodePageDone:
        return out;
    case CodePageUnknown:
        fail("%s: code page %u is not available on this system", option, codePage);
    case CodePageLacks:
        fail("%s: code page %u has no character for \"%s\"", option, codePage,
             text.substr(at, length).c_str());
    case CodePageNotUtf8:
        break;
    }
    fail("%s: the text is not UTF-8 (byte %zu)", option, at + 1);
}

static void appendString(Bytes& block, const char* option, const std::string& text,
                         size_t capacity) {
    if (text.size() > capacity)
        fail("%s: the text is %zu characters long; at most %zu fit", option, text.size(),
             capacity);
    appendBytes(block, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    block.push_back(0);
}

// Five zero-terminated strings: folder, the program of --run, intro,
// caption, info.
static Bytes stringsBlock(const Options& o, const ZipArchive& archive) {
    Bytes block;
    unsigned cp = o.codePage;
    appendString(block, "--folder", inCodePage(o.folder, cp, "--folder"), FolderCapacity);
    appendString(block, "--run", inCodePage(o.run, cp, "--run"), RunCommandCapacity - 1);
    appendString(block, "--intro", inCodePage(o.intro, cp, "--intro"), IntroTextCapacity);
    appendString(block, "--caption", inCodePage(o.caption, cp, "--caption"), CaptionTextCapacity);
    std::string info;
    if (o.hasInfo) {
        info = inCodePage(o.info, cp, "--info");
    } else {
        // The description is cut short, a character at a time, to fit.
        std::string text = describe(o, archive);
        info = inCodePage(text, cp, "--info");
        while (info.size() > InfoTextCapacity) {
            do
                text.pop_back();
            while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80);
            if (!text.empty())
                text.pop_back();
            info = inCodePage(text + "...", cp, "--info");
        }
    }
    appendString(block, "--info", info, InfoTextCapacity);
    if (block.size() > StringsBlockCapacity)
        fail("the strings take %zu bytes with their terminators; at most %zu fit", block.size(),
             StringsBlockCapacity);
    return block;
}

// ---- files ------------------------------------------------------------------

// The default stub, found relative to this program so that a copied,
// installed or packaged mksfx finds its own.
static std::string defaultStub(const char* argv0) {
    std::string folder = hostProgramFolder(argv0);
    for (const char* place : StubPlaces) {
        if (FILE* f = fopen((folder + place).c_str(), "rb")) {
            fclose(f);
            return folder + place;
        }
    }
    fail("no stub beside %s: looked for %s%s, %s and %s; give one with --stub", folder.c_str(),
         folder.c_str(), StubPlaces[0], StubPlaces[1], StubPlaces[2]);
}

// ---- the record -------------------------------------------------------------

// Offset of the record in the stub; the signature must occur exactly once.
static size_t findRecord(const Bytes& stub, const std::string& path) {
    size_t found = 0;
    int count = 0;
    for (size_t i = 0; i + sizeof(SfxConfigRecord) <= stub.size(); i++) {
        if (memcmp(&stub[i], RecordSignature, sizeof RecordSignature) == 0) {
            found = i;
            count++;
        }
    }
    if (count != 1)
        fail("%s: the stub holds %s configuration record signature, not exactly one",
             path.c_str(), count == 0 ? "no" : "more than one");
    return found;
}

int main(int argc, char** argv) {
    hostArguments(argc, argv);
    Options o = parseOptions(argc, argv);

    std::string stubPath = o.stub.empty() ? defaultStub(argv[0]) : o.stub;
    if (stubPath == "-" && o.archive == "-")
        fail("the stub and the archive cannot both come from standard input");
    InputFile stubFile = identifyInput(stubPath, "stub");
    InputFile archiveFile = identifyInput(o.archive, "archive");
    if (!o.signCert.empty())
        checkSigner();
    // A spanned set goes into a folder of disks, written by writeSpannedSet.
    if (!o.spanSize)
        beginOutput(o.output, {stubFile, archiveFile});
    Bytes stub = readInput(stubFile);
    size_t record = findRecord(stub, stubPath);
    PeImage image = readPe(stub, stubPath);
    if (hasResources(o.resources)) {
        // The new resource section follows every other section, so the
        // record, wherever it moved, is still the first signature in the
        // file: the one the stub checksum finds.
        stub = rewriteResources(stub, image, o.resources, stubPath);
        image = readPe(stub, stubPath);
        record = size_t(std::search(stub.begin(), stub.end(), RecordSignature,
                                    RecordSignature + sizeof RecordSignature) -
                        stub.begin());
    }
    if (!isLoaded(image, record, sizeof(SfxConfigRecord)))
        fail("%s: the stub's configuration record lies outside its sections' data",
             stubPath.c_str());

    Source input = openSource(archiveFile);
    ZipArchive archive = readArchive(input);
    for (const ZipEntry& entry : archive.entries)
        checkEntry(entry, input.name);
    Bytes strings = stringsBlock(o, archive);
    if (o.hasRun) {
        std::string program = runProgram(o.run);
        bool found = false;
        for (const ZipEntry& entry : archive.entries) {
            std::string name = entry.name;
            for (char& c : name)
                if (c == '/')
                    c = '\\';
            found = found || strcasecmp(name.c_str(), program.c_str()) == 0;
        }
        if (!found)
            fprintf(stderr, "mksfx: warning: --run: %s is not in the archive\n",
                    printable(program).c_str());
    }

    if (o.spanSize) {
        SpanRequest span = {stub, image, record, strings, configFlags(o), !o.noStubCrc,
                            o.spanSize, o.exeVolumes, o.archiveInSection, o.archive, o.output};
        writeSpannedSet(span, input, archive);
        return 0;
    }

    uint32_t stringsOffset = newSectionStart(image);
    uint32_t archiveOffset = stringsOffset + uint32_t(strings.size());
    RebuiltArchive rebuilt = rebuildArchive(archive, archiveOffset, uint32_t(strings.size()),
                                            image.fileAlignment, input.name);
    if (rebuilt.totalSize > 0xFFFFFFFF)
        fail("%s: the entries add up to %llu bytes; the total must fit in 32 bits",
             input.name.c_str(), static_cast<unsigned long long>(rebuilt.totalSize));

    // The section: the strings block and, unless the whole archive goes in,
    // the archive's first bytes up to the file alignment.
    uint64_t sectionLength = o.archiveInSection
                                 ? strings.size() + rebuilt.length
                                 : alignUp(strings.size(), image.fileAlignment);
    addSection(stub, image, uint32_t(sectionLength));

    uint32_t flags = configFlags(o) | (rebuilt.encrypted ? uint32_t(SFX_ENCRYPTED) : 0);
    RecordFields fields = {archiveOffset, stringsOffset, uint32_t(archiveOffset + rebuilt.endRecordPosition),
                           uint32_t(rebuilt.totalSize), flags};
    fillConfigRecord(stub, image, record, fields, strings, !o.noStubCrc);

    // Headers, strings, then the archive streamed from the input.
    FILE* out = outputStream();
    bool written = fwrite(stub.data(), 1, stub.size(), out) == stub.size() &&
                   fwrite(strings.data(), 1, strings.size(), out) == strings.size() &&
                   writePieces(out, input, rebuilt.pieces, 0, rebuilt.length);
    finishOutput(written, o.signCert, o.signKey);
    return 0;
}
