#include "version_info.h"

#include <stdio.h>
#include <string.h>

const VersionString VersionStrings[VersionStringCount] = {
    {"--product-name", "ProductName"},   {"--product-version", "ProductVersion"},
    {"--file-version", "FileVersion"},   {"--company", "CompanyName"},
    {"--description", "FileDescription"}, {"--copyright", "LegalCopyright"},
};

const size_t MaxVersionText = 1024;   // UTF-16 units of one string
const uint32_t FixedFileInfoSignature = 0xFEEF04BD;
const uint32_t VosNtWindows32 = 0x00040004;
const uint32_t VftApp = 1;
const uint16_t UnicodeCodePage = 1200;
const uint32_t FixedFileInfoVersion = 0x00010000;   // the structure's own version, 1.0
const uint32_t FileFlagsMask = 0x3F;                 // every flag defined, none set

// The type of a block's value.
enum BlockValue : uint16_t { BinaryValue = 0, TextValue = 1 };

// UTF-8 text as UTF-16, refused (naming the option) when it is not UTF-8,
// holds a control character or is too long for the version information.
static Utf16 versionText(const std::string& text, const char* option) {
    Utf16 out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > n)
            fail("%s: the text is not UTF-8 (byte %zu)", option, i + 1);
        if (length > 1)
            c &= 0x3F >> (length - 1);
        for (size_t k = 1; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                fail("%s: the text is not UTF-8 (byte %zu)", option, i + 1);
            c = c << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t Smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < Smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            fail("%s: the text is not UTF-8 (byte %zu)", option, i + 1);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            fail("%s: the text holds a control character (byte %zu)", option, i + 1);
        if (c >= 0x10000) {
            out.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(uint16_t(c));
        }
        i += length;
    }
    if (out.size() > MaxVersionText)
        fail("%s: the text is %zu UTF-16 characters long; at most %zu fit", option, out.size(),
             MaxVersionText);
    return out;
}

// The numbers of the dotted version at the start of text ("1.2", "10.0.2.7",
// "2.1 beta"): one to four numbers of 0 to 65535, the missing ones 0, as the
// high and low halves of the version.
static void dottedVersion(const std::string& text, const char* option, uint32_t& high,
                          uint32_t& low) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int part = 0; part < 4; part++) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            fail("%s: \"%s\" does not start with a version number such as 1.2.3.4 (one to four "
                 "numbers of 0-65535)", option, printable(text).c_str());
        uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535)
            value = value * 10 + uint32_t(text[i++] - '0');
        if (value > 65535)
            fail("%s: \"%s\": each number of a version is at most 65535", option,
                 printable(text).c_str());
        parts[part] = value;
        if (i >= text.size() || text[i] != '.')
            break;
        if (part == 3)
            fail("%s: \"%s\" has more than four version numbers", option, printable(text).c_str());
        i++;
    }
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
}

static Utf16 ascii(const char* text) {
    return Utf16(text, text + strlen(text));
}

// One block of the version information: its length, the length of its
// value, its type, its key, the value and the child
// blocks, each starting on a 4-byte boundary.
static Bytes versionBlock(const char* key, uint16_t valueLength, BlockValue type, const Bytes& value,
                          const std::vector<Bytes>& children) {
    Bytes b;
    append16(b, 0);
    append16(b, valueLength);
    append16(b, type);
    for (uint16_t c : ascii(key))
        append16(b, c);
    append16(b, 0);
    appendPadding(b, 4);
    appendBytes(b, value);
    for (const Bytes& c : children) {
        appendPadding(b, 4);
        appendBytes(b, c);
    }
    if (b.size() > 0xFFFF)
        fail("the version information takes %zu bytes; at most 65535 fit", b.size());
    put16(&b[0], uint16_t(b.size()));
    return b;
}

bool hasVersion(const VersionTexts& texts) {
    for (const std::string& text : texts)
        if (!text.empty())
            return true;
    return false;
}

// VS_VERSIONINFO: the fixed numbers, a string table in US English and
// Unicode with the strings given, and the translation that names it.
static Bytes versionInfo(const VersionTexts& texts) {
    std::vector<Bytes> strings;
    for (int i = 0; i < VersionStringCount; i++) {
        if (texts[i].empty())
            continue;
        Utf16 text = versionText(texts[i], VersionStrings[i].option);
        text.push_back(0);
        Bytes value;
        for (uint16_t c : text)
            append16(value, c);
        strings.push_back(versionBlock(VersionStrings[i].key, uint16_t(text.size()), TextValue, value, {}));
    }

    // Each numeric version comes from its option, else from the other one.
    const std::string& product = texts[ProductVersionString];
    const std::string& file = texts[FileVersionString];
    uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    if (!file.empty())
        dottedVersion(file, VersionStrings[FileVersionString].option, fileHigh, fileLow);
    if (!product.empty())
        dottedVersion(product, VersionStrings[ProductVersionString].option, productHigh,
                      productLow);
    if (file.empty()) {
        fileHigh = productHigh;
        fileLow = productLow;
    }
    if (product.empty()) {
        productHigh = fileHigh;
        productLow = fileLow;
    }

    Bytes fixed;
    for (uint32_t v : {FixedFileInfoSignature, FixedFileInfoVersion, fileHigh, fileLow, productHigh,
                       productLow, FileFlagsMask, 0u, VosNtWindows32, VftApp, 0u, 0u, 0u})
        append32(fixed, v);

    char tableKey[9];
    snprintf(tableKey, sizeof tableKey, "%04X%04X", LanguageUsEnglish, UnicodeCodePage);
    Bytes translation;
    append16(translation, LanguageUsEnglish);
    append16(translation, UnicodeCodePage);
    Bytes table = versionBlock(tableKey, 0, TextValue, Bytes(), strings);
    Bytes stringInfo = versionBlock("StringFileInfo", 0, TextValue, Bytes(), {table});
    Bytes var = versionBlock("Translation", uint16_t(translation.size()), BinaryValue, translation, {});
    Bytes varInfo = versionBlock("VarFileInfo", 0, TextValue, Bytes(), {var});
    return versionBlock("VS_VERSION_INFO", uint16_t(fixed.size()), BinaryValue, fixed, {stringInfo, varInfo});
}

void replaceVersion(std::vector<Resource>& resources, const VersionTexts& texts) {
    Bytes info = versionInfo(texts);
    removeResources(resources, RtVersion);
    resources.push_back(Resource{numbered(RtVersion), numbered(1), numbered(LanguageUsEnglish), 0, info});
}
