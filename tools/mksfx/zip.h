// Reading a ZIP archive through its central directory and writing it afresh
// in the form the stub walks: every local header carrying the real CRC-32
// and sizes, a 16-byte descriptor with signature after each entry that has
// flag bit 3, no bytes before the first local header or between entries,
// and every offset counted from the start of the finished file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "source.h"

// Record signatures and fixed sizes.
const uint32_t LocalHeaderSignature = 0x04034B50;
const uint32_t CentralHeaderSignature = 0x02014B50;
const uint32_t EndRecordSignature = 0x06054B50;
const uint32_t DescriptorSignature = 0x08074B50;
const uint32_t Zip64LocatorSignature = 0x07064B50;
const uint32_t Zip64EndSignature = 0x06064B50;
const uint32_t LocalHeaderSize = 30;
const uint32_t CentralHeaderSize = 46;
const uint32_t EndRecordSize = 22;
const uint32_t DescriptorSize = 16;
const uint32_t Zip64LocatorSize = 20;
const uint32_t Zip64EndSize = 56;

// General-purpose flag bits.
const uint16_t FlagEncrypted = 0x0001;
const uint16_t FlagDescriptor = 0x0008;
const uint16_t FlagStrongEncryption = 0x0040;
const uint16_t FlagUtf8Name = 0x0800;

// The longest entry name the stub reads.
const size_t MaxNameLength = 200;

// One entry as its central directory header describes it, with the extra
// field of its local header and where its data lies in the input.
struct ZipEntry {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    std::string name;
    Bytes centralExtra;
    Bytes localExtra;
    Bytes comment;
    uint64_t localOffset;       // the entry's local header in the input
    uint64_t dataOffset;        // first byte of the entry's data in the input
    uint16_t localExtraLength;  // the local header's extra field, just before the data
};

struct ZipArchive {
    std::vector<ZipEntry> entries;
    Bytes comment;
};

// Reads the end record and the central directory of a ZIP file and finds
// every entry's local header and data, without reading the data. Refuses
// (fail) what is not a ZIP, ZIP64 values beyond 32 bits, spanned archives,
// damaged directories and entries that share their local header or data.
ZipArchive readArchive(const Source& file);

// Refuses (fail) an entry that the stub cannot extract.
void checkEntry(const ZipEntry& entry, const std::string& path);

// An extra field without its ZIP64 blocks (id 1).
Bytes withoutZip64(const Bytes& extra);
// From "version needed" to the extra field's length: the part of an entry's
// header that local and central headers share.
void appendSharedFields(Bytes& out, const ZipEntry& entry, size_t extraLength);
// The entry name's bytes as they stand, without a terminator.
void appendName(Bytes& out, const std::string& name);

struct RebuiltArchive {
    std::vector<Piece> pieces;    // the entries' data as stretches of the input
    uint64_t length;              // of the whole archive
    uint32_t endRecordPosition;   // within the archive
    uint64_t totalSize;           // sum of the uncompressed sizes
    bool encrypted;               // some entry has flag bit 0
};

// Lays the archive out afresh for a place archiveOffset bytes into the
// finished file: headers, central directory and end record are made here,
// the entries' data stay in the input until they are written. The archive
// comment is extended with zero bytes so that leadingBytes + the archive's
// length is a multiple of alignment.
// The data descriptor that follows an entry written with flag bit 3.
Piece descriptorPiece(const ZipEntry& entry);

RebuiltArchive rebuildArchive(const ZipArchive& archive, uint32_t archiveOffset,
                              uint32_t leadingBytes, uint32_t alignment, const std::string& path);
