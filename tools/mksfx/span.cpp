// Spanned sets. The archive is written as one stream of bytes, the spanning
// signature first, then the entries and the central directory, and cut into
// volumes that each fit on one disk. The stub reads the stream front to back
// and continues on the next disk wherever a volume ends, with three limits
// that decide where a cut may fall:
//   - a record's signature and fixed part, the entry name and the extra
//     field are read (or skipped) at once, so a local header stays whole on
//     one volume, together with the 12-byte encryption header after it;
//   - the data descriptor is skipped by a seek after the data, so it stays on
//     the volume that holds the data's last byte;
//   - each central directory header and the end record stay whole, so that
//     the first central header's signature is seen where it begins.
// Anywhere else, inside the data of an entry included, a volume may end.
//
// Volume 1 of a set with .exe volumes is the finished self-extractor: stub,
// strings block (in its last section) and the first part of the stream. With
// .zip volumes disk 1 carries the self-extractor (stub and strings only) and
// the first .zip volume; a run reads that volume from its start. The other
// volumes hold stream bytes only. Offsets in the central directory count
// from the start of the volume file, disk numbers from 0.

#include "span.h"

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "codecs/zipcrypt.h"
#include "host.h"
#include "extract/config.h"

static const unsigned MostDisks = 999;

bool parseVolumeSize(const std::string& text, uint64_t& bytes) {
    size_t digits = strspn(text.c_str(), "0123456789");
    if (digits == 0 || digits > 10)
        return false;
    uint64_t value = strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    std::string unit = text.substr(digits);
    if (unit == "k" || unit == "K")
        value *= 1024;
    else if (unit == "m" || unit == "M")
        value *= 1024 * 1024;
    else if (!unit.empty())
        return false;
    if (value == 0 || value > MaxFinishedSize)
        return false;
    bytes = value;
    return true;
}

namespace {

// [start, end) of the stream within which no volume may end.
struct Unbroken {
    uint64_t start, end;
};

// A field of the central directory or end record that is known only once
// the cuts are: the disk number and offset at which something begins.
struct Pending {
    size_t diskField;        // where the u16 disk number goes
    size_t offsetField;      // where the u32 offset goes
    uint64_t target;         // stream position whose disk and offset they get
};

// The stream as pieces: the spanning signature, each entry's local header
// with its data still in the input, descriptors, and last the central
// directory with the end record, whose disk numbers and offsets are filled
// in once the cuts are known (the fields below count within that piece).
struct Stream {
    std::vector<Piece> pieces;
    uint64_t length = 0;
    std::vector<Unbroken> unbroken;
    std::vector<Pending> pending;
    uint64_t directoryStart = 0;
    uint64_t endRecord = 0;
    size_t entriesOnDiskField = 0;   // the end record's "entries on this disk"
    size_t thisDiskField = 0;        // the end record's "number of this disk"
    uint64_t totalSize = 0;
    bool encrypted = false;

