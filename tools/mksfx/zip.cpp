#include "zip.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "codecs/zipcrypt.h"
#include "extract/names.h"
#include "platform/utf8.h"

static const size_t NotFound = size_t(-1);

// A central directory header comes from one read of the directory.
static_assert(ReadRun >= CentralHeaderSize + 3 * MaxExtraLength, "a header is larger than a run");

// The MS-DOS attribute of a folder, in the low byte of the external
// attributes.
static const uint32_t DosFolderAttribute = 0x10;
// A Unix file mode in the high half of the external attributes: its type
// bits, the type of a symbolic link, and the marker 7-Zip sets beside it.
static const uint32_t UnixFileType = 0xF000;
static const uint32_t UnixSymbolicLink = 0xA000;
static const uint32_t SevenZipUnixMode = 0x8000;
// A Unicode Path block's version byte and the CRC-32 of the name it replaces.
static const size_t UnicodePathHeaderSize = 5;

// The end record lies within the last 22 + 65535 bytes; this much of the
// file's end is read at once, with room for the ZIP64 locator and record
// that usually precede it.
static const size_t TailLength = EndRecordSize + MaxCommentLength + Zip64LocatorSize + Zip64EndSize;

// The end record is the last "PK 05 06" whose comment fits in the file (of
// which tail is the end); bytes after its comment are ignored.
static size_t findEndRecord(const Bytes& tail) {
    if (tail.size() < EndRecordSize)
        return NotFound;
    size_t last = tail.size() - EndRecordSize;
    size_t first = last > MaxCommentLength ? last - MaxCommentLength : 0;
    for (size_t pos = last + 1; pos-- > first;) {
        if (get32(&tail[pos]) == EndRecordSignature &&
            pos + EndRecordSize + get16(&tail[pos + 20]) <= tail.size())
            return pos;
    }
    return NotFound;
}

