/*
 * Parses the mksfx command line against a table of option rows, each naming an option, how many
 * words follow it, its usage text and a setter that writes into Options. parseOptions walks argv,
 * finds each option through findOption, takes its value from the following words or from after
 * "=", and calls the setter at once, in command-line order. Once every word is read, it checks
 * that there are exactly two file names and that the options agree with one another, then turns
 * the paths into native form. configFlags folds the options into the stub's flag word, and
 * runCommand and runProgram check and split the --run command.
 */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "extract/names.h"
#include "host.h"
#include "lzma_entries.h"
#include "manifest.h"
#include "span.h"
#include "extract/config.h"

static const char Version[] = "1.0.0";

// Declared ahead because the table's --run row and parseOptions call them before their
// definitions.
static std::string runCommand(const std::string& given);
static void checkSigning(const Options& o);

// ---- the values ---------------------------------------------------------------

static void setCodePage(Options& o, const char* value) {
    char* end = nullptr;
    unsigned long n = strtoul(value, &end, 10);
    bool known = (n >= 1250 && n <= 1258) || n == 874 || n == 932 || n == 936 || n == 949 ||
                 n == 950;
    // An empty value, trailing characters ("1252x" leaves end on 'x') and numbers outside the
    // listed pages are refused; "1252" passes.
    if (!*value || *end || !known)
        fail("--codepage: \"%s\" is not a supported code page (1250-1258, 874, 932, 936, 949, "
             "950)", printable(value).c_str());
    o.codePage = unsigned(n);
}

