// libFuzzer target: mksfx's reading and rebuilding of an archive, checked by
// the round trip. For every archive mksfx accepts it stops (abort) when
//   - the rebuilt archive, read back by mksfx, is refused, or lists other
//     entries, fields or data than the archive it was made from, or does not
//     rebuild to the same bytes a second time;
//   - the section holding it is not a whole number of alignment units, or
//     the end record is not where the configuration record will say;
//   - the stub's walk of the finished file (the extraction engine through
//     the Linux platform layer) succeeds having created another number of
//     files than mksfx listed, creates anything outside the destination, or,
//     for an archive of plain names whose data zlib decodes to the right
//     CRC-32, fails or leaves another tree than those entries.
//
// Input: one control byte, then the archive (the seeds of fuzz_run fit).
//   bit 1      password "pw" typed in
//   bits 2-3   file alignment 512, 1024, 4096, 512
//   bits 4-6   strings block length before the archive, in units of 61 bytes
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "roundtrip_walk.h"
#include "source.h"
#include "extract/config.h"
#include "zip.h"

namespace fs = std::filesystem;

namespace {

const size_t StubSize = 512;   // stands for the stub image in front

struct Refused {
    std::string message;
};
[[noreturn]] void refuse(const char* message) { throw Refused{message}; }

[[noreturn]] void finding(const char* what, const std::string& detail = "") {
    fprintf(stderr, "fuzz_roundtrip: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

bool isFolderName(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Bytes dataOf(const Bytes& file, const ZipEntry& e) {
    return Bytes(file.begin() + long(e.dataOffset), file.begin() + long(e.dataOffset + e.compressedSize));
}

void sameEntry(const ZipEntry& a, const Bytes& aFile, const ZipEntry& b, const Bytes& bFile) {
    std::string n = printable(a.name);
    if (a.name != b.name)
        finding("name changed", n + " -> " + printable(b.name));
    if (a.versionMadeBy != b.versionMadeBy || a.versionNeeded != b.versionNeeded ||
        a.flags != b.flags || a.method != b.method || a.modTime != b.modTime ||
        a.modDate != b.modDate || a.internalAttributes != b.internalAttributes ||
        a.externalAttributes != b.externalAttributes)
        finding("header fields changed", n);
    if (a.crc32 != b.crc32 || a.compressedSize != b.compressedSize ||
        a.uncompressedSize != b.uncompressedSize)
        finding("CRC or sizes changed", n);
    if (a.comment != b.comment || withoutZip64(a.centralExtra) != b.centralExtra)
        finding("central extra field or comment changed", n);
    // The local extra field as it was, or with one Unicode Path block
    // (0x7075) put in.
    Bytes local = withoutZip64(a.localExtra);
    const Bytes& got = b.localExtra;
    size_t at = std::mismatch(local.begin(), local.end(), got.begin(), got.end()).first - local.begin();
    size_t added = got.size() - local.size();
    // The block goes in at or before the first difference (a block's first
    // bytes may match the bytes it was put in front of).
    bool same = got.size() == local.size() && at == local.size();
    for (size_t p = 0; !same && got.size() > local.size() && added >= 9 && p <= at; p++)
        same = get16(&got[p]) == 0x7075 && get16(&got[p + 2]) == added - 4 &&
               std::equal(local.begin() + long(p), local.end(), got.begin() + long(p + added));
    if (!same)
        finding("local extra field changed", n);
    if (dataOf(aFile, a) != dataOf(bFile, b))
        finding("data changed", n);
}

// The entry's data as zlib decodes it, when it decodes to exactly its size
// and CRC-32; false otherwise.
bool decodeIndependently(const Bytes& file, const ZipEntry& e, std::string& out) {
    const uint8_t* data = &file[e.dataOffset];
    if (e.method == 0) {
        if (e.compressedSize != e.uncompressedSize)
            return false;
        out.assign(reinterpret_cast<const char*>(data), e.compressedSize);
    } else if (e.method == 8) {
        if (e.uncompressedSize > uint64_t(e.compressedSize) * 1032 + 64)
            return false;
        out.assign(size_t(e.uncompressedSize) + 1, '\0');
        z_stream z = {};
        if (inflateInit2(&z, -15) != Z_OK)
            abort();
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = e.compressedSize;
        z.next_out = reinterpret_cast<uint8_t*>(&out[0]);
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_FINISH);
        size_t produced = z.total_out;
        inflateEnd(&z);
        if (rc != Z_STREAM_END || produced != e.uncompressedSize)
            return false;
        out.resize(produced);
    } else {
        return false;
    }
    return crc32(reinterpret_cast<const uint8_t*>(out.data()), out.size()) == e.crc32;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower(uint8_t(c)));
    return s;
}

// Names whose path the stub and Linux agree on: components of letters,
// digits, '_', '-' and inner dots, joined by '/'.
bool plainName(const std::string& name) {
    std::string path = isFolderName(name) ? name.substr(0, name.size() - 1) : name;
    if (path.empty())
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part.front() == '.' || part.back() == '.')
            return false;
        for (char c : part)
            if (!isalnum(uint8_t(c)) && c != '_' && c != '-' && c != '.')
                return false;
        start = end + 1;
    }
    return true;
}