// A message for fail, made now and reported once the errors found before it
// in the archive's order have had their turn.
static std::string message(const char* format, ...) PRINTF_LIKE(1, 2);
static std::string message(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Takes the values a central header leaves to its ZIP64 extra block (those
// that read 0xFFFFFFFF, or 0xFFFF for the disk) from the block, in its fixed
// order. Values that fit in 32 bits are kept; larger ones are refused: the
// message, or "".
static std::string readZip64Extra(ZipEntry& entry, uint32_t& localOffset, uint16_t& diskStart,
                                  const char* name) {
    bool wantUncompressed = entry.uncompressedSize == Zip64Marker32;
    bool wantCompressed = entry.compressedSize == Zip64Marker32;
    bool wantOffset = localOffset == Zip64Marker32;
    bool wantDisk = diskStart == Zip64Marker16;
    if (!wantUncompressed && !wantCompressed && !wantOffset && !wantDisk)
        return "";
    const Bytes& extra = entry.centralExtra;
    size_t pos = 0, end = 0;
    while (pos + 4 <= extra.size()) {
        size_t blockEnd = pos + 4 + get16(&extra[pos + 2]);
        if (blockEnd > extra.size())
            break;
        if (get16(&extra[pos]) == Zip64ExtraId) {
            end = blockEnd;
            break;
        }
        pos = blockEnd;
    }
    pos += 4;
    uint64_t values[3] = {entry.uncompressedSize, entry.compressedSize, localOffset};
    bool wanted[3] = {wantUncompressed, wantCompressed, wantOffset};
    for (int i = 0; i < 3; i++) {
        if (!wanted[i])
            continue;
        if (pos + 8 > end)
            return message("%s: damaged: entry \"%s\" lacks the ZIP64 values its header refers to",
                           name, printable(entry.name).c_str());
        values[i] = get64(&extra[pos]);
        pos += 8;
        if (values[i] >= Zip64Marker32)
            return message("%s: entry \"%s\" needs ZIP64 values beyond 32 bits, which are not "
                           "supported", name, printable(entry.name).c_str());
    }
    if (wantDisk) {
        if (pos + 4 > end)
            return message("%s: damaged: entry \"%s\" lacks the ZIP64 values its header refers to",
                           name, printable(entry.name).c_str());
        uint32_t disk = get32(&extra[pos]);
        diskStart = disk > 0xFFFE ? 0xFFFE : uint16_t(disk);
    }
    entry.uncompressedSize = uint32_t(values[0]);
    entry.compressedSize = uint32_t(values[1]);
    localOffset = uint32_t(values[2]);
    return "";
}

// Takes an entry from its central directory header: the fixed part h and the
// name, extra field and comment after it. shift is the number of bytes in
// front of the archive that its offsets do not count. Returns why the header
// cannot be taken, or "".
static std::string readCentralHeader(const char* name, const uint8_t* h, const uint8_t* variable,
                                     uint64_t shift, ZipEntry& entry) {
    size_t nameLength = get16(h + 28);
    size_t extraLength = get16(h + 30);
    size_t commentLength = get16(h + 32);
    entry.versionMadeBy = get16(h + 4);
    entry.versionNeeded = get16(h + 6);
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.modTime = get16(h + 12);
    entry.modDate = get16(h + 14);
    entry.crc32 = get32(h + 16);
    entry.compressedSize = get32(h + 20);
    entry.uncompressedSize = get32(h + 24);
    uint16_t diskStart = get16(h + 34);
    entry.internalAttributes = get16(h + 36);
    entry.externalAttributes = get32(h + 38);
    uint32_t localOffset = get32(h + 42);

    const uint8_t* p = variable;
    entry.name.assign(reinterpret_cast<const char*>(p), nameLength);
    p += nameLength;
    entry.centralExtra.assign(p, p + extraLength);
    p += extraLength;
    entry.comment.assign(p, p + commentLength);
    std::string why = readZip64Extra(entry, localOffset, diskStart, name);
    if (!why.empty())
        return why;

    // Some tools mark a folder only by its MS-DOS attribute; the stub knows
    // folders by the slash at the end of the name, so give it one. The
    // sizes are the real ones here, ZIP64 or not.
    bool folderAttribute = (entry.externalAttributes & DosFolderAttribute) != 0;
    if (folderAttribute && !entry.name.empty() && entry.name.back() != '/' &&
        entry.name.back() != '\\' && entry.compressedSize == 0 && entry.uncompressedSize == 0)
        entry.name += '/';
    if (diskStart != 0)
        return message("%s: archives spread over several disks are not supported", name);
    entry.localOffset = uint64_t(localOffset) + shift;
    return "";
}

namespace {

// Bytes of the input that a pass over the entries reads, [offset, end), in
// file order.
struct Stretch {
    uint64_t offset, end;
};

// Where a run of reads that starts with stretches[k] ends: it takes in the
// stretches after it that follow close behind (readJoins).
uint64_t runEnd(const std::vector<Stretch>& stretches, size_t k) {
    uint64_t start = stretches[k].offset, end = stretches[k].end;
    for (size_t j = k + 1; j < stretches.size(); j++) {
        if (!readJoins(start, end, stretches[j].offset, stretches[j].end))
            break;
        end = stretches[j].end;
    }
    return end;
}

// The bytes of stretches[k], read in runs.
const uint8_t* stretchBytes(const Source& file, const std::vector<Stretch>& stretches, size_t k) {
    const Stretch& s = stretches[k];
    size_t n = size_t(s.end - s.offset);
    return windowBytes(file, s.offset, n, inWindow(file, s.offset, n) ? 0 : runEnd(stretches, k));
}

// The entries [0, count) in the order of their local headers in the file.
std::vector<size_t> fileOrder(const std::vector<ZipEntry>& entries, size_t count) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return entries[a].localOffset < entries[b].localOffset;
    });
    return order;
}

}  // namespace