// The licence file is read at once, whole, so that a file that cannot be
// read is refused before anything is written. Its text is converted with the
// other texts, once the code page is known.
static void setLicense(Options& o, const char* value) {
    o.license = value;
    FILE* f = fopen(hostNativePath(value).c_str(), "rb");
    if (!f)
        fail("--license: cannot open %s: %s", printable(value).c_str(), strerror(errno));
    // Four bytes of UTF-8 at most for each byte the text may take.
    std::string text(4 * LicenseCapacity + 1, '\0');
    // Reads at most the buffer's size, so a longer file is cut there; n is what was actually read.
    size_t n = fread(&text[0], 1, text.size(), f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        fail("--license: cannot read %s", printable(value).c_str());
    // Drops the unused zeros so that licenseText holds exactly the bytes read. An empty file gives
    // empty text, but o.license is still set, and configFlags sets SFX_LICENSE from o.license.
    text.resize(n);
    o.licenseText = text;
}

static void setFlags(Options& o, const char* value) {
    const char* p = value;
    // The 0x or 0X prefix is optional: "0x1F" and "1F" both give 0x1F.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    // The digit count is capped at 8, so strtoul's result always fits in 32 bits. A bare "0x"
    // leaves p empty and is refused.
    if (*p == 0 || strspn(p, "0123456789abcdefABCDEF") != strlen(p) || strlen(p) > 8)
        fail("--flags: \"%s\" is not a 32-bit hexadecimal number", printable(value).c_str());
    o.flags = uint32_t(strtoul(p, nullptr, 16));
    // Records that --flags was given, even as 0, apart from the bits themselves.
    o.hasFlags = true;
}

static void setSpan(Options& o, const char* value) {
    if (!parseVolumeSize(value, o.spanSize))
        fail("--span: \"%s\" is not a size below 2 GiB (bytes, or a number with k or m)",
             printable(value).c_str());
}

// An RFC 3161 server is reached over HTTP or HTTPS; anything else would
// only fail once the whole file is written.
static void setTimestampUrl(Options& o, const char* value) {
    bool http = strncasecmp(value, "http://", 7) == 0;
    bool https = strncasecmp(value, "https://", 8) == 0;
    // Skips the scheme to check that a host follows it. The offset 7 is harmless for a value with
    // neither scheme, because that value is refused anyway.
    const char* host = value + (https ? 8 : 7);
    if ((!http && !https) || !*host || *host == '/')
        fail("--sign-timestamp: \"%s\" is not an http:// or https:// URL", printable(value).c_str());
    o.signTimestamp = value;
}

// --lzma, or --lzma=LEVEL (one digit).
static void setLzma(Options& o, const char* value) {
    if (!lzmaEncoderAvailable())
        fail("--lzma: this mksfx was built without liblzma; use the Linux mksfx to re-encode");
    // value is null for a bare --lzma, because parseOptions passes no value to this switch when no
    // "=" is given.
    if (!value) {
        o.lzmaLevel = int(DefaultLzmaLevel);
        return;
    }
    // Exactly one digit: "--lzma=" (empty) and "--lzma=10" are both refused.
    if (value[0] < '0' || value[0] > '9' || value[1])
        fail("--lzma: \"%s\" is not a level from 0 to 9", printable(value).c_str());
    // main re-encodes only when lzmaLevel is 0 or more, so any level set here turns re-encoding
    // on.
    o.lzmaLevel = value[0] - '0';
}

// Declared ahead because the --help row of the table points at it.
static void showUsage(Options&, const char* const*);

// ---- the table ----------------------------------------------------------------

// One option: its name, how many words follow it, how the usage text shows
// them, its help (a line break goes on in the help's column) and what it
// sets. A row without a setter is a heading of the usage text.
struct OptionRow {
    // Compared whole by findOption; for a heading row, this is the heading's text.
    const char* name;
    unsigned values;          // 0 for a switch, 1, or 2 (--sign CERT KEY)
    const char* operands;     // "TEXT", or null for a switch
    const char* help;
    // Gets up to two words. For a switch with an optional value, values[0] is null when no "=" was
    // given.
    void (*set)(Options& o, const char* const* values);
    const char* alias;        // a second name ("-h"), or null
    const char* needs;        // what a missing value is, when not "a value"
};

// The setters' parameter type, so that each lambda in the table stays short.
typedef const char* const* Values;

// The row order is both the search order of findOption and the order of the usage text. The
// version-information rows' help lines read on from one another ("product name,", "company,", ...)
// as one sentence in the usage text.
static const OptionRow OptionTable[] = {
    {"Strings:", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--folder", 1, "TEXT",
     "destination folder proposed to the user (\".\": the\nfile's own folder; empty: a temporary folder)",
     [](Options& o, Values v) { o.folder = v[0]; }, nullptr, nullptr},
    {"--intro", 1, "TEXT", "message shown before the main dialog",
     [](Options& o, Values v) { o.intro = v[0]; }, nullptr, nullptr},
    {"--intro-yesno", 0, nullptr, "the message asks a question: Yes and No",
     [](Options& o, Values) { o.introYesNo = true; }, nullptr, nullptr},
    {"--intro-okcancel", 0, nullptr, "the message asks a question: OK and Cancel",
     [](Options& o, Values) { o.introOkCancel = true; }, nullptr, nullptr},
    {"--caption", 1, "TEXT", "caption of that message",
     [](Options& o, Values v) {
         // hasCaption is kept apart from the text, so that an empty --caption still turns on
         // SFX_CUSTOM_CAPTION in configFlags.
         o.caption = v[0];
         o.hasCaption = true;
     },
     nullptr, nullptr},
    {"--title-from-caption", 0, nullptr, "the caption is also the main window's title",
     [](Options& o, Values) { o.titleFromCaption = true; }, nullptr, nullptr},
    {"--info", 1, "TEXT", "text shown by -info (default: the option line)",
     [](Options& o, Values v) {
         o.info = v[0];
         o.hasInfo = true;
     },
     nullptr, nullptr},
    {"--own-brand", 0, nullptr,
     "the publisher's own brand: every box and dialog is\ncaptioned with the title (--caption, else "
     "the\nproduct name), no Run Quobix button, About and Help\nshow the texts below, and the "
     "manifest's identity\nis made of the product name",
     [](Options& o, Values) { o.ownBrand = true; }, nullptr, nullptr},
    {"--about-text", 1, "TEXT",
     "with --own-brand: the About box (default: product\nname, version, company and copyright)",
     [](Options& o, Values v) {
         // hasAbout and hasHelp let parseOptions demand --own-brand even when the text given is
         // empty.
         o.about = v[0];
         o.hasAbout = true;
     },
     nullptr, nullptr},
    {"--help-text", 1, "TEXT",
     "with --own-brand: the Help box (default: how to\nunzip, naming no product)",
     [](Options& o, Values v) {
         o.help = v[0];
         o.hasHelp = true;
     },
     nullptr, nullptr},
    {"--license", 1, "FILE",
     "licence (UTF-8 text) the user must accept before the\nmain dialog; unattended and silent "
     "runs accept it",
     [](Options& o, Values v) { setLicense(o, v[0]); }, nullptr, nullptr},
    {"--codepage", 1, "N",
     "the Windows code page the stub shows these texts in;\nthey are given in UTF-8 (default 1252; "
     "1250-1258,\n874, 932, 936, 949 and 950)",
     [](Options& o, Values v) { setCodePage(o, v[0]); }, nullptr, nullptr},

    {"Behaviour:", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--overwrite", 0, nullptr, "overwrite existing files without asking",
     [](Options& o, Values) { o.overwrite = true; }, nullptr, nullptr},
    {"--auto", 0, nullptr, "unzip unattended into the folder and close",
     [](Options& o, Values) { o.autoMode = true; }, nullptr, nullptr},
    {"--run", 1, "\"PROGRAM [ARGS]\"",
     "start PROGRAM (a path inside the folder) after a\ncomplete run and end with its exit code; "
     "%FOLDER%\nin ARGS stands for the folder",
     [](Options& o, Values v) {
         // The command is checked here, while the arguments are read, so a bad --run stops the run
         // before any later option is looked at.
         o.run = runCommand(v[0]);
         o.hasRun = true;
     },
     nullptr, nullptr},
    {"--temp", 0, nullptr, "unzip into a new temporary folder, without the\ndialog, and remove it afterwards",
     [](Options& o, Values) { o.temp = true; }, nullptr, nullptr},
    {"--silent", 0, nullptr, "no introduction, dialog or box at all",
     [](Options& o, Values) { o.silent = true; }, nullptr, nullptr},
    {"--full-stub-crc", 0, nullptr,
     "checksum the whole stub, PE headers included (the\nfile can then not be signed)",
     [](Options& o, Values) { o.fullStubCrc = true; }, nullptr, nullptr},
    {"--crc-after-headers", 0, nullptr, "start the stub checksum after the PE headers (default)",
     [](Options& o, Values) { o.crcAfterHeaders = true; }, nullptr, nullptr},
    {"--no-stub-crc", 0, nullptr, "write no stub checksum",
     [](Options& o, Values) { o.noStubCrc = true; }, nullptr, nullptr},
    {"--no-archive-crc", 0, nullptr,
     "write no checksum of the whole archive (by default\nthe file checks every byte of its archive before\nit writes anything)",
     [](Options& o, Values) { o.noArchiveCrc = true; }, nullptr, nullptr},
    {"--archive-in-section", 0, nullptr,
     "put the archive inside the last section, where the\nloader maps it, as earlier versions did "
     "(slower to\nstart with a large archive)",
     [](Options& o, Values) { o.archiveInSection = true; }, nullptr, nullptr},
    {"--lzma", 0, "[=LEVEL]",
     "re-encode the stored and deflated entries as LZMA\nat LEVEL 0-9 (default 9) where that makes "
     "them\nsmaller; encrypted entries stay as they are",
     [](Options& o, Values v) { setLzma(o, v[0]); }, nullptr, nullptr},
    {"--flags", 1, "HEX", "OR these raw bits into the configuration flags",
     [](Options& o, Values v) { setFlags(o, v[0]); }, nullptr, nullptr},

    {"Signing (with osslsigncode):", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--sign", 2, "CERT KEY", "sign the finished file with this certificate and key",
     [](Options& o, Values v) {
         // The two words after --sign fill both slots of the values array that parseOptions hands
         // over.
         o.signCert = v[0];
         o.signKey = v[1];
     },
     nullptr, "a certificate and a key"},
    {"--sign-pfx", 1, "FILE.pfx", "sign it with the certificate and key of a PFX\n(PKCS#12) file",
     [](Options& o, Values v) { o.signPfx = v[0]; }, nullptr, nullptr},
    {"--sign-pass-file", 1, "FILE",
     "the passphrase of the key or PFX file: the first\nline of FILE",
     [](Options& o, Values v) { o.signPassFile = v[0]; }, nullptr, nullptr},
    {"--sign-pass-env", 1, "NAME", "the passphrase: the value of the environment\nvariable NAME",
     [](Options& o, Values v) { o.signPassEnv = v[0]; }, nullptr, nullptr},
    {"--sign-timestamp", 1, "URL",
     "have the signature timestamped by this RFC 3161\nserver (http:// or https://)",
     [](Options& o, Values v) { setTimestampUrl(o, v[0]); }, nullptr, nullptr},
    {"--sign-name", 1, "TEXT",
     "the program's name in the signature (default: the\nproduct name of --product-name)",
     [](Options& o, Values v) { o.signName = v[0]; }, nullptr, nullptr},
    {"--sign-url", 1, "URL", "the program's web address in the signature",
     [](Options& o, Values v) { o.signUrl = v[0]; }, nullptr, nullptr},

    {"Resources of the finished file:", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--icon", 1, "FILE.ico", "its icon: every image of the icon file",
     [](Options& o, Values v) { o.resources.icon = v[0]; }, nullptr, nullptr},
    {"--product-name", 1, "TEXT", "version information (UTF-8): product name,",
     [](Options& o, Values v) { o.resources.versionStrings[ProductNameString] = v[0]; }, nullptr,
     nullptr},
    {"--company", 1, "TEXT", "company,",
     [](Options& o, Values v) { o.resources.versionStrings[CompanyString] = v[0]; }, nullptr,
     nullptr},
    {"--description", 1, "TEXT", "file description,",
     [](Options& o, Values v) { o.resources.versionStrings[DescriptionString] = v[0]; }, nullptr,
     nullptr},
    {"--copyright", 1, "TEXT", "copyright,",
     [](Options& o, Values v) { o.resources.versionStrings[CopyrightString] = v[0]; }, nullptr,
     nullptr},
    {"--product-version", 1, "TEXT", "product and file version: text that starts with a",
     [](Options& o, Values v) { o.resources.versionStrings[ProductVersionString] = v[0]; },
     nullptr, nullptr},
    {"--file-version", 1, "TEXT", "dotted version such as 2.5 or 2.5.1.77",
     [](Options& o, Values v) { o.resources.versionStrings[FileVersionString] = v[0]; }, nullptr,
     nullptr},
    {"--require-admin", 0, nullptr, "the manifest asks Windows for administrator rights",
     [](Options& o, Values) { o.resources.requireAdmin = true; }, nullptr, nullptr},

    {"Spanned sets:", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--span", 1, "SIZE[k|m]",
     "write the set for removable disks of SIZE bytes, one\nfolder per disk in OUTPUT.disks/ "
     "(OUTPUT without .exe)",
     [](Options& o, Values v) { setSpan(o, v[0]); }, nullptr, nullptr},
    {"--exe-volumes", 0, nullptr, "name every volume .exe (default: .zip volumes)",
     [](Options& o, Values) { o.exeVolumes = true; }, nullptr, nullptr},

    {"Files:", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"--stub", 1, "PATH",
     "the stub (default: sfxstub.exe beside mksfx, else\n../share/quobix-sfx/sfxstub.exe from "
     "mksfx's folder,\nelse the PE32 stub of the build tree)",
     [](Options& o, Values v) { o.stub = v[0]; }, nullptr, nullptr},
    {"--help", 0, nullptr, "show this text", showUsage, "-h", nullptr},
    {"--version", 0, nullptr, "show the version",
     [](Options&, Values) {
         // Exits at once: options and file names after --version are never read.
         printf("mksfx %s\n", Version);
         exit(0);
     },
     nullptr, nullptr},
};

// A switch that may take a value after "=" (--lzma=9): its operands say so.
static bool takesOptionalValue(const OptionRow& row) {
    // In the table, --lzma is the one switch whose operands begin with '[', the mark of a value
    // that may follow after "=".
    return row.values == 0 && row.operands && row.operands[0] == '[';
}

// ---- the usage text -----------------------------------------------------------------

static void showUsage(Options&, Values) {
    fputs("Usage: mksfx [options] ARCHIVE.zip OUTPUT.exe\n"
          "Builds a Quobix self-extracting file from a ZIP archive. ARCHIVE.zip \"-\" is\n"
          "standard input, OUTPUT.exe \"-\" standard output.\n"
          "\n",
          stdout);
    for (const OptionRow& row : OptionTable) {
        // A heading row (no setter) prints its name alone on a line.
        if (!row.set) {
            printf("%s\n", row.name);
            continue;
        }
        // An alias is shown first: "-h, --help".
        std::string shown = row.alias ? std::string(row.alias) + ", " + row.name : row.name;
        // An optional value is joined with no blank ("--lzma[=LEVEL]"); other operands follow a
        // blank ("--stub PATH").
        if (row.operands)
            shown += std::string(takesOptionalValue(row) ? "" : " ") + row.operands;
        // The help starts in column 26, each of its lines.
        printf("  %-22s", shown.c_str());
        // Splits the help at each '\n'. The first line follows the padded name after one blank,
        // and every later line follows 25 blanks, so all of them start in column 26 (2 + 22 + 1 =
        // 25 characters before).
        for (const char* line = row.help; *line;) {
            size_t length = strcspn(line, "\n");
            printf("%s%.*s\n", line == row.help ? " " : "                         ", int(length),
                   line);
            // Steps past the newline when there is one, and stops at the help's terminating nul.
            line += length + (line[length] ? 1 : 0);
        }
    }
    // --help ends the program, whatever else the command line holds.
    exit(0);
}

// ---- reading the command line ---------------------------------------------------------

static const OptionRow* findOption(const std::string& name) {
    // Heading rows have no setter and are skipped, so "Strings:" can never match as an option.
    for (const OptionRow& row : OptionTable)
        if (row.set && (name == row.name || (row.alias && name == row.alias)))
            return &row;
    return nullptr;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is shorter than 2 characters and so counts as a file name: standard input or
        // standard output.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        // After "--", every word is a file name, even one that begins with '-'.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name VALUE" or "--name=VALUE" for the options with one value;
        // "--name=VALUE" alone for a switch with an optional value.
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        size_t equals = arg.find('=');
        // Only words starting with "--" are split at '=', so "-h=x" is looked up whole and refused
        // as unknown.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        const OptionRow* row = findOption(name);
        // An inline value is allowed only for a one-value option or an optional-value switch;
        // "--sign=X" is refused, because --sign takes two words.
        if (inlineValue && (!row || (row->values != 1 && !takesOptionalValue(*row))))
            fail("%s takes no value (try --help)", name.c_str());
        if (!row)
            fail("unknown option %s (try --help)", printable(name).c_str());
        const char* values[2] = {value.c_str(), nullptr};
        // A bare --lzma gets null, which setLzma takes as the default level.
        if (takesOptionalValue(*row) && !inlineValue)
            values[0] = nullptr;
        if (!inlineValue && row->values > 0) {
            // Counts the words left; "--sign cert.pem" as the last two words leaves 1 < 2 and
            // fails, naming "a certificate and a key".
            if (argc - 1 - i < int(row->values))
                fail("%s needs %s (try --help)", row->name, row->needs ? row->needs : "a value");
            // Takes the next words whatever they look like, so "--intro -x" makes "-x" the text.
            for (unsigned k = 0; k < row->values; k++)
                values[k] = argv[++i];
        }
        // The setter runs at once, so a repeated option overwrites the earlier value.
        row->set(o, values);
    }
    // The cross checks below run only after every word is read, so options may come in any order.
    if (files.size() != 2)
        fail("expected ARCHIVE.zip and OUTPUT.exe, got %zu file name%s (try --help)",
             files.size(), files.size() == 1 ? "" : "s");
    if (o.introYesNo && o.introOkCancel)
        fail("--intro-yesno and --intro-okcancel exclude each other");
    if (o.temp && !o.folder.empty())
        fail("--temp unzips into a new temporary folder: it takes no --folder");
    if (o.silent && !o.intro.empty())
        fail("--silent shows nothing: it takes no --intro");
    // The raw bit asks for the strings that go with it.
    if (o.flags & SFX_OWN_BRAND)
        o.ownBrand = true;
    if ((o.hasAbout || o.hasHelp) && !o.ownBrand)
        fail("%s needs --own-brand", o.hasAbout ? "--about-text" : "--help-text");
    const std::string& product = o.resources.versionStrings[ProductNameString];
    // The title is the caption, or else the product name; own-brand mode has nothing to caption
    // its boxes with when both are missing.
    if (o.ownBrand && o.caption.empty() && product.empty())
        fail("--own-brand needs a title: give --caption or --product-name");
    // The product name is preferred; the caption stands in only when no --product-name was given.
    if (o.ownBrand)
        o.resources.assemblyName = assemblyName(product.empty() ? o.caption : product);
    // The stub would look for a licence after the five strings, find none
    // and refuse to start.
    if ((o.flags & SFX_LICENSE) && o.license.empty())
        fail("--flags: bit 0x%X needs --license: there is no licence to show", unsigned(SFX_LICENSE));
    if (o.exeVolumes && !o.spanSize)
        fail("--exe-volumes needs --span");
    // Runs before the span check, so a --sign-* option given without --sign is reported as such
    // first.
    checkSigning(o);
    // A spanned set goes into a folder of disks, so it cannot be signed as one file or sent to
    // standard output.
    if (o.spanSize && (signing(o) || (files.size() == 2 && files[1] == "-")))
        fail("--span writes a folder of disks: it takes neither --sign nor standard output");
    if (o.crcAfterHeaders && o.fullStubCrc)
        fail("--crc-after-headers and --full-stub-crc exclude each other");
    if (signing(o) && files.size() == 2 && files[1] == "-")
        fail("--sign needs an output file, not standard output");
    // Signing writes into the PE headers: a checksum over them would fail
    // at every start.
    if (signing(o) && !o.noStubCrc && !(configFlags(o) & SFX_CRC_AFTER_HEADERS))
        fail("--full-stub-crc and --sign exclude each other: signing changes the PE headers "
             "that this checksum covers");
    // Native paths are made only after the checks, which compare the raw output name with "-".
    o.archive = hostNativePath(files[0]);
    // signPassEnv is not converted, because it names an environment variable, not a file.
    for (std::string* path : {&o.signCert, &o.signKey, &o.signPfx, &o.signPassFile})
        if (!path->empty())
            *path = hostNativePath(*path);
    o.output = hostNativePath(files[1]);
    if (!o.stub.empty())
        o.stub = hostNativePath(o.stub);
    if (!o.resources.icon.empty())
        o.resources.icon = hostNativePath(o.resources.icon);
    return o;
}