// For an archive of plain, distinct names and sound data: what the
// destination must hold after the run (files with content, folders).
bool expectedTree(const Bytes& file, const ZipArchive& archive,
                  std::map<std::string, std::string>& files, std::set<std::string>& folders) {
    for (const ZipEntry& e : archive.entries) {
        if (!plainName(e.name) || (e.flags & FlagEncrypted))
            return false;
        std::string path = isFolderName(e.name) ? e.name.substr(0, e.name.size() - 1) : e.name;
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
        if (isFolderName(e.name)) {
            folders.insert(path);
            continue;
        }
        std::string content;
        if (!decodeIndependently(file, e, content) || files.count(path))
            return false;
        files[path] = content;
    }
    // Case-blind distinct, as on Windows: no file twice, none also a folder.
    std::set<std::string> seen;
    for (const auto& f : files)
        if (!seen.insert(lower(f.first)).second)
            return false;
    for (const std::string& f : folders)
        if (seen.count(lower(f)))
            return false;
    return true;
}

void sameTree(const std::string& root, const std::map<std::string, std::string>& files,
              const std::set<std::string>& folders) {
    size_t filesSeen = 0, foldersSeen = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
        std::string rel = it->path().string().substr(root.size() + 1);
        if (it->is_directory()) {
            if (!folders.count(rel))
                finding("the stub made a folder the archive does not list", rel);
            foldersSeen++;
        } else {
            auto want = files.find(rel);
            if (want == files.end())
                finding("the stub made a file the archive does not list", rel);
            std::ifstream in(it->path(), std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (got != want->second)
                finding("the stub extracted other data", rel);
            filesSeen++;
        }
    }
    if (filesSeen != files.size() || foldersSeen != folders.size())
        finding("the stub left out entries",
                std::to_string(filesSeen) + " of " + std::to_string(files.size()) + " files, " +
                    std::to_string(foldersSeen) + " of " + std::to_string(folders.size()) + " folders");
}

// mksfx reads its archive through stdio: bytes in memory as a read-only
// stream, closed however the reading ends.
struct MemorySource {
    Source source;
    explicit MemorySource(const Bytes& bytes, const char* name)
        : source{fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb"), bytes.size(), name} {
        if (!source.file)
            abort();
    }
    ~MemorySource() { fclose(source.file); }
};