// Finds the local header and the data of the entries [0, count): the fixed
// parts of their local headers are read in file order, in runs. Of the
// entries whose local header is missing or whose data runs past the end,
// the first in the directory's order is refused (fail), as a reading in that
// order would find it first. Only the local header's extra field is kept
// (read later); its other fields are replaced by the central values when
// the archive is rebuilt.
static void findLocalHeaders(const Source& file, std::vector<ZipEntry>& entries, size_t count,
                             uint64_t shift) {
    const char* name = file.name.c_str();
    std::vector<size_t> order = fileOrder(entries, count);
    std::vector<Stretch> headers;
    for (size_t i : order) {
        uint64_t local = entries[i].localOffset;
        if (local + LocalHeaderSize <= file.size)
            headers.push_back({local, local + LocalHeaderSize});
    }
    size_t firstBad = count, next = 0;
    std::string why;
    auto refuse = [&](size_t i, const std::string& text) {
        if (i < firstBad) {
            firstBad = i;
            why = text;
        }
    };
    for (size_t i : order) {
        ZipEntry& entry = entries[i];
        uint64_t local = entry.localOffset;
        bool there = local + LocalHeaderSize <= file.size;
        const uint8_t* header = there ? stretchBytes(file, headers, next++) : nullptr;
        if (!there || get32(header) != LocalHeaderSignature) {
            refuse(i, message("%s: damaged: entry \"%s\" has no local header at offset %u", name,
                              printable(entry.name).c_str(), unsigned(local - shift)));
            continue;
        }
        size_t localName = get16(header + 26);
        entry.localExtraLength = get16(header + 28);
        entry.dataOffset = local + LocalHeaderSize + localName + entry.localExtraLength;
        if (entry.dataOffset + entry.compressedSize > file.size)
            refuse(i, message("%s: damaged: the data of entry \"%s\" runs past the end of the file",
                              name, printable(entry.name).c_str()));
    }
    if (firstBad < count)
        fail("%s", why.c_str());
}

// The extra fields of the local headers, in file order, in runs.
static void readLocalExtras(const Source& file, std::vector<ZipEntry>& entries) {
    std::vector<size_t> order = fileOrder(entries, entries.size());
    std::vector<Stretch> extras;
    std::vector<size_t> owners;
    for (size_t i : order) {
        const ZipEntry& entry = entries[i];
        if (entry.localExtraLength == 0)
            continue;
        extras.push_back({entry.dataOffset - entry.localExtraLength, entry.dataOffset});
        owners.push_back(i);
    }
    for (size_t k = 0; k < extras.size(); k++) {
        const uint8_t* extra = stretchBytes(file, extras, k);
        entries[owners[k]].localExtra.assign(extra, extra + (extras[k].end - extras[k].offset));
    }
}

// Every entry must have its local header and data to itself, ahead of the
// central directory. Central headers that share one local entry make a small
// file unpack to a huge one (65,535 entries on one 1 MiB entry); they are
// refused before anything is copied.
static void checkNoSharing(const std::vector<ZipEntry>& entries, uint64_t directoryStart,
                           const char* name) {
    std::vector<const ZipEntry*> order;
    for (const ZipEntry& entry : entries)
        order.push_back(&entry);
    std::sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
        return a->localOffset < b->localOffset;
    });
    for (size_t i = 0; i < order.size(); i++) {
        const ZipEntry& entry = *order[i];
        uint64_t dataEnd = entry.dataOffset + entry.compressedSize;
        if (i + 1 < order.size() && dataEnd > order[i + 1]->localOffset)
            fail("%s: entries \"%s\" and \"%s\" overlap in the archive (possible zip bomb)", name,
                 printable(entry.name).c_str(), printable(order[i + 1]->name).c_str());
        if (dataEnd > directoryStart)
            fail("%s: damaged: the data of entry \"%s\" overlaps the central directory", name,
                 printable(entry.name).c_str());
    }
}