// The --sign-* options go with one way of signing, and the passphrase
// comes from one place.
static void checkSigning(const Options& o) {
    if (!o.signCert.empty() && !o.signPfx.empty())
        fail("--sign and --sign-pfx exclude each other: give a certificate and key, or a PFX file");
    if (!o.signPassFile.empty() && !o.signPassEnv.empty())
        fail("--sign-pass-file and --sign-pass-env exclude each other");
    // Only the first of these options found is named in the message, even when several are given.
    const char* alone = !o.signPassFile.empty()    ? "--sign-pass-file"
                        : !o.signPassEnv.empty()   ? "--sign-pass-env"
                        : !o.signTimestamp.empty() ? "--sign-timestamp"
                        : !o.signName.empty()      ? "--sign-name"
                        : !o.signUrl.empty()       ? "--sign-url"
                                                   : nullptr;
    if (alone && !signing(o))
        fail("%s needs --sign or --sign-pfx", alone);
}

// Starts from the raw --flags bits and only ORs bits in: --flags can add bits but never remove
// one, so "--flags 0" still leaves the checksum bits set.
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
    // Every byte of the archive is checked before the first file is
    // written, unless asked not to.
    if (!o.noArchiveCrc)
        flags |= SFX_ARCHIVE_CHECKSUM;
    if (o.titleFromCaption)
        flags |= SFX_TITLE_FROM_CAPTION;
    if (o.introYesNo)
        flags |= SFX_INTRO_ASK;
    // OK/Cancel is a kind of question, so it sets the question bit as well as its own.
    if (o.introOkCancel)
        flags |= SFX_INTRO_ASK | SFX_INTRO_OKCANCEL;
    if (o.hasRun)
        flags |= SFX_RUN_PROGRAM;
    if (o.temp)
        flags |= SFX_TEMP_FOLDER;
    if (o.silent)
        flags |= SFX_SILENT;
    // The title is string 4, the caption of every box.
    if (o.ownBrand)
        flags |= SFX_OWN_BRAND | SFX_CUSTOM_CAPTION;
    if (!o.license.empty())
        flags |= SFX_LICENSE;
    return flags;
}

