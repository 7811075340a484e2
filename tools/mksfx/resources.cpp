#include "resources.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

// ---- the options ---------------------------------------------------------------

// Each version string: its option and its key in the string table.
struct VersionStringOption {
    const char* option;
    const char* key;
};
static const VersionStringOption VersionStringOptions[VersionStringCount] = {
    {"--product-name", "ProductName"},   {"--product-version", "ProductVersion"},
    {"--file-version", "FileVersion"},   {"--company", "CompanyName"},
    {"--description", "FileDescription"}, {"--copyright", "LegalCopyright"},
};
const int ProductVersionString = 1;
const int FileVersionString = 2;

bool isResourceValueOption(const std::string& name) {
    if (name == "--icon")
        return true;
    for (const VersionStringOption& v : VersionStringOptions)
        if (name == v.option)
            return true;
    return false;
}

void setResourceOption(ResourceOptions& resources, const std::string& name,
                       const std::string& value) {
    if (name == "--icon")
        resources.icon = value;
    for (int i = 0; i < VersionStringCount; i++)
        if (name == VersionStringOptions[i].option)
            resources.versionStrings[i] = value;
}

static bool hasVersion(const ResourceOptions& resources) {
    for (const std::string& text : resources.versionStrings)
        if (!text.empty())
            return true;
    return false;
}

bool hasResources(const ResourceOptions& resources) {
    return !resources.icon.empty() || hasVersion(resources) || resources.requireAdmin;
}

// ---- the resource tree -----------------------------------------------------------

typedef std::vector<uint16_t> Utf16;

// Resource types.
const uint16_t RtIcon = 3;
const uint16_t RtGroupIcon = 14;
const uint16_t RtVersion = 16;
const uint16_t RtManifest = 24;
const uint16_t LanguageUsEnglish = 0x0409;

// Each of the tree's three levels (type, name, language) names its entries
// by number or by a UTF-16 string.
struct ResourceId {
    bool named;
    uint16_t number;
    Utf16 name;
};

static ResourceId numbered(uint16_t number) {
    return ResourceId{false, number, Utf16()};
}

static bool operator==(const ResourceId& a, const ResourceId& b) {
    return a.named == b.named && a.number == b.number && a.name == b.name;
}

// The order of a directory's entries: named ones first, then numbers.
static bool operator<(const ResourceId& a, const ResourceId& b) {
    if (a.named != b.named)
        return a.named;
    return a.named ? a.name < b.name : a.number < b.number;
}

struct Resource {
    ResourceId type, name, language;
    uint32_t codePage;
    Bytes data;
};

static bool resourceOrder(const Resource& a, const Resource& b) {
    if (!(a.type == b.type))
        return a.type < b.type;
    if (!(a.name == b.name))
        return a.name < b.name;
    return a.language < b.language;
}

// ---- reading the stub's tree -------------------------------------------------------

// Header fields (offsets from the optional header), as in pe.cpp.
const uint32_t SizeOfInitializedDataAt = 8;
const uint32_t SizeOfImageAt = 56;
const uint32_t SizeOfHeadersAt = 60;
const uint32_t CheckSumAt = 64;
const uint32_t NumberOfSectionsAt = 4 + 2;   // from the "PE\0\0" signature
const uint32_t ResourceDirectory = 2;
const uint32_t DebugDirectory = 6;
const uint32_t DebugEntrySize = 28;
const size_t MaxResources = 65535;

const char ResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
// The old resource section when other sections follow it in memory: its
// address range stays, as zeros, so that the sections stay contiguous.
const char EmptiedSectionName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
const uint32_t ResourceCharacteristics = 0x40000040;   // initialised data, readable
const uint32_t EmptiedCharacteristics = 0x40000080;    // uninitialised data, readable

struct Stub {
    const Bytes& bytes;
    const PeImage& image;
    const char* path;
};

static uint32_t directoriesAt(const PeImage& image) {
    return image.optionalHeader + (image.pe32Plus ? 112 : 96);
}

