#include "rsrc_section.h"

#include <string.h>

#include <algorithm>

const char ResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
// The old resource section when other sections follow it in memory: its
// address range stays, as zeros, so that the sections stay contiguous.
const char EmptiedSectionName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
const uint32_t ResourceCharacteristics = 0x40000040;   // initialised data, readable
const uint32_t EmptiedCharacteristics = 0x40000080;    // uninitialised data, readable

// A debug directory entry, and where in it its data's file offset is.
const uint32_t DebugEntrySize = 28;
const uint32_t DebugPointerToRawDataAt = 24;

const int NoSection = -1;

std::vector<Resource> readStubResources(const Bytes& stub, const PeImage& image, const char* path) {
    DataDirectory directory = dataDirectory(stub, image, ResourceDirectory);
    return readTree(stub, image, directory.rva, directory.size, path);
}

// The section that holds nothing but the resource tree, or NoSection: the
// one the tree starts, into which no other data directory points.
static int resourceSection(const Bytes& stub, const PeImage& image, DataDirectory resources) {
    if (resources.size == 0)
        return NoSection;
    for (size_t i = 0; i < image.sections.size(); i++) {
        const PeSection& s = image.sections[i];
        if (s.virtualAddress != resources.rva)
            continue;
        uint64_t end = uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.sizeOfRawData);
        for (uint32_t d = 0; d < dataDirectoryCount(stub, image); d++) {
            DataDirectory other = dataDirectory(stub, image, d);
            if (d != ResourceDirectory && other.size != 0 && other.rva >= s.virtualAddress &&
                other.rva < end)
                return NoSection;
        }
        return int(i);
    }
    return NoSection;
}

// The debug directory's entries point at their data by file offset: those
// behind the removed bytes [start, start + length) move down with them.
static void moveDebugData(Bytes& out, const PeImage& image, uint32_t start, uint32_t length) {
    DataDirectory debug = dataDirectory(out, image, DebugDirectory);
    size_t at = fileOffsetOf(image, debug.rva, debug.size);
    if (debug.size == 0 || at == NotInFile)
        return;
    for (uint32_t i = 0; i + DebugEntrySize <= debug.size; i += DebugEntrySize) {
        uint8_t* pointer = &out[at + i + DebugPointerToRawDataAt];
        if (get32(pointer) >= start + length)
            put32(pointer, get32(pointer) - length);
    }
}

Bytes placeResources(const Bytes& stub, const PeImage& image, std::vector<Resource>& resources,
                     const char* path) {
    Bytes out = stub;
    if (dataDirectoryCount(stub, image) <= ResourceDirectory)
        fail("%s: the stub's headers have no entry for resources", path);
    std::vector<PeSection> sections = image.sections;
    uint8_t* opt = &out[image.optionalHeader];
    int64_t initialised = get32(opt + SizeOfInitializedDataAt);
    uint32_t sizeOfHeaders = get32(opt + SizeOfHeadersAt);

    // The old resource section's data leaves the file; the sections behind
    // it in the file move down. As the last section it goes altogether;
    // before others its address range stays, empty.
    int old = resourceSection(stub, image, dataDirectory(stub, image, ResourceDirectory));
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
                    put32(&out[image.sectionTable + i * SectionHeaderSize + SectionPointerToRawDataAt],
                          s.pointerToRawData);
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
            put32(h + SectionSizeOfRawDataAt, 0);
            put32(h + SectionPointerToRawDataAt, 0);
            put32(h + SectionCharacteristicsAt, EmptiedCharacteristics);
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
    put32(h + SectionVirtualSizeAt, uint32_t(tree.size()));
    put32(h + SectionVirtualAddressAt, uint32_t(rva));
    put32(h + SectionSizeOfRawDataAt, uint32_t(rawLength));
    put32(h + SectionPointerToRawDataAt, rawStart);
    put32(h + SectionCharacteristicsAt, ResourceCharacteristics);
    put16(&out[image.ntHeaders + NumberOfSectionsAt], uint16_t(sections.size() + 1));

    opt = &out[image.optionalHeader];
    put32(opt + SizeOfImageAt, uint32_t(sizeOfImage));
    put32(opt + SizeOfInitializedDataAt, uint32_t(initialised + int64_t(rawLength)));
    put32(opt + CheckSumAt, 0);
    uint8_t* directory = &out[dataDirectoriesAt(image) + 8 * ResourceDirectory];
    put32(directory, uint32_t(rva));
    put32(directory + 4, uint32_t(tree.size()));

    out.resize(rawStart, 0);
    appendBytes(out, tree);
    out.resize(rawStart + size_t(rawLength), 0);
    return out;
}