ZipArchive readArchive(const Source& file) {
    const char* name = file.name.c_str();
    uint64_t tailStart = file.size > TailLength ? file.size - TailLength : 0;
    Bytes tail = readBytesAt(file, tailStart, size_t(file.size - tailStart));
    size_t endInTail = findEndRecord(tail);
    if (endInTail == NotFound)
        fail("%s: not a ZIP archive (no end of central directory record)", name);
    uint64_t end = tailStart + endInTail;

    const uint8_t* e = &tail[endInTail];
    uint16_t thisDisk = get16(e + 4);
    uint16_t directoryDisk = get16(e + 6);
    uint16_t entriesHere = get16(e + 8);
    uint16_t entryCount = get16(e + 10);
    uint32_t directorySize = get32(e + 12);
    uint32_t directoryOffset = get32(e + 16);
    uint16_t commentLength = get16(e + 20);

    // The central directory ends where the end record begins, or the ZIP64
    // end record when there is one: Info-ZIP writes them when it cannot seek
    // back (zip reading from a pipe) whether the values need them or not.
    uint64_t directoryEnd = end;
    uint64_t count = entryCount, countHere = entriesHere, size = directorySize,
             offset = directoryOffset;
    Bytes l = end >= Zip64LocatorSize ? readBytesAt(file, end - Zip64LocatorSize, Zip64LocatorSize)
                                      : Bytes();
    bool zip64Locator = !l.empty() && get32(&l[0]) == Zip64LocatorSignature;
    if (zip64Locator) {
        uint64_t recordOffset = get64(&l[8]);
        uint64_t before = end - Zip64LocatorSize;
        auto recordAt = [&](uint64_t at) {
            uint8_t signature[4];
            readAt(file, at, signature, 4);
            return get32(signature) == Zip64EndSignature;
        };
        uint64_t record = NotFound;
        if (before >= Zip64EndSize && recordAt(before - Zip64EndSize))
            record = before - Zip64EndSize;
        else if (recordOffset + Zip64EndSize <= before && recordAt(recordOffset))
            record = recordOffset;
        if (record == NotFound)
            fail("%s: damaged: the ZIP64 end record is missing", name);
        Bytes zr = readBytesAt(file, record, Zip64EndSize);
        const uint8_t* z = zr.data();
        if (get32(&l[4]) != 0 || get32(&l[16]) > 1 || get32(z + 16) != 0 || get32(z + 20) != 0)
            fail("%s: archives spread over several disks are not supported", name);
        countHere = get64(z + 24);
        count = get64(z + 32);
        size = get64(z + 40);
        offset = get64(z + 48);
        if (count > MaxEntryCount || size >= Zip64Marker32 || offset >= Zip64Marker32)
            fail("%s: ZIP64 archives are not supported beyond 65,535 entries or 4 GiB", name);
        directoryEnd = record;
    } else if (directorySize == Zip64Marker32 || directoryOffset == Zip64Marker32) {
        fail("%s: ZIP64 archives are not supported (no ZIP64 end record)", name);
    }
    // With a ZIP64 record, its disk numbers hold (0xFFFF here means "see there").
    if ((!zip64Locator && (thisDisk != 0 || directoryDisk != 0)) || countHere != count)
        fail("%s: archives spread over several disks are not supported", name);
    entryCount = uint16_t(count);

    // Bytes in front of the archive (a stub, padding) shift all offsets by
    // the same amount.
    if (size > directoryEnd || directoryEnd - size < offset)
        fail("%s: damaged: the central directory does not fit before the end record", name);
    uint64_t directoryStart = directoryEnd - size;
    uint64_t shift = directoryStart - offset;

    // The central directory, front to back in runs up to the end record.
    // An error in it is reported after those of the local headers of the
    // entries before it.
    ZipArchive archive;
    archive.entries.resize(entryCount);
    std::string directoryFault;
    size_t taken = 0;
    uint64_t pos = directoryStart;
    uint8_t h[CentralHeaderSize];
    for (; taken < entryCount; taken++) {
        if (pos + CentralHeaderSize <= end)
            memcpy(h, windowBytes(file, pos, CentralHeaderSize, end), CentralHeaderSize);
        if (pos + CentralHeaderSize > end || get32(h) != CentralHeaderSignature) {
            directoryFault = message("%s: damaged: central directory header %zu of %u is missing",
                                     name, taken + 1, entryCount);
            break;
        }
        size_t variable = size_t(get16(h + 28)) + get16(h + 30) + get16(h + 32);
        uint64_t next = pos + CentralHeaderSize + variable;
        if (next > directoryEnd) {
            directoryFault =
                message("%s: damaged: a central directory header runs past the directory", name);
            break;
        }
        const uint8_t* rest = windowBytes(file, pos + CentralHeaderSize, variable, end);
        directoryFault = readCentralHeader(name, h, rest, shift, archive.entries[taken]);
        if (!directoryFault.empty())
            break;
        pos = next;
    }
    if (directoryFault.empty() && pos + 4 <= directoryEnd &&
        get32(windowBytes(file, pos, 4, end)) == CentralHeaderSignature)
        directoryFault = message("%s: damaged: the central directory holds more entries than the "
                                 "end record's %u", name, entryCount);
    findLocalHeaders(file, archive.entries, taken, shift);
    if (!directoryFault.empty())
        fail("%s", directoryFault.c_str());
    checkNoSharing(archive.entries, directoryStart, name);

    // Only now, with every local header known to be an entry's own, are
    // their extra fields read.
    readLocalExtras(file, archive.entries);
    archive.comment.assign(e + EndRecordSize, e + EndRecordSize + commentLength);
    return archive;
}