// Number of data directory entries the optional header holds.
static uint32_t directoryCount(const Bytes& stub, const PeImage& image) {
    uint32_t declared = get32(&stub[directoriesAt(image) - 4]);
    uint32_t room = (image.sectionTable - directoriesAt(image)) / 8;
    return std::min(declared, room);
}

// File offset of the bytes [rva, rva + length) in a section's raw data, or
// SIZE_MAX when they are not all there.
static size_t fileOffset(const PeImage& image, uint32_t rva, uint32_t length) {
    for (const PeSection& s : image.sections) {
        if (rva >= s.virtualAddress && uint64_t(rva) + length <= uint64_t(s.virtualAddress) + s.sizeOfRawData)
            return size_t(s.pointerToRawData) + (rva - s.virtualAddress);
    }
    return SIZE_MAX;
}

struct TreeReader {
    Stub stub;
    uint32_t base;   // RVA of the root directory
    uint32_t size;   // of the whole tree, as the data directory says
    std::vector<Resource> found;
    size_t dataSize;   // of everything found
};

[[noreturn]] static void damaged(const TreeReader& r) {
    fail("%s: the stub's resource tree is damaged", r.stub.path);
}

static const uint8_t* treeBytes(const TreeReader& r, uint32_t offset, uint32_t length) {
    if (uint64_t(offset) + length > r.size)
        damaged(r);
    size_t at = fileOffset(r.stub.image, r.base + offset, length);
    if (at == SIZE_MAX)
        damaged(r);
    return &r.stub.bytes[at];
}

static ResourceId entryId(const TreeReader& r, uint32_t nameField) {
    if (!(nameField & 0x80000000))
        return numbered(uint16_t(nameField));
    uint32_t at = nameField & 0x7FFFFFFF;
    uint16_t length = get16(treeBytes(r, at, 2));
    const uint8_t* chars = treeBytes(r, at + 2, uint32_t(length) * 2);
    ResourceId id = {true, 0, Utf16()};
    for (uint16_t i = 0; i < length; i++)
        id.name.push_back(get16(chars + 2 * i));
    return id;
}

// Reads the directory at offset, level 0 (types) to 2 (languages), whose
// entries at level 2 are the data entries.
static void readDirectory(TreeReader& r, uint32_t offset, int level, ResourceId path[2]) {
    const uint8_t* header = treeBytes(r, offset, 16);
    uint32_t count = uint32_t(get16(header + 12)) + get16(header + 14);
    const uint8_t* entries = treeBytes(r, offset + 16, count * 8);
    for (uint32_t i = 0; i < count; i++) {
        ResourceId id = entryId(r, get32(entries + 8 * i));
        uint32_t target = get32(entries + 8 * i + 4);
        bool isDirectory = (target & 0x80000000) != 0;
        if (isDirectory != (level < 2))
            damaged(r);
        if (isDirectory) {
            path[level] = id;
            readDirectory(r, target & 0x7FFFFFFF, level + 1, path);
            continue;
        }
        const uint8_t* entry = treeBytes(r, target, 16);
        uint32_t rva = get32(entry), length = get32(entry + 4);
        size_t at = fileOffset(r.stub.image, rva, length);
        // Entries may share data, but never so much that the copies
        // outgrow the stub itself.
        r.dataSize += length;
        if (at == SIZE_MAX || r.found.size() >= MaxResources || r.dataSize > r.stub.bytes.size())
            damaged(r);
        Resource resource = {path[0], path[1], id, get32(entry + 8), Bytes()};
        resource.data.assign(r.stub.bytes.begin() + long(at), r.stub.bytes.begin() + long(at + length));
        r.found.push_back(resource);
    }
}

static std::vector<Resource> readTree(const Stub& stub, uint32_t rva, uint32_t size) {
    TreeReader r = {stub, rva, size, {}, 0};
    if (size != 0) {
        ResourceId path[2];
        readDirectory(r, 0, 0, path);
    }
    return r.found;
}

