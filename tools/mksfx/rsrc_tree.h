// A PE resource tree as a list of resources, each named by its type, name
// and language: read from the stub's resource section, changed by the
// icon, version and manifest parts, and written afresh as a section's
// contents.
#pragma once

#include <stdint.h>

#include <vector>

#include "bytes.h"
#include "pe.h"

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

ResourceId numbered(uint16_t number);
bool operator==(const ResourceId& a, const ResourceId& b);
// The order of a directory's entries: named ones first, then numbers.
bool operator<(const ResourceId& a, const ResourceId& b);

struct Resource {
    ResourceId type, name, language;
    uint32_t codePage;
    Bytes data;
};

// Whether r has the numbered type.
bool isOfType(const Resource& r, uint16_t type);
// Sorts the list in the tree's order: type, then name, then language.
void sortResources(std::vector<Resource>& resources);
// Removes every resource of the numbered type.
void removeResources(std::vector<Resource>& resources, uint16_t type);

// Every resource of the tree at rva, size bytes long (nothing when size is
// 0). Refuses (fail) a tree that points outside the stub's sections, has
// loops or more data than the stub itself; path names the stub.
std::vector<Resource> readTree(const Bytes& stub, const PeImage& image, uint32_t rva,
                               uint32_t size, const char* path);

// The resources (sorted here) as the contents of a resource section at
// address rva: the directories (root, types, names), the data entries, the
// name strings and the data, each piece of data 8-byte aligned.
Bytes buildTree(std::vector<Resource>& resources, uint32_t rva);