// The UTF-8 name of a Unicode Path block (0x7075) in an extra field whose
// CRC-32 matches name, as the stub takes it, or "".
static std::string unicodePathName(const Bytes& extra, const std::string& name) {
    for (size_t pos = 0; pos + 4 <= extra.size();) {
        size_t size = get16(&extra[pos + 2]);
        if (pos + 4 + size > extra.size())
            break;
        const uint8_t* block = &extra[pos + 4];
        if (get16(&extra[pos]) == UnicodePathExtraId && size >= UnicodePathHeaderSize &&
            block[0] == UnicodePathVersion &&
            get32(block + 1) == crc32(reinterpret_cast<const uint8_t*>(name.data()), name.size()))
            return std::string(reinterpret_cast<const char*>(block + UnicodePathHeaderSize),
                               size - UnicodePathHeaderSize);
        pos += 4 + size;
    }
    return "";
}

static std::string nameRefusal(const std::string& name, bool utf8);

// Tools on Unix and macOS (Info-ZIP zip among them) write the file system's
// UTF-8 names without saying so. The stub reads only the local headers, so
// such a name gets a Unicode Path block there, which every reader takes to
// mean what its writer meant; names already marked stay as they are.
static Bytes withUnicodePath(const ZipEntry& e, const Bytes& extra) {
    unsigned host = e.versionMadeBy >> 8;
    bool ascii = true;
    for (char c : e.name)
        ascii = ascii && uint8_t(c) < 0x80;
    if ((host != MadeOnUnix && host != MadeOnOsX) || (e.flags & FlagUtf8Name) || ascii ||
        !isUtf8(e.name.data(), e.name.size()) || !unicodePathName(extra, e.name).empty() ||
        extra.size() + ExtraBlockHeaderSize + UnicodePathHeaderSize + e.name.size() > MaxExtraLength)
        return extra;
    Bytes block;
    append16(block, UnicodePathExtraId);
    append16(block, uint16_t(UnicodePathHeaderSize + e.name.size()));
    block.push_back(UnicodePathVersion);
    append32(block, crc32(reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size()));
    appendBytes(block, reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size());
    // After the whole blocks: readers (the stub too) stop at bytes that do
    // not form one, so a block behind them would never be seen.
    size_t whole = 0;
    while (whole + 4 <= extra.size() && whole + 4 + get16(&extra[whole + 2]) <= extra.size())
        whole += 4 + get16(&extra[whole + 2]);
    Bytes out(extra.begin(), extra.begin() + long(whole));
    appendBytes(out, block);
    appendBytes(out, extra.data() + whole, extra.size() - whole);
    return out;
}

// Why the stub could not extract this entry, or "".
static std::string refusal(const ZipEntry& entry) {
    // A symbolic link as Unix tools store it: the file type in the high half
    // of the external attributes, under a Unix "version made by" (3, or 19
    // for OS X) or with the 0x8000 marker 7-Zip uses. The stub would write
    // the link's target as a small file.
    unsigned host = entry.versionMadeBy >> 8;
    uint32_t mode = entry.externalAttributes >> 16;
    if ((host == MadeOnUnix || host == MadeOnOsX || (entry.externalAttributes & SevenZipUnixMode)) &&
        (mode & UnixFileType) == UnixSymbolicLink)
        return "a symbolic link, which the self-extractor cannot create";
    if (entry.method == MethodAes)
        return "AES encryption is not supported";
    if (entry.flags & FlagStrongEncryption)
        return "strong encryption is not supported";
    if (entry.method != MethodStored && entry.method != MethodDeflated && entry.method != MethodLzma)
        return "compression method " + std::to_string(entry.method) +
               " is not supported (only stored, deflated and LZMA)";
    if ((entry.flags & FlagEncrypted) && entry.compressedSize < EncryptionHeaderSize)
        return "encrypted, but shorter than its 12-byte encryption header";

    // The stub takes the name of a Unicode Path block in the local header.
    std::string unicodeName = unicodePathName(entry.localExtra, entry.name);
    // Names from Unix and macOS tools are UTF-8 to the stub: marked, or with
    // the Unicode Path block mksfx gives them.
    bool utf8 = isUtf8(entry.name.data(), entry.name.size()) &&
                ((entry.flags & FlagUtf8Name) || host == MadeOnUnix || host == MadeOnOsX);
    std::string why = nameRefusal(entry.name, utf8);
    if (why.empty() && !unicodeName.empty())
        why = nameRefusal(unicodeName, true);
    if (!why.empty())
        return why;

    // The stub skips a folder's data only when its uncompressed size is 0.
    const std::string& name = entry.name;
    char last = name[name.size() - 1];
    if ((last == '/' || last == '\\') && entry.uncompressedSize != 0 && entry.compressedSize != 0)
        return "a folder entry that carries data";
    return "";
}

