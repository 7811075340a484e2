/*
 * Checks that a stub is a PE executable able to take one more section, records its layout in a
 * PeImage, and later edits the stub through that image. readPe must run first: it finds the
 * headers, the sections, where their raw data ends and a zero slot for a new section header. The
 * lookup functions use the image to find data directories and map RVAs to file offsets. addSection
 * grows the stub to the new section's aligned file offset and writes the header into that slot;
 * sectionHead lays out the start of the section, and fillConfigRecord writes the configuration
 * record and, when asked, a CRC over the stub followed by that head.
 */
#include "pe.h"

#include <stddef.h>
#include <string.h>

#include "extract/config.h"

// Header offsets beyond those of pe.h.
const uint32_t DosNewHeaderOffset = 0x3C;   // e_lfanew
const uint32_t PeSignature = 0x00004550;    // "PE\0\0"
// Offsets from the NT headers: the signature takes 4 bytes and the file header 20, so
// SizeOfOptionalHeader lies at 4 + 16 and the optional header starts at 24.
const uint32_t SizeOfOptionalHeaderAt = 4 + 16;
const uint32_t OptionalHeaderAt = 4 + 20;

const uint32_t MagicAt = 0;
const uint32_t AddressOfEntryPointAt = 16;
const uint32_t SectionAlignmentAt = 32;
const uint32_t FileAlignmentAt = 36;

const uint16_t MagicPe32 = 0x10B;
const uint16_t MagicPe32Plus = 0x20B;
// Both sizes end at NumberOfRvaAndSizes, so the data directories follow at exactly these offsets;
// dataDirectoriesAt depends on that.
const uint16_t MinOptionalHeaderPe32 = 96;       // up to NumberOfRvaAndSizes
const uint16_t MinOptionalHeaderPe32Plus = 112;

const char NewSectionName[8] = {'_', 'q', 'u', 'o', 'b', 'i', 'x', '_'};
const uint32_t NewSectionCharacteristics = 0x40000040;   // initialised data, readable

static bool isPowerOfTwo(uint32_t v) {
    // Zero is excluded; 8 passes because 8 & 7 is 0, and 12 fails because 12 & 11 is 8.
    return v != 0 && (v & (v - 1)) == 0;
}

PeImage readPe(const Bytes& stub, const std::string& path) {
    const char* name = path.c_str();
    PeImage image = {};
    if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z')
        fail("%s: the stub is not an executable (no MZ header)", name);
    uint32_t nt = get32(&stub[DosNewHeaderOffset]);
    // Widened to 64 bits so a huge e_lfanew cannot wrap past the size check, which covers the
    // signature and the file header up to the optional header.
    if (uint64_t(nt) + OptionalHeaderAt > stub.size() || get32(&stub[nt]) != PeSignature)
        fail("%s: the stub is not a PE executable (no PE header)", name);
    image.ntHeaders = nt;
    image.optionalHeader = nt + OptionalHeaderAt;
    uint16_t sectionCount = get16(&stub[nt + NumberOfSectionsAt]);
    uint16_t optionalSize = get16(&stub[nt + SizeOfOptionalHeaderAt]);
    const uint8_t* opt = &stub[image.optionalHeader];

    uint64_t tableEnd = uint64_t(image.optionalHeader) + optionalSize +
                        uint64_t(sectionCount) * SectionHeaderSize;
    // At least 2 bytes are needed to read the magic, and the whole section table must lie inside
    // the file.
    if (optionalSize < 2 || tableEnd > stub.size())
        fail("%s: the stub's headers are cut short", name);
    uint16_t magic = get16(opt + MagicAt);
    if (magic == MagicPe32 && optionalSize >= MinOptionalHeaderPe32)
        image.pe32Plus = false;
    else if (magic == MagicPe32Plus && optionalSize >= MinOptionalHeaderPe32Plus)
        image.pe32Plus = true;
    else
        fail("%s: the stub has an unknown optional header (magic 0x%X, %u bytes)", name, magic,
             optionalSize);

    image.entryPoint = get32(opt + AddressOfEntryPointAt);
    image.sectionAlignment = get32(opt + SectionAlignmentAt);
    image.fileAlignment = get32(opt + FileAlignmentAt);
    uint32_t sizeOfHeaders = get32(opt + SizeOfHeadersAt);
    // The file alignment must be a power of two up to 64 KiB, and the section alignment a power of
    // two no smaller than it.
    if (!isPowerOfTwo(image.fileAlignment) || image.fileAlignment > 0x10000 ||
        !isPowerOfTwo(image.sectionAlignment) || image.sectionAlignment < image.fileAlignment)
        fail("%s: the stub has invalid alignments (file 0x%X, section 0x%X)", name,
             image.fileAlignment, image.sectionAlignment);
    if (sectionCount == 0)
        fail("%s: the stub has no sections", name);

    image.sectionTable = image.optionalHeader + optionalSize;
    // firstRaw drops to the lowest raw data pointer and rawEnd rises to the furthest raw end;
    // sections without raw data change neither.
    uint64_t firstRaw = sizeOfHeaders;
    uint64_t rawEnd = sizeOfHeaders;
    for (uint16_t i = 0; i < sectionCount; i++) {
        const uint8_t* h = &stub[image.sectionTable + i * SectionHeaderSize];
        // A section already bearing the name that addSection writes means the input was finished
        // before.
        if (memcmp(h, NewSectionName, sizeof NewSectionName) == 0)
            fail("%s: this is a finished self-extractor, not a stub (it already has the archive "
                 "section \"_quobix_\")",
                 name);
        PeSection s;
        s.virtualSize = get32(h + SectionVirtualSizeAt);
        s.virtualAddress = get32(h + SectionVirtualAddressAt);
        s.sizeOfRawData = get32(h + SectionSizeOfRawDataAt);
        s.pointerToRawData = get32(h + SectionPointerToRawDataAt);
        if (s.sizeOfRawData != 0) {
            if (s.pointerToRawData < firstRaw)
                firstRaw = s.pointerToRawData;
            if (uint64_t(s.pointerToRawData) + s.sizeOfRawData > rawEnd)
                rawEnd = uint64_t(s.pointerToRawData) + s.sizeOfRawData;
        }
        image.sections.push_back(s);
    }

    if (stub.size() < rawEnd)
        fail("%s: the stub is cut short: its sections end at %llu, the file at %zu", name,
             static_cast<unsigned long long>(rawEnd), stub.size());
    // addSection resizes the stub to rawEnd rounded up and places the archive there, so any bytes
    // past rawEnd would be lost.
    if (stub.size() > rawEnd)
        fail("%s: the stub has %llu bytes after its last section (overlay, symbol table or "
             "signature); strip them",
             name, static_cast<unsigned long long>(stub.size() - rawEnd));
    image.rawEnd = uint32_t(rawEnd);

    // The new header goes right after the last one, inside the headers and
    // before any section's data, where the linker left zeros.
    uint64_t slotEnd = tableEnd + SectionHeaderSize;
    // The slot must end before any section's data and hold only zeros. Example: a table ending at
    // 0x1F8 with 40-byte headers needs bytes 0x1F8 to 0x21F zero and firstRaw at least 0x220.
    bool room = slotEnd <= firstRaw;
    for (uint64_t i = tableEnd; room && i < slotEnd; i++)
        room = stub[i] == 0;
    if (!room)
        fail("%s: the stub has no room for another section header", name);
    return image;
}