// ---- writing a tree ---------------------------------------------------------------

// A directory of the tree being written, or (without children) a resource.
struct Node {
    ResourceId id;
    std::vector<Node> children;
    const Resource* resource;
    uint32_t offset;   // of the directory, or of the resource's data entry
};

static uint32_t directorySize(const Node& n) {
    return 16 + 8 * uint32_t(n.children.size());
}

static Node* child(Node& parent, const ResourceId& id) {
    if (parent.children.empty() || !(parent.children.back().id == id))
        parent.children.push_back(Node{id, {}, nullptr, 0});
    return &parent.children.back();
}

static void appendPadding(Bytes& out, size_t alignment) {
    while (out.size() % alignment)
        out.push_back(0);
}

// The tree as a resource section's contents at address rva: the
// directories (root, types, names), the data entries, the name strings and
// the data, each piece of data 8-byte aligned.
static Bytes buildTree(std::vector<Resource>& resources, uint32_t rva) {
    std::sort(resources.begin(), resources.end(), resourceOrder);
    Node root = {numbered(0), {}, nullptr, 0};
    for (const Resource& r : resources)
        child(*child(*child(root, r.type), r.name), r.language)->resource = &r;

    uint32_t at = directorySize(root);
    for (Node& type : root.children) {
        type.offset = at;
        at += directorySize(type);
    }
    for (Node& type : root.children)
        for (Node& name : type.children) {
            name.offset = at;
            at += directorySize(name);
        }
    for (Node& type : root.children)
        for (Node& name : type.children)
            for (Node& language : name.children) {
                language.offset = at;
                at += 16;
            }

    Bytes tree(at, 0);
    Bytes strings;   // the name strings, placed after the data entries
    auto nameField = [&](const ResourceId& id) -> uint32_t {
        if (!id.named)
            return id.number;
        uint32_t offset = at + uint32_t(strings.size());
        append16(strings, uint16_t(id.name.size()));
        for (uint16_t c : id.name)
            append16(strings, c);
        return 0x80000000 | offset;
    };
    auto writeDirectory = [&](const Node& n) {
        uint8_t* p = &tree[n.offset];
        uint16_t named = uint16_t(std::count_if(n.children.begin(), n.children.end(),
                                                [](const Node& c) { return c.id.named; }));
        put16(p + 12, named);
        put16(p + 14, uint16_t(n.children.size() - named));
        for (size_t i = 0; i < n.children.size(); i++) {
            const Node& c = n.children[i];
            put32(p + 16 + 8 * i, nameField(c.id));
            put32(p + 20 + 8 * i, c.resource ? c.offset : 0x80000000 | c.offset);
        }
    };
    writeDirectory(root);
    for (const Node& type : root.children)
        writeDirectory(type);
    for (const Node& type : root.children)
        for (const Node& name : type.children)
            writeDirectory(name);

    appendBytes(tree, strings);
    for (const Node& type : root.children)
        for (const Node& name : type.children)
            for (const Node& language : name.children) {
                appendPadding(tree, 8);
                uint8_t* entry = &tree[language.offset];
                put32(entry, rva + uint32_t(tree.size()));
                put32(entry + 4, uint32_t(language.resource->data.size()));
                put32(entry + 8, language.resource->codePage);
                appendBytes(tree, language.resource->data);
            }
    return tree;
}

// ---- the icon ----------------------------------------------------------------------

struct IconImage {
    uint8_t width, height, colors;
    uint16_t planes, bitCount;
    Bytes data;
};

const size_t IconHeaderSize = 6;
const size_t IconEntrySize = 16;
const size_t GroupEntrySize = 14;
const size_t MaxIconFileSize = 16 * 1024 * 1024;
static const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

static Bytes readIconFile(const std::string& path) {
    const char* name = path.c_str();
    FILE* f = fopen(name, "rb");
    if (!f)
        fail("--icon: cannot open %s: %s", name, strerror(errno));
    Bytes data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && data.size() <= MaxIconFileSize)
        appendBytes(data, buffer, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        fail("--icon: cannot read %s", name);
    if (data.size() > MaxIconFileSize)
        fail("--icon: %s: too big for an icon file (more than %zu bytes)", name, MaxIconFileSize);
    return data;
}

