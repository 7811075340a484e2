// The stub as a PE image (PE32 or PE32+): reading its headers and section
// table, and adding the last section that carries the strings block (and,
// in the older layout, the archive).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"

const size_t SectionHeaderSize = 40;

struct PeSection {
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t sizeOfRawData;
    uint32_t pointerToRawData;
};

struct PeImage {
    bool pe32Plus;
    uint32_t ntHeaders;          // e_lfanew: the "PE\0\0" signature
    uint32_t optionalHeader;     // file offset of the optional header
    uint32_t sectionTable;       // file offset of the first section header
    uint32_t fileAlignment;
    uint32_t sectionAlignment;
    uint32_t entryPoint;         // AddressOfEntryPoint
    uint32_t rawEnd;             // end of the last section's raw data
    std::vector<PeSection> sections;
};

// Reads and checks the stub's headers: a valid image, room for one more
// section header, and nothing in the file after the last section. Refuses
// (fail) anything else; path names the file in messages.
PeImage readPe(const Bytes& stub, const std::string& path);

// Whether the bytes [offset, offset + length) of the file are loaded with a
// section's initialised data, where the program sees them in memory.
bool isLoaded(const PeImage& image, size_t offset, size_t length);

// File offset at which the new section's raw data begins.
uint32_t newSectionStart(const PeImage& image);

// Pads stub with zeros up to newSectionStart and adds the section header
// "_quobix_" for rawLength bytes (a multiple of the file alignment) that
// will follow it; updates NumberOfSections, SizeOfImage and
// SizeOfInitializedData, and sets CheckSum to 0.
void addSection(Bytes& stub, const PeImage& image, uint32_t rawLength);

// What mksfx writes into the stub's configuration record.
struct RecordFields {
    uint32_t archiveOffset;
    uint32_t stringsOffset;
    uint32_t endRecordOffset;
    uint32_t totalSize;
    uint32_t flags;
};

// Fills the configuration record at offset record of stub and marks the
// build complete; then, when withCrc, sets the stub checksum. It covers
// the stub and the strings block that follows it, with its own field as
// zero, from after the NT headers when flags has SFX_CRC_AFTER_HEADERS, so
// it goes in last.
void fillConfigRecord(Bytes& stub, const PeImage& image, size_t record, const RecordFields& fields,
                      const Bytes& strings, bool withCrc);
