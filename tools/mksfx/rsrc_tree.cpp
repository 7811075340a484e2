/*
 * Converts between a PE resource tree and a flat list of resources. Reading walks the three
 * directory levels recursively through one TreeReader, checking every access against the tree's
 * declared size and the stub's sections, and copies each resource's data out. Writing sorts the
 * list and groups it into a Node tree. It then gives offsets level by level (root, types, names,
 * data entries), fills the directories, and appends the name strings and the 8-byte-aligned data,
 * whose addresses depend on the section's RVA.
 */
#include "rsrc_tree.h"

#include <algorithm>

// The tree's fixed parts: a directory is 16 bytes followed by 8 per entry,
// a data entry 16 bytes; the high bit of an entry's fields marks a name
// string and a subdirectory.
const uint32_t DirectoryHeaderSize = 16;
const uint32_t DirectoryEntrySize = 8;
const uint32_t DataEntrySize = 16;
const uint32_t HighBit = 0x80000000;
// Upper bound on the resources one tree may yield; readDirectory refuses the tree beyond it.
const size_t MaxResources = 65535;

ResourceId numbered(uint16_t number) {
    return ResourceId{false, number, Utf16()};
}

bool operator==(const ResourceId& a, const ResourceId& b) {
    return a.named == b.named && a.number == b.number && a.name == b.name;
}

// Named ids sort before numbered ones; names compare code unit by code unit (vector order),
// numbers by value, so a name "A" precedes 3, and 3 precedes 14.
bool operator<(const ResourceId& a, const ResourceId& b) {
    if (a.named != b.named)
        return a.named;
    return a.named ? a.name < b.name : a.number < b.number;
}

bool isOfType(const Resource& r, uint16_t type) {
    return !r.type.named && r.type.number == type;
}

// Written with !(==) and < because ResourceId defines only those two operators.
static bool resourceOrder(const Resource& a, const Resource& b) {
    if (!(a.type == b.type))
        return a.type < b.type;
    if (!(a.name == b.name))
        return a.name < b.name;
    return a.language < b.language;
}

void sortResources(std::vector<Resource>& resources) {
    std::sort(resources.begin(), resources.end(), resourceOrder);
}

// A resource whose type is named never matches, so only numbered types are removed.
void removeResources(std::vector<Resource>& resources, uint16_t type) {
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [type](const Resource& r) { return isOfType(r, type); }),
                    resources.end());
}

// ---- reading ------------------------------------------------------------------------

namespace {

// State shared by every level of the recursive read; found collects resources in tree order and
// dataSize sums their lengths for the size check.
struct TreeReader {
    const Bytes& stub;
    const PeImage& image;
    const char* path;
    uint32_t base;   // RVA of the root directory
    uint32_t size;   // of the whole tree, as the data directory says
    std::vector<Resource> found;
    size_t dataSize;   // of everything found
};

[[noreturn]] void damaged(const TreeReader& r) {
    fail("%s: the stub's resource tree is damaged", r.path);
}

// The offset is relative to the root directory; the 64-bit sum keeps, say, offset 0xFFFFFFF0 plus
// length 0x20 from wrapping past the size check.
const uint8_t* treeBytes(const TreeReader& r, uint32_t offset, uint32_t length) {
    if (uint64_t(offset) + length > r.size)
        damaged(r);
    size_t at = fileOffsetOf(r.image, r.base + offset, length);
    if (at == NotInFile)
        damaged(r);
    return &r.stub[at];
}

// High bit clear: the low 16 bits are the number. High bit set: the rest is the offset of a 16-bit
// length in code units, followed by 2 bytes per unit.
ResourceId entryId(const TreeReader& r, uint32_t nameField) {
    if (!(nameField & HighBit))
        return numbered(uint16_t(nameField));
    uint32_t at = nameField & ~HighBit;
    uint16_t length = get16(treeBytes(r, at, 2));
    const uint8_t* chars = treeBytes(r, at + 2, uint32_t(length) * 2);
    ResourceId id = {true, 0, Utf16()};
    for (uint16_t i = 0; i < length; i++)
        id.name.push_back(get16(chars + 2 * i));
    return id;
}

// Reads the directory at offset, level 0 (types) to 2 (languages), whose
// entries at level 2 are the data entries.
void readDirectory(TreeReader& r, uint32_t offset, int level, ResourceId path[2]) {
    const uint8_t* header = treeBytes(r, offset, DirectoryHeaderSize);
    // The named-entry count (at 12) and the numbered-entry count (at 14) together give the entries
    // that follow the header.
    uint32_t count = uint32_t(get16(header + 12)) + get16(header + 14);
    const uint8_t* entries = treeBytes(r, offset + DirectoryHeaderSize, count * DirectoryEntrySize);
    for (uint32_t i = 0; i < count; i++) {
        ResourceId id = entryId(r, get32(entries + DirectoryEntrySize * i));
        uint32_t target = get32(entries + DirectoryEntrySize * i + 4);
        bool isDirectory = (target & HighBit) != 0;
        // Directories are allowed only at levels 0 and 1 and data entries only at level 2, which
        // also caps the recursion at three levels, so a directory pointing back at itself cannot
        // loop.
        if (isDirectory != (level < 2))
            damaged(r);
        if (isDirectory) {
            path[level] = id;
            readDirectory(r, target & ~HighBit, level + 1, path);
            continue;
        }
        const uint8_t* entry = treeBytes(r, target, DataEntrySize);
        uint32_t rva = get32(entry), length = get32(entry + 4);
        size_t at = fileOffsetOf(r.image, rva, length);
        // Entries may share data, but never so much that the copies
        // outgrow the stub itself.
        r.dataSize += length;
        if (at == NotInFile || r.found.size() >= MaxResources || r.dataSize > r.stub.size())
            damaged(r);
        // path[0] and path[1] hold the type and name of the enclosing directories; the entry's own
        // id is the language, and its code page sits at offset 8.
        Resource resource = {path[0], path[1], id, get32(entry + 8), Bytes()};
        resource.data.assign(r.stub.begin() + long(at), r.stub.begin() + long(at + length));
        r.found.push_back(resource);
    }
}

}  // namespace