uint32_t dataDirectoriesAt(const PeImage& image) {
    return image.optionalHeader + (image.pe32Plus ? MinOptionalHeaderPe32Plus : MinOptionalHeaderPe32);
}

uint32_t dataDirectoryCount(const Bytes& stub, const PeImage& image) {
    // NumberOfRvaAndSizes is the four bytes just before the directories. The count is capped by
    // the 8-byte entries that fit before the section table: a PE32 optional header of 224 bytes
    // leaves (224 - 96) / 8 = 16.
    uint32_t declared = get32(&stub[dataDirectoriesAt(image) - 4]);   // NumberOfRvaAndSizes
    uint32_t room = (image.sectionTable - dataDirectoriesAt(image)) / 8;
    return declared < room ? declared : room;
}

DataDirectory dataDirectory(const Bytes& stub, const PeImage& image, uint32_t index) {
    if (index >= dataDirectoryCount(stub, image))
        return DataDirectory{0, 0};
    const uint8_t* p = &stub[dataDirectoriesAt(image) + 8 * index];
    return DataDirectory{get32(p), get32(p + 4)};
}

size_t fileOffsetOf(const PeImage& image, uint32_t rva, uint32_t length) {
    // The whole range must fall within one section's raw data. Example: RVA 0x2010 in a section at
    // 0x2000 with raw data at 0x400 gives offset 0x410; otherwise NotInFile.
    for (const PeSection& s : image.sections) {
        if (rva >= s.virtualAddress &&
            uint64_t(rva) + length <= uint64_t(s.virtualAddress) + s.sizeOfRawData)
            return size_t(s.pointerToRawData) + (rva - s.virtualAddress);
    }
    return NotInFile;
}

bool isLoaded(const PeImage& image, size_t offset, size_t length) {
    for (const PeSection& s : image.sections) {
        uint32_t loaded = s.sizeOfRawData;
        // Only raw bytes the virtual size also covers count as loaded, when that size is nonzero
        // and smaller.
        if (s.virtualSize != 0 && s.virtualSize < loaded)
            loaded = s.virtualSize;
        uint64_t end = uint64_t(s.pointerToRawData) + loaded;
        if (offset >= s.pointerToRawData && offset + length <= end)
            return true;
    }
    return false;
}

uint32_t newSectionStart(const PeImage& image) {
    // Example: rawEnd 0x1234 with file alignment 0x200 gives 0x1400.
    return uint32_t(alignUp(image.rawEnd, image.fileAlignment));
}