    Bytes& directory() { return pieces.back().bytes; }
};

Stream buildStream(const ZipArchive& archive) {
    Stream s;
    uint64_t at = 0;   // stream position
    Piece signature = {Bytes(), 0, 0};
    append32(signature.bytes, SpanningSignature);
    s.pieces.push_back(signature);
    s.unbroken.push_back({0, 4});
    at = 4;

    std::vector<uint64_t> localStarts;
    for (const ZipEntry& e : archive.entries) {
        uint64_t start = at;
        localStarts.push_back(start);
        Bytes extra = withoutZip64(e.localExtra);
        Piece entry = {Bytes(), e.dataOffset, e.compressedSize};
        Bytes& b = entry.bytes;
        append32(b, LocalHeaderSignature);
        appendSharedFields(b, e, extra.size());
        appendName(b, e.name);
        appendBytes(b, extra);
        uint64_t headerEnd = at + b.size() + ((e.flags & FlagEncrypted) ? EncryptionHeaderSize : 0);
        at += b.size() + e.compressedSize;
        s.pieces.push_back(std::move(entry));
        uint64_t dataEnd = at;
        if (e.flags & FlagDescriptor) {
            at += DescriptorSize;
            s.pieces.push_back(descriptorPiece(e));
            if (dataEnd > headerEnd) {
                s.unbroken.push_back({start, headerEnd});
                s.unbroken.push_back({dataEnd - 1, at});
            } else {
                s.unbroken.push_back({start, at});
            }
        } else {
            s.unbroken.push_back({start, headerEnd});
        }
        s.totalSize += e.uncompressedSize;
        if (e.flags & FlagEncrypted)
            s.encrypted = true;
    }

    s.directoryStart = at;
    s.pieces.push_back({Bytes(), 0, 0});
    Bytes& b = s.directory();
    for (size_t i = 0; i < archive.entries.size(); i++) {
        const ZipEntry& e = archive.entries[i];
        uint64_t start = s.directoryStart + b.size();
        Bytes extra = withoutZip64(e.centralExtra);
        append32(b, CentralHeaderSignature);
        append16(b, e.versionMadeBy);
        appendSharedFields(b, e, extra.size());
        append16(b, uint16_t(e.comment.size()));
        size_t diskField = b.size();
        append16(b, 0);   // disk number start
        append16(b, e.internalAttributes);
        append32(b, e.externalAttributes);
        size_t offsetField = b.size();
        append32(b, 0);   // offset of the local header on its disk
        appendName(b, e.name);
        appendBytes(b, extra);
        appendBytes(b, e.comment);
        s.unbroken.push_back({start, s.directoryStart + b.size()});
        s.pending.push_back({diskField, offsetField, localStarts[i]});
    }
    uint64_t directorySize = b.size();

    s.endRecord = s.directoryStart + b.size();
    uint16_t count = uint16_t(archive.entries.size());
    append32(b, EndRecordSignature);
    s.thisDiskField = b.size();
    append16(b, 0);   // number of this disk
    size_t directoryDisk = b.size();
    append16(b, 0);   // disk holding the start of the central directory
    s.entriesOnDiskField = b.size();
    append16(b, count);
    append16(b, count);
    append32(b, uint32_t(directorySize));
    size_t directoryOffset = b.size();
    append32(b, 0);   // offset of the central directory on its disk
    append16(b, uint16_t(archive.comment.size()));
    appendBytes(b, archive.comment);
    s.length = s.directoryStart + b.size();
    s.unbroken.push_back({s.endRecord, s.length});
    s.pending.push_back({directoryDisk, directoryOffset, s.directoryStart});
    std::sort(s.unbroken.begin(), s.unbroken.end(),
              [](const Unbroken& a, const Unbroken& z) { return a.start < z.start; });
    return s;
}

// What lastCut finds when no volume can end between start and limit: a
// volume always ends after its first byte.
const uint64_t NoCut = 0;

// The last position at or below limit (and above start) where a volume may
// end; with alignment, (position + skew) must be a multiple of it. NoCut
// when there is none.
uint64_t lastCut(const Stream& s, uint64_t start, uint64_t limit, uint32_t alignment,
                 uint64_t skew) {
    uint64_t p = limit;
    for (;;) {
        if (alignment) {
            uint64_t aligned = (p + skew) / alignment * alignment;
            if (aligned < skew)
                return NoCut;
            p = aligned - skew;
        }
        if (p <= start)
            return NoCut;
        bool moved = false;
        for (const Unbroken& u : s.unbroken) {
            if (u.start < p && p < u.end) {
                p = u.start;
                moved = true;
                break;
            }
        }
        if (!moved)
            return p;
    }
}

// The length of the unbroken stretch around position: what a disk that ends
// there could not hold, for the message.
uint64_t stretchAt(const Stream& s, uint64_t position) {
    for (const Unbroken& u : s.unbroken)
        if (u.start < position && position < u.end)
            return u.end - u.start;
    return 0;
}

std::string withoutExe(const std::string& path) {
    size_t slash = path.find_last_of(HostSeparators);
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(c | 0x20);
    return extension == ".exe" ? path.substr(0, dot) : "";
}

// Writes a volume file: the held parts (stub, strings), the stream's bytes
// [from, to) and padding zeros.
void writeFile(const std::string& path, const std::vector<const Bytes*>& parts, const Stream& s,
               const Source& input, uint64_t from, uint64_t to, uint64_t padding) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    for (const Bytes* part : parts)
        ok = ok && (part->empty() || fwrite(part->data(), 1, part->size(), f) == part->size());
    ok = ok && writePieces(f, input, s.pieces, from, to) && writeZeros(f, padding);
    int error = errno;
    if (f && fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        fail("cannot write %s: %s", path.c_str(), strerror(error));
}

// ---- the folder being written -----------------------------------------------

// Until the set is complete it is written into a temporary folder beside
// the output. An error (at exit), an interrupt or the file-size limit
// removes that folder with what was written into it: the disks begun, each
// with the three files a disk can hold. The paths are put together here
// without allocating, as a signal handler must.
char WorkFolder[4096];
char DiskFiles[3][256];   // NAME.exe, NAME.zip, .windows-label
volatile sig_atomic_t WorkMade = 0;
volatile sig_atomic_t DisksBegun = 0;
char StoppedTail[sizeof WorkFolder + 64];

// Appends text to the path at its end, within the buffer's end.
char* appendPath(char* at, const char* end, const char* text) {
    while (*text && at + 1 < end)
        *at++ = *text++;
    *at = 0;
    return at;
}

void removeWork() {
    if (!WorkMade)
        return;
    char path[sizeof WorkFolder + sizeof DiskFiles[0] + 16];
    const char* end = path + sizeof path;
    for (sig_atomic_t d = DisksBegun; d >= 1; d--) {
        char number[16], *digit = number + sizeof number;
        *--digit = 0;
        for (unsigned n = unsigned(d); n > 0; n /= 10)
            *--digit = char('0' + n % 10);
        char* disk = appendPath(appendPath(appendPath(path, end, WorkFolder), end, "/"), end, digit);
        for (const char* file : DiskFiles) {
            appendPath(appendPath(disk, end, "/"), end, file);
            hostRemove(path);
        }
        *disk = 0;
        hostRemoveFolder(path);
    }
    hostRemoveFolder(WorkFolder);
    WorkMade = 0;
}

// Creates the temporary folder for the set that goes to folder; its path.
std::string beginWork(const std::string& folder, const std::string& exeName,
                      const std::string& zipName) {
    const char* files[3] = {exeName.c_str(), zipName.c_str(), ".windows-label"};
    if (folder.size() + 8 > sizeof WorkFolder || exeName.size() >= sizeof DiskFiles[0])
        fail("%s: the output path is too long", folder.c_str());
    for (int i = 0; i < 3; i++)
        snprintf(DiskFiles[i], sizeof DiskFiles[i], "%s", files[i]);
    snprintf(WorkFolder, sizeof WorkFolder, "%s.XXXXXX", folder.c_str());
    snprintf(StoppedTail, sizeof StoppedTail, "; %s was not written\n", printable(folder).c_str());
    atexit(removeWork);
    hostHoldStops(true);
    hostTakeStops(removeWork, StoppedTail);
    bool made = hostCreateTempFolder(WorkFolder);
    int error = errno;
    WorkMade = made;
    hostHoldStops(false);
    if (!made)
        fail("cannot create a folder beside %s: %s", folder.c_str(), strerror(error));
    return WorkFolder;
}

// Puts the complete set in place.
void finishWork(const std::string& folder) {
    hostHoldStops(true);
    if (rename(WorkFolder, folder.c_str()) != 0) {
        int error = errno;
        hostHoldStops(false);
        fail("cannot create %s: %s", folder.c_str(), strerror(error));
    }
    WorkMade = 0;
    hostHoldStops(false);
}

}  // namespace