// The images of an .ico file, each checked to lie inside the file and to be
// a PNG or a device-independent bitmap.
static std::vector<IconImage> readIcon(const std::string& path) {
    const char* name = path.c_str();
    Bytes file = readIconFile(path);
    if (file.size() < IconHeaderSize)
        fail("--icon: %s is not an icon file (only %zu bytes)", name, file.size());
    uint16_t reserved = get16(&file[0]), type = get16(&file[2]), count = get16(&file[4]);
    if (reserved == 0 && type == 2)
        fail("--icon: %s is a cursor file, not an icon file", name);
    if (reserved != 0 || type != 1)
        fail("--icon: %s is not an icon file (no icon header)", name);
    if (count == 0)
        fail("--icon: %s holds no images", name);
    size_t directoryEnd = IconHeaderSize + IconEntrySize * count;
    if (directoryEnd > file.size())
        fail("--icon: %s is cut short: its directory of %u images needs %zu bytes, the file has "
             "%zu", name, count, directoryEnd, file.size());

    std::vector<IconImage> images;
    for (unsigned i = 0; i < count; i++) {
        const uint8_t* e = &file[IconHeaderSize + IconEntrySize * i];
        uint32_t length = get32(e + 8), offset = get32(e + 12);
        if (length == 0)
            fail("--icon: %s: image %u is empty", name, i + 1);
        if (offset < directoryEnd || uint64_t(offset) + length > file.size())
            fail("--icon: %s: image %u (%u bytes at offset %u) lies outside the file's image data "
                 "(offsets %zu to %zu)", name, i + 1, length, offset, directoryEnd, file.size());
        IconImage image = {e[0], e[1], e[2], get16(e + 4), get16(e + 6), Bytes()};
        image.data.assign(file.begin() + long(offset), file.begin() + long(offset + length));
        const uint8_t* d = image.data.data();
        bool png = length >= sizeof PngSignature && memcmp(d, PngSignature, sizeof PngSignature) == 0;
        uint32_t dibHeader = length >= 16 ? get32(d) : 0;
        bool bitmap = (dibHeader == 40 || dibHeader == 108 || dibHeader == 124) &&
                      dibHeader <= length && get16(d + 12) == 1;
        if (!png && !bitmap)
            fail("--icon: %s: image %u is neither a PNG nor a bitmap", name, i + 1);
        // Windows picks an icon's image by its colour depth: fill in what
        // some icon files leave as zero.
        if (image.planes == 0)
            image.planes = 1;
        if (image.bitCount == 0)
            image.bitCount = png ? 32 : get16(d + 14);
        images.push_back(image);
    }
    return images;
}

// The icon group and its images replace those of the stub. The group keeps
// the name and language of the stub's first group, if it had one.
static void replaceIcon(std::vector<Resource>& resources, const std::string& path) {
    std::vector<IconImage> images = readIcon(path);
    ResourceId groupName = numbered(1);
    ResourceId language = numbered(LanguageUsEnglish);
    std::sort(resources.begin(), resources.end(), resourceOrder);
    for (const Resource& r : resources)
        if (!r.type.named && r.type.number == RtGroupIcon) {
            groupName = r.name;
            language = r.language;
            break;
        }
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const Resource& r) {
                                       return !r.type.named && (r.type.number == RtIcon ||
                                                                r.type.number == RtGroupIcon);
                                   }),
                    resources.end());

    Bytes group;
    append16(group, 0);
    append16(group, 1);
    append16(group, uint16_t(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage& image = images[i];
        uint16_t id = uint16_t(i + 1);
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(image.colors);
        group.push_back(0);
        append16(group, image.planes);
        append16(group, image.bitCount);
        append32(group, uint32_t(image.data.size()));
        append16(group, id);
        resources.push_back(Resource{numbered(RtIcon), numbered(id), language, 0, image.data});
    }
    resources.push_back(Resource{numbered(RtGroupIcon), groupName, language, 0, group});
}

