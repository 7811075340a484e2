// The stub as a PE image (PE32 or PE32+): reading its headers and section
// table, and adding the last section that carries the strings block (and,
// in the older layout, the archive).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"

const size_t SectionHeaderSize = 40;

// One entry of the finished file's table of archive checksums: the length
// and CRC-32 of a volume's archive bytes.
struct ArchiveChecksumEntry {
    uint32_t length;
    uint32_t crc;
};

// Fields of the headers. The file header follows the 4-byte "PE\0\0"
// signature; the optional header fields used here sit at the same offsets in
// PE32 and PE32+ (only the image base and the fields after the checksum
// differ).
const uint32_t NumberOfSectionsAt = 4 + 2;         // from the signature
const uint32_t SizeOfInitializedDataAt = 8;        // from the optional header
const uint32_t SizeOfImageAt = 56;
const uint32_t SizeOfHeadersAt = 60;
const uint32_t CheckSumAt = 64;

// The data directories the resources touch, by their index.
const uint32_t ResourceDirectory = 2;
const uint32_t DebugDirectory = 6;
// Fields of a section header.
const uint32_t SectionVirtualSizeAt = 8;
const uint32_t SectionVirtualAddressAt = 12;
const uint32_t SectionSizeOfRawDataAt = 16;
const uint32_t SectionPointerToRawDataAt = 20;
const uint32_t SectionCharacteristicsAt = 36;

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

// One data directory entry: where its table lies in memory, and its size;
// zeros when the headers have no such entry.
struct DataDirectory {
    uint32_t rva, size;
};
DataDirectory dataDirectory(const Bytes& stub, const PeImage& image, uint32_t index);
// The number of data directory entries the optional header holds, and the
// file offset of the first.
uint32_t dataDirectoryCount(const Bytes& stub, const PeImage& image);
uint32_t dataDirectoriesAt(const PeImage& image);

// File offset of the bytes [rva, rva + length) in a section's raw data, or
// NotInFile when they are not all there.
const size_t NotInFile = SIZE_MAX;
size_t fileOffsetOf(const PeImage& image, uint32_t rva, uint32_t length);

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
    uint32_t checksumsOffset;   // with SFX_ARCHIVE_CHECKSUM: the table, and
    uint16_t checksumCount;     // its entries; otherwise both 0
};

// Fills the configuration record at offset record of stub and marks the
// build complete; then, when withCrc, sets the stub checksum. It covers
// the stub and what follows it up to the archive (head: the checksum
// table, padding and the strings block), with its own field as zero, from
// after the NT headers when flags has SFX_CRC_AFTER_HEADERS, so it goes in
// last.
void fillConfigRecord(Bytes& stub, const PeImage& image, size_t record, const RecordFields& fields,
                      const Bytes& head, bool withCrc);

// The head of the new section, the bytes from its start up to the archive:
// the checksum table (when there is one), zeros, and the strings block
// last, so that the archive follows it at once. length is at least the
// table and the strings together.
Bytes sectionHead(const std::vector<ArchiveChecksumEntry>& table, const Bytes& strings, size_t length);