// The rebuilt archive's bytes, as mksfx writes them from its pieces.
Bytes archiveBytes(const Source& input, const RebuiltArchive& rebuilt) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out)
        abort();
    bool written = writePieces(out, input, rebuilt.pieces, 0, rebuilt.length);
    fclose(out);
    Bytes bytes(buffer, buffer + length);
    free(buffer);
    if (!written || bytes.size() != rebuilt.length)
        finding("the pieces do not make the archive's length");
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FailHook = refuse;
    walkSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;   // no archive bytes: nothing for a stream in memory
    unsigned control = data[0];
    static const uint32_t Alignments[4] = {512, 1024, 4096, 512};
    uint32_t alignment = Alignments[(control >> 2) & 3];
    uint32_t leading = ((control >> 4) & 7) * 61;
    uint32_t archiveOffset = uint32_t(StubSize) + leading;
    Bytes input(data + 1, data + size);

    // mksfx's side: what it reads, and the archive it writes.
    MemorySource inputFile(input, "input");
    ZipArchive archive;
    RebuiltArchive rebuilt;
    try {
        archive = readArchive(inputFile.source);
        for (const ZipEntry& e : archive.entries)
            checkEntry(e, "input");
        rebuilt = rebuildArchive(archive, archiveOffset, leading, alignment, "input");
    } catch (const Refused&) {
        return 0;
    }
    if (rebuilt.totalSize > 0xFFFFFFFF)
        return 0;
    Bytes rebuiltBytes = archiveBytes(inputFile.source, rebuilt);
    Bytes finished(StubSize, 'S');
    finished.resize(archiveOffset, 'T');
    appendBytes(finished, rebuiltBytes);
    if ((leading + rebuiltBytes.size()) % alignment != 0)
        finding("the section is not a whole number of alignment units");
    if (get32(&finished[archiveOffset + rebuilt.endRecordPosition]) != EndRecordSignature)
        finding("no end record where the record points");

    // Read back: the same entries, the same data, and the same bytes when
    // rebuilt once more.
    MemorySource finishedFile(finished, "finished");
    ZipArchive back;
    RebuiltArchive again;
    try {
        back = readArchive(finishedFile.source);
        for (const ZipEntry& e : back.entries)
            checkEntry(e, "finished");
        again = rebuildArchive(back, archiveOffset, leading, alignment, "finished");
    } catch (const Refused& r) {
        finding("mksfx refuses its own archive", r.message);
    }
    Bytes againBytes = archiveBytes(finishedFile.source, again);
    if (back.entries.size() != archive.entries.size())
        finding("entry count changed");
    for (size_t i = 0; i < archive.entries.size(); i++)
        sameEntry(archive.entries[i], input, back.entries[i], finished);
    const Bytes& comment = archive.comment;
    if (back.comment.size() < comment.size() ||
        !std::equal(comment.begin(), comment.end(), back.comment.begin()) ||
        std::count(back.comment.begin() + long(comment.size()), back.comment.end(), 0) !=
            long(back.comment.size() - comment.size()))
        finding("archive comment changed");
    if (againBytes != rebuiltBytes || again.endRecordPosition != rebuilt.endRecordPosition) {
        size_t at = 0;
        while (at < againBytes.size() && at < rebuiltBytes.size() && againBytes[at] == rebuiltBytes[at])
            at++;
        finding("a second rebuild gives other bytes", "from archive byte " + std::to_string(at) + " of " +
                std::to_string(rebuiltBytes.size()) + ", now " + std::to_string(againBytes.size()));
    }

    // The stub's walk.
    size_t fileEntries = 0;
    for (const ZipEntry& e : archive.entries)
        fileEntries += isFolderName(e.name) ? 0 : 1;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool plain = expectedTree(input, archive, files, folders);
    uint32_t flags = rebuilt.encrypted ? uint32_t(SFX_ENCRYPTED) : 0;
    StubWalk walk = walkFinished(finished, archiveOffset, uint32_t(rebuilt.totalSize), flags,
                                 (control & 2) ? "pw" : nullptr);
    if (walk.result == 0 && walk.filesWritten != fileEntries) {
        for (const ZipEntry& e : archive.entries)
            fprintf(stderr, "  listed: \"%s\" (%zu bytes)\n", printable(e.name).c_str(), e.name.size());
        finding("the stub wrote another number of files than mksfx lists",
                std::to_string(walk.filesWritten) + " written, " + std::to_string(fileEntries) + " listed");
    }
    if (plain) {
        if (walk.result != 0)
            finding("the stub failed on a sound archive", std::to_string(walk.result));
        sameTree(walk.destination, files, folders);
    }
    return 0;
}