// ---- the version information ---------------------------------------------------------

const size_t MaxVersionText = 1024;   // UTF-16 units of one string
const uint32_t FixedFileInfoSignature = 0xFEEF04BD;
const uint32_t VosNtWindows32 = 0x00040004;
const uint32_t VftApp = 1;
const uint16_t UnicodeCodePage = 1200;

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
// value, its type (0 binary, 1 text), its key, the value and the child
// blocks, each starting on a 4-byte boundary.
static Bytes versionBlock(const char* key, uint16_t valueLength, uint16_t type, const Bytes& value,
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

// VS_VERSIONINFO: the fixed numbers, a string table in US English and
// Unicode with the strings given, and the translation that names it.
static Bytes versionInfo(const ResourceOptions& o) {
    std::vector<Bytes> strings;
    for (int i = 0; i < VersionStringCount; i++) {
        if (o.versionStrings[i].empty())
            continue;
        Utf16 text = versionText(o.versionStrings[i], VersionStringOptions[i].option);
        text.push_back(0);
        Bytes value;
        for (uint16_t c : text)
            append16(value, c);
        strings.push_back(versionBlock(VersionStringOptions[i].key, uint16_t(text.size()), 1, value, {}));
    }

    // Each numeric version comes from its option, else from the other one.
    const std::string& product = o.versionStrings[ProductVersionString];
    const std::string& file = o.versionStrings[FileVersionString];
    uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    if (!file.empty())
        dottedVersion(file, VersionStringOptions[FileVersionString].option, fileHigh, fileLow);
    if (!product.empty())
        dottedVersion(product, VersionStringOptions[ProductVersionString].option, productHigh,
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
    for (uint32_t v : {FixedFileInfoSignature, 0x00010000u, fileHigh, fileLow, productHigh,
                       productLow, 0x3Fu, 0u, VosNtWindows32, VftApp, 0u, 0u, 0u})
        append32(fixed, v);

    char tableKey[9];
    snprintf(tableKey, sizeof tableKey, "%04X%04X", LanguageUsEnglish, UnicodeCodePage);
    Bytes translation;
    append16(translation, LanguageUsEnglish);
    append16(translation, UnicodeCodePage);
    Bytes table = versionBlock(tableKey, 0, 1, Bytes(), strings);
    Bytes stringInfo = versionBlock("StringFileInfo", 0, 1, Bytes(), {table});
    Bytes var = versionBlock("Translation", uint16_t(translation.size()), 0, translation, {});
    Bytes varInfo = versionBlock("VarFileInfo", 0, 1, Bytes(), {var});
    return versionBlock("VS_VERSION_INFO", uint16_t(fixed.size()), 0, fixed, {stringInfo, varInfo});
}

static void replaceVersion(std::vector<Resource>& resources, const ResourceOptions& o) {
    Bytes info = versionInfo(o);
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const Resource& r) {
                                       return !r.type.named && r.type.number == RtVersion;
                                   }),
                    resources.end());
    resources.push_back(Resource{numbered(RtVersion), numbered(1), numbered(LanguageUsEnglish), 0, info});
}

// ---- the manifest --------------------------------------------------------------------

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Sets the level attribute of the manifest's requestedExecutionLevel
// element to requireAdministrator; false when there is none.
static bool requireAdministrator(Bytes& manifest) {
    std::string text(manifest.begin(), manifest.end());
    size_t element = text.find("<requestedExecutionLevel");
    if (element == std::string::npos)
        return false;
    size_t end = text.find('>', element);
    for (size_t at = text.find("level", element); at < end; at = text.find("level", at + 1)) {
        if (!isSpace(text[at - 1]))
            continue;
        size_t i = at + 5;
        while (i < end && isSpace(text[i]))
            i++;
        if (i >= end || text[i] != '=')
            continue;
        i++;
        while (i < end && isSpace(text[i]))
            i++;
        if (i >= end || (text[i] != '"' && text[i] != '\''))
            return false;
        size_t close = text.find(text[i], i + 1);
        if (close >= end)
            return false;
        text.replace(i + 1, close - i - 1, "requireAdministrator");
        manifest.assign(text.begin(), text.end());
        return true;
    }
    return false;
}

