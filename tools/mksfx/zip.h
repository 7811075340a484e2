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
#include "extract/zip_format.h"
#include "source.h"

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
// The entry's central directory header, its local header at localOffset
// (ZIP64 blocks left out of its extra field).
void appendCentralHeader(Bytes& out, const ZipEntry& entry, uint32_t localOffset);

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