// The program of --run and its arguments, checked: PROGRAM (in quotes when
// it holds a blank) must name a file inside the destination folder.
static std::string runCommand(const std::string& given) {
    // Leading blanks are skipped. A string of blanks only, or an empty one, has no program.
    size_t start = given.find_first_not_of(' ');
    if (start == std::string::npos)
        fail("--run: no program given");
    std::string program, arguments;
    size_t end;
    // A quoted program may hold blanks: for "\"My App\\setup.exe\" /q" the program is My
    // App\setup.exe, and end moves past the closing quote.
    if (given[start] == '"') {
        end = given.find('"', start + 1);
        if (end == std::string::npos)
            fail("--run: the quote before the program is never closed");
        program = given.substr(start + 1, end - start - 1);
        end++;
    } else {
        // Unquoted, the program runs to the first blank, or to the end when there is none.
        end = given.find(' ', start);
        program = given.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // Only a quoted program can be followed straight by another character: "\"a\"b" is refused.
    // Unquoted, end is already a blank or past the end.
    if (end < given.size() && given[end] != ' ')
        fail("--run: a blank must follow the quoted program");
    size_t rest = end < given.size() ? given.find_first_not_of(' ', end) : std::string::npos;
    if (rest != std::string::npos)
        arguments = given.substr(rest);
    // Forward slashes become backslashes, so "bin/setup.exe" is checked and stored as
    // bin\setup.exe.
    for (char& c : program)
        if (c == '/')
            c = '\\';
    std::string shown = printable(program);
    if (program.empty())
        fail("--run: no program given");
    // A leading backslash or any colon would name a path from a root or a drive, and so not one
    // inside the destination folder.
    if (program[0] == '\\' || program.find(':') != std::string::npos)
        fail("--run: %s is not a path inside the destination folder (give it relative to the "
             "folder)", shown.c_str());
    if (program.back() == '\\')
        fail("--run: %s names a folder, not a program", shown.c_str());
    const char* text = program.c_str();
    if (hasForbiddenCharacter(text, text + program.size(), true))
        fail("--run: %s holds a character no file name can hold", shown.c_str());
    // The rules of entry names (extract/names.h) for each part: the stub
    // refuses to start a program whose path breaks them.
    size_t from = 0;
    // Walks the parts between backslashes; the last part is reached with slash at npos and ends
    // the loop at the break below.
    while (from <= program.size()) {
        size_t slash = program.find('\\', from);
        size_t to = slash == std::string::npos ? program.size() : slash;
        std::string part = program.substr(from, to - from);
        if (isDotsAndBlanksOnly(text + from, text + to)) {
            // Windows drops trailing dots and blanks: "...", ".. " climb as ".." does.
            if (std::count(part.begin(), part.end(), '.') >= 2)
                fail("--run: %s leaves the destination folder", shown.c_str());
            fail("--run: %s has a part made only of dots and blanks (\"%s\")", shown.c_str(),
                 printable(part).c_str());
        }
        if (isReservedDeviceName(text + from, text + to, true))
            fail("--run: %s names a device (%s)", shown.c_str(), printable(part).c_str());
        if (part.empty())
            fail("--run: %s has an empty folder name", shown.c_str());
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // A program holding a blank is quoted again, so that runProgram and the stub can split it from
    // its arguments; "\"a.exe\"" comes back unquoted as a.exe.
    std::string command = program.find(' ') != std::string::npos ? "\"" + program + "\"" : program;
    return arguments.empty() ? command : command + " " + arguments;
}

// The program's path out of the checked command.
std::string runProgram(const std::string& command) {
    // Relies on the command being one built by runCommand, never empty. Quoted, the program lies
    // between the first two quotes; otherwise it runs to the first blank, or is the whole string
    // when there is none ("setup.exe -x" gives setup.exe).
    if (command[0] == '"')
        return command.substr(1, command.find('"', 1) - 1);
    return command.substr(0, command.find(' '));
}
