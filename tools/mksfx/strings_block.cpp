#include "strings_block.h"

#include <stdio.h>

#include <vector>

#include "host.h"
#include "extract/config.h"

// Capacities of the five strings and of the whole block.
static const size_t FolderCapacity = PathCapacity - 1;
static const size_t IntroTextCapacity = IntroCapacity - 1;
static const size_t CaptionTextCapacity = CaptionCapacity - 1;
static const size_t InfoTextCapacity = InfoCapacity - 1;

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
    if (!o.license.empty() && !o.silent && !o.autoMode)
        words.push_back("asks to accept a licence");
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

// UTF-8 text in the code page the stub shows it in. Text that is not UTF-8,
// or that the code page has no character for, is refused naming the option.
// skipped counts the bytes before text in what the user gave (a byte-order
// mark), for the position the message names.
static std::string inCodePage(const std::string& text, unsigned codePage, const char* option,
                              size_t skipped = 0) {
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
    fail("%s: the text is not UTF-8 (byte %zu)", option, skipped + at + 1);
}

// The licence as the stub's edit control shows it: a UTF-8 byte-order mark
// dropped, every line end CRLF, in the code page, at most LicenseCapacity
// bytes.
static std::string licenseInCodePage(const Options& o) {
    const std::string& given = o.licenseText;
    std::string name = printable(o.license);
    // What was read stops a byte past four times the capacity: text that
    // long takes more than the capacity in any code page.
    auto tooLong = [&] {
        fail("--license: %s takes more than %zu bytes in code page %u with CRLF line ends",
             name.c_str(), LicenseCapacity, o.codePage);
    };
    if (given.size() > 4 * LicenseCapacity)
        tooLong();
    size_t zero = given.find('\0');
    if (zero != std::string::npos)
        fail("--license: %s is not UTF-8 text (byte %zu is zero)", name.c_str(), zero + 1);
    size_t start = given.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (given.size() == start)
        fail("--license: %s is empty", name.c_str());
    // Line ends are made CRLF after the conversion: no code page here has
    // CR or LF as the second byte of a character.
    std::string text = inCodePage(given.substr(start), o.codePage, "--license", start);
    std::string converted;
    for (size_t i = 0; i < text.size() && converted.size() <= LicenseCapacity; i++) {
        if (text[i] == '\r' || text[i] == '\n') {
            converted += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else {
            converted += text[i];
        }
    }
    if (converted.size() > LicenseCapacity)
        tooLong();
    return converted;
}

static void appendString(Bytes& block, const char* option, const std::string& text,
                         size_t capacity) {
    if (text.size() > capacity)
        fail("%s: the text is %zu characters long; at most %zu fit", option, text.size(),
             capacity);
    appendBytes(block, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    block.push_back(0);
}

// The About box of the publisher's own brand when no text is given: the
// product name (else the title), its version, then company and copyright.
static std::string brandAbout(const Options& o, const std::string& title) {
    const VersionTexts& v = o.resources.versionStrings;
    unsigned cp = o.codePage;
    std::string text = v[ProductNameString].empty()
                           ? title
                           : inCodePage(v[ProductNameString], cp, "--product-name");
    if (!v[ProductVersionString].empty())
        text += "\nVersion " + inCodePage(v[ProductVersionString], cp, "--product-version");
    else if (!v[FileVersionString].empty())
        text += "\nVersion " + inCodePage(v[FileVersionString], cp, "--file-version");
    std::string owner;
    if (!v[CompanyString].empty())
        owner += "\n" + inCodePage(v[CompanyString], cp, "--company");
    if (!v[CopyrightString].empty())
        owner += "\n" + inCodePage(v[CopyrightString], cp, "--copyright");
    return owner.empty() ? text : text + "\n" + owner;
}

// The Help box of the publisher's own brand when no text is given.
static const char BrandHelp[] =
    "To unzip all files, press the \"Unzip\" button. They are unzipped into the folder "
    "named in the \"Unzip to folder\" field, which is created if it does not exist.\n\n"
    "Any standard zip utility can also unzip this file.";

// Five zero-terminated strings: folder, the program of --run, intro,
// caption, info; with --own-brand two more: the About and Help texts; and
// with --license the licence, last.
Bytes stringsBlock(const Options& o, const ZipArchive& archive) {
    Bytes block;
    unsigned cp = o.codePage;
    appendString(block, "--folder", inCodePage(o.folder, cp, "--folder"), FolderCapacity);
    appendString(block, "--run", inCodePage(o.run, cp, "--run"), RunCommandCapacity - 1);
    appendString(block, "--intro", inCodePage(o.intro, cp, "--intro"), IntroTextCapacity);
    // The own brand's title, when no caption is given, is the product name.
    bool fromProduct = o.ownBrand && o.caption.empty();
    const char* titleOption = fromProduct ? "--product-name" : "--caption";
    const std::string& title = fromProduct ? o.resources.versionStrings[ProductNameString] : o.caption;
    std::string caption = inCodePage(title, cp, titleOption);
    appendString(block, titleOption, caption, CaptionTextCapacity);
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
    // An empty text would leave the stub its own: empty is not given.
    if (o.ownBrand) {
        appendString(block, "--about-text",
                     o.about.empty() ? brandAbout(o, caption) : inCodePage(o.about, cp, "--about-text"),
                     AboutCapacity - 1);
        appendString(block, "--help-text",
                     o.help.empty() ? std::string(BrandHelp) : inCodePage(o.help, cp, "--help-text"),
                     HelpCapacity - 1);
    }
    size_t capacity = o.ownBrand ? BrandedBlockCapacity : StringsBlockCapacity;
    if (block.size() > capacity)
        fail("the strings take %zu bytes with their terminators; at most %zu fit", block.size(),
             capacity);
    if (!o.license.empty())
        appendString(block, "--license", licenseInCodePage(o), LicenseCapacity);
    return block;
}