void addSection(Bytes& stub, const PeImage& image, uint32_t rawLength) {
    uint32_t start = newSectionStart(image);
    // Pads with zeros from the end of the last section up to the aligned start.
    stub.resize(start, 0);

    // The new section follows the highest one in memory, without a gap.
    uint64_t virtualEnd = 0;
    for (const PeSection& s : image.sections) {
        // A zero virtual size falls back to the raw size when finding the highest section's end.
        uint32_t size = s.virtualSize != 0 ? s.virtualSize : s.sizeOfRawData;
        if (uint64_t(s.virtualAddress) + size > virtualEnd)
            virtualEnd = uint64_t(s.virtualAddress) + size;
    }
    uint64_t virtualAddress = alignUp(virtualEnd, image.sectionAlignment);
    // Example: a highest end of 0x5100 with section alignment 0x1000 puts the section at 0x6000;
    // 0x2800 bytes then make SizeOfImage 0x9000, which must fit in 32 bits.
    uint64_t sizeOfImage = alignUp(virtualAddress + rawLength, image.sectionAlignment);
    if (sizeOfImage > 0xFFFFFFFF)
        fail("the archive does not fit in the stub's address space");

    // This is the zero slot readPe checked, right after the existing headers.
    uint8_t* h = &stub[image.sectionTable + image.sections.size() * SectionHeaderSize];
    memset(h, 0, SectionHeaderSize);
    memcpy(h, NewSectionName, 8);
    put32(h + SectionVirtualSizeAt, rawLength);
    put32(h + SectionVirtualAddressAt, uint32_t(virtualAddress));
    put32(h + SectionSizeOfRawDataAt, rawLength);
    put32(h + SectionPointerToRawDataAt, start);
    put32(h + SectionCharacteristicsAt, NewSectionCharacteristics);

    put16(&stub[image.ntHeaders + NumberOfSectionsAt], uint16_t(image.sections.size() + 1));
    uint8_t* opt = &stub[image.optionalHeader];
    put32(opt + SizeOfImageAt, uint32_t(sizeOfImage));
    // The section holds initialised data, so that total grows by its length.
    put32(opt + SizeOfInitializedDataAt, get32(opt + SizeOfInitializedDataAt) + rawLength);
    // The PE checksum would cover the stub checksum and the other way round.
    put32(opt + CheckSumAt, 0);
}

// Where the stub checksum starts with SFX_CRC_AFTER_HEADERS: e_lfanew plus
// the size of 32-bit NT headers, for PE32 and PE32+ stubs alike.
static const uint32_t NtHeadersSize = 248;

// Lays out the section's start: the checksum table first, then zeros, with the strings ending
// exactly at length. Example: two entries take 16 bytes; with length 100 and 30 bytes of strings,
// zeros fill 16 to 69 and the strings occupy 70 to 99.
Bytes sectionHead(const std::vector<ArchiveChecksumEntry>& table, const Bytes& strings, size_t length) {
    Bytes head;
    for (const ArchiveChecksumEntry& entry : table) {
        append32(head, entry.length);
        append32(head, entry.crc);
    }
    head.resize(length - strings.size(), 0);
    appendBytes(head, strings);
    return head;
}

void fillConfigRecord(Bytes& stub, const PeImage& image, size_t record, const RecordFields& fields,
                      const Bytes& head, bool withCrc) {
    auto put = [&](size_t field, uint32_t value) { put32(&stub[record + field], value); };
    // The CRC field is zeroed first, so it reads as zero while the CRC below is computed.
    put(offsetof(SfxConfigRecord, stubCrc), 0);
    put(offsetof(SfxConfigRecord, archiveOffset), fields.archiveOffset);
    put(offsetof(SfxConfigRecord, stringsOffset), fields.stringsOffset);
    put(offsetof(SfxConfigRecord, endRecordOffset), fields.endRecordOffset);
    put(offsetof(SfxConfigRecord, totalSize), fields.totalSize);
    put(offsetof(SfxConfigRecord, configFlags), fields.flags);
    put(offsetof(SfxConfigRecord, checksumsOffset), fields.checksumsOffset);
    put16(&stub[record + offsetof(SfxConfigRecord, checksumCount)], fields.checksumCount);
    put16(&stub[record + offsetof(SfxConfigRecord, buildComplete)], 0xFFFF);
    put(offsetof(SfxConfigRecord, expectedEntryPoint), image.entryPoint);
    if (withCrc) {
        // The CRC covers the stub, record included, followed by the section head; with
        // SFX_CRC_AFTER_HEADERS it starts NtHeadersSize bytes after e_lfanew, so bytes before that
        // are not covered.
        Bytes prefix = stub;
        appendBytes(prefix, head);
        uint32_t start = (fields.flags & SFX_CRC_AFTER_HEADERS) ? image.ntHeaders + NtHeadersSize : 0;
        put(offsetof(SfxConfigRecord, stubCrc), crc32(prefix.data() + start, prefix.size() - start));
    }
}