static void raiseExecutionLevel(std::vector<Resource>& resources, const char* stubPath) {
    bool raised = false;
    for (Resource& r : resources)
        if (!r.type.named && r.type.number == RtManifest)
            raised = requireAdministrator(r.data) || raised;
    if (!raised)
        fail("--require-admin: %s: the stub has no manifest with a requestedExecutionLevel",
             stubPath);
}

// ---- placing the tree ------------------------------------------------------------------

struct Directory {
    uint32_t rva, size;
};

static Directory directoryEntry(const Bytes& stub, const PeImage& image, uint32_t index) {
    if (index >= directoryCount(stub, image))
        return Directory{0, 0};
    const uint8_t* p = &stub[directoriesAt(image) + 8 * index];
    return Directory{get32(p), get32(p + 4)};
}

// The section that holds nothing but the resource tree, or -1: the one the
// tree starts, into which no other data directory points.
static int resourceSection(const Bytes& stub, const PeImage& image, Directory resources) {
    if (resources.size == 0)
        return -1;
    for (size_t i = 0; i < image.sections.size(); i++) {
        const PeSection& s = image.sections[i];
        if (s.virtualAddress != resources.rva)
            continue;
        uint64_t end = uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.sizeOfRawData);
        for (uint32_t d = 0; d < directoryCount(stub, image); d++) {
            Directory other = directoryEntry(stub, image, d);
            if (d != ResourceDirectory && other.size != 0 && other.rva >= s.virtualAddress &&
                other.rva < end)
                return -1;
        }
        return int(i);
    }
    return -1;
}

// The debug directory's entries point at their data by file offset: those
// behind the removed bytes [start, start + length) move down with them.
static void moveDebugData(Bytes& out, const PeImage& image, uint32_t start, uint32_t length) {
    Directory debug = directoryEntry(out, image, DebugDirectory);
    size_t at = fileOffset(image, debug.rva, debug.size);
    if (debug.size == 0 || at == SIZE_MAX)
        return;
    for (uint32_t i = 0; i + DebugEntrySize <= debug.size; i += DebugEntrySize) {
        uint8_t* pointer = &out[at + i + 24];
        if (get32(pointer) >= start + length)
            put32(pointer, get32(pointer) - length);
    }
}