static std::string nameRefusal(const std::string& name, bool utf8) {
    if (name.empty())
        return "the name is empty";
    if (name.size() > MaxNameLength)
        return "the name is longer than 200 bytes";
    // The stub's name ends at the first NUL byte; the rest (a folder's
    // slash among it) would be lost, and a folder would become a file.
    if (name.find('\0') != std::string::npos)
        return "the name holds a NUL byte";
    // The rules the stub checks every name by (extract/names.h).
    const char *start, *end;
    NameFault fault = entryNameFault(name.c_str(), utf8, &start, &end);
    std::string part(start, end);
    switch (fault) {
    case NameSafe:
        return "";
    case NameEmpty:
        return "the name is empty";
    case NameColon:
        return "the name holds a drive letter or a colon";
    case NameRooted:
        return "the name is an absolute or UNC path";
    case NameForbiddenCharacter:
        return "the name holds a character no Windows name can hold (< > \" | ? * or a control "
               "character)";
    case NameDotsAndBlanks:
        // Two dots and more climb out of the folder; one or none stay in it.
        if (std::count(part.begin(), part.end(), '.') >= 2)
            return "the name leads out of the destination folder (..)";
        return "the name has a part made only of dots and blanks (\"" + part + "\")";
    case NameDevice:
        return "the name holds a reserved device name (" + part + ")";
    }
    return "";
}

void checkEntry(const ZipEntry& entry, const std::string& path) {
    std::string why = refusal(entry);
    if (!why.empty())
        fail("%s: entry \"%s\": %s", path.c_str(), printable(entry.name).c_str(), why.c_str());
}

// An extra field without its ZIP64 blocks (id 1): all values now fit in the
// 32-bit fields. Bytes that do not form a whole block are kept as they are.
Bytes withoutZip64(const Bytes& extra) {
    Bytes out;
    size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        size_t blockSize = 4 + get16(&extra[pos + 2]);
        if (pos + blockSize > extra.size())
            break;
        if (get16(&extra[pos]) != Zip64ExtraId)
            appendBytes(out, &extra[pos], blockSize);
        pos += blockSize;
    }
    appendBytes(out, extra.data() + pos, extra.size() - pos);
    return out;
}

Piece descriptorPiece(const ZipEntry& e) {
    Piece descriptor = {Bytes(), 0, 0};
    append32(descriptor.bytes, DescriptorSignature);
    append32(descriptor.bytes, e.crc32);
    append32(descriptor.bytes, e.compressedSize);
    append32(descriptor.bytes, e.uncompressedSize);
    return descriptor;
}