void writeSpannedSet(SpanRequest& r, const Source& input, const ZipArchive& archive) {
    std::string base = withoutExe(r.output);
    if (base.empty())
        fail("--span: the output must be named NAME.exe, not %s: every disk carries NAME.exe "
             "or NAME.zip", r.output.c_str());
    std::string folder = base + ".disks";
    if (hostPathKind(folder, nullptr))
        fail("%s already exists; remove it first", folder.c_str());
    size_t slash = r.output.find_last_of(HostSeparators);
    std::string exeName = slash == std::string::npos ? r.output : r.output.substr(slash + 1);
    std::string zipName = exeName.substr(0, exeName.size() - 4) + ".zip";
    std::string volumeName = r.exeVolumes ? exeName : zipName;

    Stream s = buildStream(archive);
    if (s.totalSize > 0xFFFFFFFF)
        fail("%s: the entries add up to %llu bytes; the total must fit in 32 bits",
             r.archivePath.c_str(), static_cast<unsigned long long>(s.totalSize));

    // The self-extractor: stub, then its last section, which begins with
    // the checksum table (one entry per volume, when there is one) and goes
    // on with the strings block (and, with .exe volumes, the first volume).
    // The table's length depends on the number of disks, which depends on
    // what disk 1 has room for: the cuts are made again until they agree.
    const uint64_t size = r.volumeSize;
    const uint32_t alignment = r.image.fileAlignment;
    const bool archiveCrc = (r.flags & SFX_ARCHIVE_CHECKSUM) != 0;
    const uint32_t sectionStart = newSectionStart(r.image);
    const uint64_t total = s.length;
    std::vector<uint64_t> ends;
    size_t lastPadding = 0;
    size_t volumes = 1;
    uint32_t stringsOffset = 0, archiveOffset = 0;
    size_t headLength = 0;
    for (;;) {
        size_t tableLength = archiveCrc ? volumes * ArchiveChecksumSize : 0;
        headLength = tableLength + r.strings.size();
        stringsOffset = sectionStart + uint32_t(tableLength);
        archiveOffset = stringsOffset + uint32_t(r.strings.size());
        uint64_t prefix = r.exeVolumes ? archiveOffset : sectionStart + alignUp(headLength, alignment);
        if (prefix >= size)
            fail("--span %llu: a disk must hold more than the %llu bytes of the stub and its "
                 "strings%s", static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(prefix), r.exeVolumes ? "" : " (disk 1 holds them beside the first volume)");

        // The cuts. Volume 1 of .exe volumes ends where its section ends, on
        // the file alignment, unless the whole stream fits (its end is padded).
        ends.clear();
        lastPadding = 0;
        uint64_t start = 0;
        while (start < total) {
            if (ends.size() == MostDisks)
                fail("--span %llu: the set would need more than %u disks",
                     static_cast<unsigned long long>(size), MostDisks);
            bool first = ends.empty();
            uint64_t room = first ? size - prefix : size;
            uint64_t end;
            if (first && r.exeVolumes) {
                uint64_t padded = alignUp(headLength + total, alignment) - headLength;
                end = padded <= room ? total : lastCut(s, start, room, alignment, headLength);
                if (end == total)
                    lastPadding = size_t(padded - total);
            } else {
                end = total - start <= room ? total : lastCut(s, start, start + room, 0, 0);
            }
            if (end == NoCut)
                fail("--span %llu: disk %zu cannot hold the %llu bytes of headers at position %llu of "
                     "the archive, which must stay on one disk", static_cast<unsigned long long>(size),
                     ends.size() + 1, static_cast<unsigned long long>(stretchAt(s, start + room)),
                     static_cast<unsigned long long>(start + room));
            ends.push_back(end);
            start = end;
        }
        // A longer table leaves disk 1 less room, so the count only grows.
        if (!archiveCrc || ends.size() <= volumes)
            break;
        volumes = ends.size();
    }

    // Disk numbers and offsets into the directory and the end record.
    auto diskOf = [&](uint64_t position) {
        size_t d = 0;
        while (d + 1 < ends.size() && position >= ends[d])
            d++;
        return d;
    };
    auto volumeStart = [&](size_t d) { return d == 0 ? 0 : ends[d - 1]; };
    auto fileBase = [&](size_t d) { return d == 0 && r.exeVolumes ? archiveOffset : 0u; };
    for (const Pending& p : s.pending) {
        size_t d = diskOf(p.target);
        put16(&s.directory()[p.diskField], uint16_t(d));
        put32(&s.directory()[p.offsetField], uint32_t(p.target - volumeStart(d) + fileBase(d)));
    }
    size_t endDisk = diskOf(s.endRecord);
    put16(&s.directory()[s.thisDiskField], uint16_t(endDisk));
    // The end record counts the central headers that begin on its disk.
    uint16_t onEndDisk = 0;
    for (uint64_t at = s.directoryStart; at < s.endRecord;) {
        const uint8_t* h = &s.directory()[at - s.directoryStart];
        if (diskOf(at) == endDisk)
            onEndDisk++;
        at += CentralHeaderSize + get16(h + 28) + get16(h + 30) + get16(h + 32);
    }
    put16(&s.directory()[s.entriesOnDiskField], onEndDisk);

    // The record and the stub checksum. The section holds the strings block
    // (and the stream's first bytes up to the alignment); with .exe volumes
    // the rest of volume 1 follows it as data the loader does not map,
    // unless the whole volume goes into the section.
    // Each volume's checksum covers its bytes of the stream, and the zeros
    // that end volume 1 of .exe volumes when the whole stream fits there.
    std::vector<ArchiveChecksumEntry> table(archiveCrc ? volumes : 0, ArchiveChecksumEntry{0, 0});
    for (size_t d = 0; d < table.size() && d < ends.size(); d++) {
        uint64_t from = volumeStart(d), to = ends[d];
        uint32_t crc = crcOfPieces(input, s.pieces, from, to, 0);
        size_t padding = d == 0 && r.exeVolumes ? lastPadding : 0;
        static const uint8_t zeros[4096] = {};
        for (size_t left = padding; left > 0;) {
            size_t n = left < sizeof zeros ? left : sizeof zeros;
            crc = crc32(zeros, n, crc);
            left -= n;
        }
        table[d] = {uint32_t(to - from + padding), crc};
    }
    Bytes head = sectionHead(table, r.strings, headLength);

    uint32_t headSection = uint32_t(alignUp(head.size(), alignment));
    uint32_t sectionLength = r.exeVolumes && r.archiveInSection
                                 ? uint32_t(head.size() + ends[0] + lastPadding)
                                 : headSection;
    addSection(r.stub, r.image, sectionLength);
    uint32_t flags = r.flags | SFX_SPANNED | (r.exeVolumes ? uint32_t(SFX_EXE_VOLUMES) : 0) |
                     (s.encrypted ? uint32_t(SFX_ENCRYPTED) : 0);
    uint32_t endRecordOffset = uint32_t(s.endRecord - volumeStart(endDisk) + fileBase(endDisk));
    RecordFields fields = {archiveOffset, stringsOffset, endRecordOffset, uint32_t(s.totalSize), flags,
                           archiveCrc ? sectionStart : 0, uint16_t(table.size())};
    fillConfigRecord(r.stub, r.image, r.record, fields, head, r.stubCrc);

    // Everything is known: write the folders beside the output, under a
    // temporary name that becomes the real one when all is written.
    std::string work = beginWork(folder, exeName, zipName);
    for (size_t d = 0; d < ends.size(); d++) {
        std::string disk = work + "/" + std::to_string(d + 1);
        DisksBegun = sig_atomic_t(d + 1);
        if (!hostCreateFolder(disk))
            fail("cannot create %s: %s", disk.c_str(), strerror(errno));
        uint64_t from = volumeStart(d), to = ends[d];
        if (d == 0) {
            if (r.exeVolumes) {
                writeFile(disk + "/" + exeName, {&r.stub, &head}, s, input, from, to, lastPadding);
            } else {
                uint64_t padding = headSection - head.size();
                writeFile(disk + "/" + exeName, {&r.stub, &head}, s, input, 0, 0, padding);
                writeFile(disk + "/" + zipName, {}, s, input, from, to, 0);
            }
        } else {
            writeFile(disk + "/" + volumeName, {}, s, input, from, to, 0);
        }
        char label[32];
        snprintf(label, sizeof label, "PKBACK# %03zu", d + 1);
        Bytes labelText(label, label + strlen(label));
        labelText.push_back('\n');
        writeFile(disk + "/.windows-label", {&labelText}, s, input, 0, 0, 0);
    }
    finishWork(folder);

    printf("%zu disk%s in %s/ (label each disk as shown):\n", ends.size(),
           ends.size() == 1 ? "" : "s", folder.c_str());
    for (size_t d = 0; d < ends.size(); d++)
        printf("  %s/%zu  PKBACK# %03zu\n", folder.c_str(), d + 1, d + 1);
}