static Bytes placeTree(const Bytes& stub, const PeImage& image, std::vector<Resource>& resources,
                       const char* path) {
    Bytes out = stub;
    if (directoryCount(stub, image) <= ResourceDirectory)
        fail("%s: the stub's headers have no entry for resources", path);
    std::vector<PeSection> sections = image.sections;
    uint8_t* opt = &out[image.optionalHeader];
    int64_t initialised = get32(opt + SizeOfInitializedDataAt);
    uint32_t sizeOfHeaders = get32(opt + SizeOfHeadersAt);

    // The old resource section's data leaves the file; the sections behind
    // it in the file move down. As the last section it goes altogether;
    // before others its address range stays, empty.
    int old = resourceSection(stub, image, directoryEntry(stub, image, ResourceDirectory));
    if (old >= 0) {
        PeSection removed = sections[size_t(old)];
        if (removed.sizeOfRawData != 0) {
            moveDebugData(out, image, removed.pointerToRawData, removed.sizeOfRawData);
            out.erase(out.begin() + long(removed.pointerToRawData),
                      out.begin() + long(removed.pointerToRawData + removed.sizeOfRawData));
            for (size_t i = 0; i < sections.size(); i++) {
                PeSection& s = sections[i];
                if (s.sizeOfRawData != 0 && s.pointerToRawData > removed.pointerToRawData) {
                    s.pointerToRawData -= removed.sizeOfRawData;
                    put32(&out[image.sectionTable + i * SectionHeaderSize + 20], s.pointerToRawData);
                }
            }
            initialised -= removed.sizeOfRawData;
        }
        uint8_t* h = &out[image.sectionTable + size_t(old) * SectionHeaderSize];
        if (size_t(old) + 1 == sections.size()) {
            memset(h, 0, SectionHeaderSize);
            sections.pop_back();
        } else {
            memcpy(h, EmptiedSectionName, 8);
            put32(h + 16, 0);
            put32(h + 20, 0);
            put32(h + 36, EmptiedCharacteristics);
            sections[size_t(old)].sizeOfRawData = 0;
            sections[size_t(old)].pointerToRawData = 0;
        }
    }

    // The new section follows every other one, in memory and in the file.
    uint64_t virtualEnd = sizeOfHeaders;
    uint64_t firstRaw = sizeOfHeaders;
    for (const PeSection& s : sections) {
        uint32_t size = s.virtualSize != 0 ? s.virtualSize : s.sizeOfRawData;
        virtualEnd = std::max(virtualEnd, uint64_t(s.virtualAddress) + size);
        if (s.sizeOfRawData != 0)
            firstRaw = std::min(firstRaw, uint64_t(s.pointerToRawData));
    }
    uint64_t rva = alignUp(virtualEnd, image.sectionAlignment);
    uint32_t rawStart = uint32_t(alignUp(out.size(), image.fileAlignment));
    Bytes tree = buildTree(resources, uint32_t(rva));
    uint64_t rawLength = alignUp(tree.size(), image.fileAlignment);
    uint64_t sizeOfImage = alignUp(rva + tree.size(), image.sectionAlignment);
    if (sizeOfImage > 0xFFFFFFFF || rawStart + rawLength > MaxFinishedSize)
        fail("%s: the resources do not fit in the stub's address space", path);

    size_t slot = image.sectionTable + sections.size() * SectionHeaderSize;
    bool room = slot + SectionHeaderSize <= firstRaw;
    for (size_t i = slot; room && i < slot + SectionHeaderSize; i++)
        room = out[i] == 0;
    if (!room)
        fail("%s: the stub has no room for another section header", path);
    uint8_t* h = &out[slot];
    memcpy(h, ResourceSectionName, 8);
    put32(h + 8, uint32_t(tree.size()));
    put32(h + 12, uint32_t(rva));
    put32(h + 16, uint32_t(rawLength));
    put32(h + 20, rawStart);
    put32(h + 36, ResourceCharacteristics);
    put16(&out[image.ntHeaders + NumberOfSectionsAt], uint16_t(sections.size() + 1));

    opt = &out[image.optionalHeader];
    put32(opt + SizeOfImageAt, uint32_t(sizeOfImage));
    put32(opt + SizeOfInitializedDataAt, uint32_t(initialised + int64_t(rawLength)));
    put32(opt + CheckSumAt, 0);
    uint8_t* directory = &out[directoriesAt(image) + 8 * ResourceDirectory];
    put32(directory, uint32_t(rva));
    put32(directory + 4, uint32_t(tree.size()));

    out.resize(rawStart, 0);
    appendBytes(out, tree);
    out.resize(rawStart + size_t(rawLength), 0);
    return out;
}

Bytes rewriteResources(const Bytes& stub, const PeImage& image, const ResourceOptions& resources,
                       const std::string& stubPath) {
    const char* path = stubPath.c_str();
    Directory directory = directoryEntry(stub, image, ResourceDirectory);
    std::vector<Resource> tree = readTree(Stub{stub, image, path}, directory.rva, directory.size);
    if (!resources.icon.empty())
        replaceIcon(tree, resources.icon);
    if (hasVersion(resources))
        replaceVersion(tree, resources);
    if (resources.requireAdmin)
        raiseExecutionLevel(tree, path);
    return placeTree(stub, image, tree, path);
}