void appendName(Bytes& out, const std::string& name) {
    appendBytes(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// From "version needed" to the extra field's length: the part of an entry's
// header that local and central headers share.
void appendSharedFields(Bytes& b, const ZipEntry& e, size_t extraLength) {
    append16(b, e.versionNeeded);
    append16(b, e.flags);
    append16(b, e.method);
    append16(b, e.modTime);
    append16(b, e.modDate);
    append32(b, e.crc32);
    append32(b, e.compressedSize);
    append32(b, e.uncompressedSize);
    append16(b, uint16_t(e.name.size()));
    append16(b, uint16_t(extraLength));
}

void appendCentralHeader(Bytes& b, const ZipEntry& e, uint32_t localOffset) {
    Bytes extra = withoutZip64(e.centralExtra);
    append32(b, CentralHeaderSignature);
    append16(b, e.versionMadeBy);
    appendSharedFields(b, e, extra.size());
    append16(b, uint16_t(e.comment.size()));
    append16(b, 0);   // disk number start
    append16(b, e.internalAttributes);
    append32(b, e.externalAttributes);
    append32(b, localOffset);
    appendName(b, e.name);
    appendBytes(b, extra);
    appendBytes(b, e.comment);
}

RebuiltArchive rebuildArchive(const ZipArchive& archive, uint32_t archiveOffset,
                              uint32_t leadingBytes, uint32_t alignment, const std::string& path) {
    RebuiltArchive out = {};
    std::vector<uint64_t> localOffsets;
    localOffsets.reserve(archive.entries.size());
    out.pieces.reserve(2 * archive.entries.size() + 1);
    uint64_t at = 0;   // position in the archive
    uint64_t directoryLength = 0;

    for (const ZipEntry& e : archive.entries) {
        localOffsets.push_back(archiveOffset + at);
        Bytes extra = withUnicodePath(e, withoutZip64(e.localExtra));
        Piece entry = {Bytes(), e.dataOffset, e.compressedSize};
        Bytes& b = entry.bytes;
        b.reserve(LocalHeaderSize + e.name.size() + extra.size());
        directoryLength += CentralHeaderSize + e.name.size() + e.centralExtra.size() + e.comment.size();
        append32(b, LocalHeaderSignature);
        appendSharedFields(b, e, extra.size());
        appendName(b, e.name);
        appendBytes(b, extra);
        at += b.size() + e.compressedSize;
        out.pieces.push_back(std::move(entry));
        if (e.flags & FlagDescriptor) {
            at += DescriptorSize;
            out.pieces.push_back(descriptorPiece(e));
        }
        out.totalSize += e.uncompressedSize;
        if (e.flags & FlagEncrypted)
            out.encrypted = true;
        // Far beyond what the checks below refuse: no offset may wrap first.
        if (at > MaxFinishedSize)
            break;
    }

    // The central directory and the end record: one piece made here.
    uint64_t directoryStart = at;
    Bytes b;
    b.reserve(directoryLength + EndRecordSize + archive.comment.size());
    for (size_t i = 0; i < localOffsets.size(); i++)
        appendCentralHeader(b, archive.entries[i], uint32_t(localOffsets[i]));
    uint64_t directorySize = b.size();
    // An empty archive keeps the offset 0 of a plain empty ZIP: readers take
    // an empty directory that starts at the end record as a damaged one.
    uint64_t directoryOffset = archive.entries.empty() ? 0 : archiveOffset + directoryStart;

    // The file must end at the end of the archive and the section holding
    // the strings and the archive must be a whole number of file-alignment
    // units, so the archive comment takes up the difference.
    uint64_t unpadded =
        leadingBytes + directoryStart + b.size() + EndRecordSize + archive.comment.size();
    uint64_t padding = alignUp(unpadded, alignment) - unpadded;
    uint64_t commentLength = archive.comment.size() + padding;
    if (commentLength > MaxCommentLength)
        fail("%s: the archive comment (%zu bytes) leaves no room for the %u bytes of padding "
             "to the file alignment",
             path.c_str(), archive.comment.size(), unsigned(padding));
    uint64_t finishedSize = archiveOffset + unpadded - leadingBytes + padding;
    if (localOffsets.size() < archive.entries.size() || finishedSize > MaxFinishedSize)
        fail("%s: too big: the finished file would be %s%llu bytes; offsets must stay below 2 GiB",
             path.c_str(), localOffsets.size() < archive.entries.size() ? "more than " : "",
             static_cast<unsigned long long>(finishedSize));

    size_t endInPiece = b.size();
    out.endRecordPosition = uint32_t(directoryStart + endInPiece);
    uint16_t count = uint16_t(archive.entries.size());
    append32(b, EndRecordSignature);
    append16(b, 0);   // number of this disk
    append16(b, 0);   // disk holding the central directory
    append16(b, count);
    append16(b, count);
    append32(b, uint32_t(directorySize));
    append32(b, uint32_t(directoryOffset));
    append16(b, uint16_t(commentLength));
    appendBytes(b, archive.comment);
    b.resize(b.size() + padding, 0);

    // unzip takes the last end record signature in the file for the end
    // record, whether its comment fits or not; one in the comment (or one
    // the padding completes) would show readers another archive than the
    // one the stub extracts.
    for (size_t pos = endInPiece + 4; pos + 4 <= b.size(); pos++)
        if (get32(&b[pos]) == EndRecordSignature)
            fail("%s: the archive comment holds an end record signature (PK 05 06); readers "
                 "would take it for the end of the archive",
                 path.c_str());
    out.length = directoryStart + b.size();
    out.pieces.push_back({std::move(b), 0, 0});
    return out;
}