// A size of 0 yields an empty list without touching the stub.
std::vector<Resource> readTree(const Bytes& stub, const PeImage& image, uint32_t rva,
                               uint32_t size, const char* path) {
    TreeReader r = {stub, image, path, rva, size, {}, 0};
    if (size != 0) {
        ResourceId path[2];
        readDirectory(r, 0, 0, path);
    }
    return r.found;
}

// ---- writing --------------------------------------------------------------------------

namespace {

// A directory of the tree being written, or (without children) a resource.
struct Node {
    ResourceId id;
    std::vector<Node> children;
    const Resource* resource;
    uint32_t offset;   // of the directory, or of the resource's data entry
};

uint32_t directorySize(const Node& n) {
    return DirectoryHeaderSize + DirectoryEntrySize * uint32_t(n.children.size());
}

// Resources arrive sorted, so equal ids are adjacent and comparing only with the last child is
// enough to merge them; unsorted input would split one directory into several.
Node* child(Node& parent, const ResourceId& id) {
    if (parent.children.empty() || !(parent.children.back().id == id))
        parent.children.push_back(Node{id, {}, nullptr, 0});
    return &parent.children.back();
}

}  // namespace

// Sorts the caller's list in place; the nodes keep pointers into it, so the list must not change
// until the bytes are written.
Bytes buildTree(std::vector<Resource>& resources, uint32_t rva) {
    sortResources(resources);
    Node root = {numbered(0), {}, nullptr, 0};
    for (const Resource& r : resources)
        child(*child(*child(root, r.type), r.name), r.language)->resource = &r;

    // Layout example for one resource: root 16+8=24 bytes at 0, type directory at 24, name
    // directory at 48, data entry at 72; the fixed part ends at 88.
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
                at += DataEntrySize;
            }

    Bytes tree(at, 0);
    Bytes strings;   // the name strings, placed after the data entries
    // Each name is appended after the fixed part as a length-prefixed string, once per use (equal
    // names are not shared), and is marked by the high bit.
    auto nameField = [&](const ResourceId& id) -> uint32_t {
        if (!id.named)
            return id.number;
        uint32_t offset = at + uint32_t(strings.size());
        append16(strings, uint16_t(id.name.size()));
        for (uint16_t c : id.name)
            append16(strings, c);
        return HighBit | offset;
    };
    auto writeDirectory = [&](const Node& n) {
        uint8_t* p = &tree[n.offset];
        // Only the two counts are set; the header's other fields stay zero.
        uint16_t named = uint16_t(std::count_if(n.children.begin(), n.children.end(),
                                                [](const Node& c) { return c.id.named; }));
        put16(p + 12, named);
        put16(p + 14, uint16_t(n.children.size() - named));
        for (size_t i = 0; i < n.children.size(); i++) {
            const Node& c = n.children[i];
            uint8_t* entry = p + DirectoryHeaderSize + DirectoryEntrySize * i;
            put32(entry, nameField(c.id));
            // A leaf points at its data entry plainly, a subdirectory with the high bit set.
            put32(entry + 4, c.resource ? c.offset : HighBit | c.offset);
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
                // The entry holds the data's memory address, so rva must be where this tree will
                // actually be loaded.
                put32(entry, rva + uint32_t(tree.size()));
                put32(entry + 4, uint32_t(language.resource->data.size()));
                put32(entry + 8, language.resource->codePage);
                appendBytes(tree, language.resource->data);
            }
    return tree;
}
