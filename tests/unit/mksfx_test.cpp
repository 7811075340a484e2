// mksfx, the builder of finished self-extracting files, run as a program:
// archives from real tools and hand-made ones go in, and the finished file
// is checked from the outside: unzip -t, the section table, the
// configuration record and strings block, the stub checksum recomputed with
// zlib, and a front-to-back walk of the archive as the stub does it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/mini_pe.h"
#include "fixtures/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using minipe::Bytes;
using minipe::get16;
using minipe::get32;

const uint32_t SFX_OVERWRITE = 0x2, SFX_CUSTOM_CAPTION = 0x10, SFX_ENCRYPTED = 0x100,
               SFX_AUTO = 0x200, SFX_CRC_AFTER_HEADERS = 0x800,
               SFX_TITLE_FROM_CAPTION = 0x40000, SFX_INTRO_ASK = 0x80000,
               SFX_INTRO_OKCANCEL = 0x100000, SFX_RUN_PROGRAM = 0x01000000,
               SFX_TEMP_FOLDER = 0x02000000, SFX_SILENT = 0x04000000,
               SFX_ARCHIVE_CHECKSUM = 0x08000000, SFX_OWN_BRAND = 0x10000000;

// ---- processes and files -------------------------------------------------------

struct Outcome {
    int status = -1;   // exit code, or -1 when the process did not exit normally
    int signal = 0;    // the signal that ended it, or 0
    std::string out;
    std::string err;
};

std::string slurp(FILE* f) {
    std::string text;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// Runs a program (searched in PATH) in folder cwd; fileSizeLimit, when not
// negative, caps the size of every file it writes (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that write fails with EFBIG instead.
Outcome run(const std::vector<std::string>& args, const std::string& cwd = "",
        long long fileSizeLimit = -1) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (fileSizeLimit >= 0) {
            struct rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

Outcome shell(const std::string& command, const std::string& cwd) {
    return run({"sh", "-c", command}, cwd);
}

bool haveProgram(const char* name) {
    return shell(std::string("command -v ") + name + " >/dev/null", "").status == 0;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void writeText(const std::string& path, const std::string& text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

std::set<std::string> listFolder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

uint32_t zcrc(const uint8_t* p, size_t n) {
    return uint32_t(crc32(0, p, uInt(n)));
}

// ---- the archive as readers see it ------------------------------------------------

struct CentralEntry {
    std::string name;
    uint16_t flags, method;
    uint32_t crc, compressedSize, uncompressedSize, localOffset;
    uint32_t externalAttributes = 0;
};

struct Directory {
    bool found = false;
    size_t endRecord = 0;
    uint16_t count = 0;
    uint32_t size = 0, offset = 0;
    std::string comment;
    std::vector<CentralEntry> entries;
};

// The last end record whose comment fits, and the central directory that
// ends where it begins.
Directory readDirectory(const Bytes& f) {
    Directory d;
    if (f.size() < 22)
        return d;
    size_t lowest = f.size() - 22 > 0xFFFF ? f.size() - 22 - 0xFFFF : 0;
    for (size_t pos = f.size() - 22 + 1; pos-- > lowest;) {
        if (get32(f, pos) == 0x06054B50 && pos + 22 + get16(f, pos + 20) <= f.size()) {
            d.found = true;
            d.endRecord = pos;
            break;
        }
    }
    if (!d.found)
        return d;
    d.count = get16(f, d.endRecord + 10);
    d.size = get32(f, d.endRecord + 12);
    d.offset = get32(f, d.endRecord + 16);
    d.comment.assign(f.begin() + long(d.endRecord) + 22,
                     f.begin() + long(d.endRecord) + 22 + get16(f, d.endRecord + 20));
    // A ZIP64 end record right before its locator holds the values instead.
    size_t directoryEnd = d.endRecord;
    if (d.endRecord >= 76 && get32(f, d.endRecord - 20) == 0x07064B50 &&
        get32(f, d.endRecord - 76) == 0x06064B50) {
        directoryEnd = d.endRecord - 76;
        d.count = get16(f, directoryEnd + 32);
        d.size = get32(f, directoryEnd + 40);
        d.offset = get32(f, directoryEnd + 48);
    }
    size_t pos = directoryEnd - d.size;
    for (uint16_t i = 0; i < d.count && get32(f, pos) == 0x02014B50; i++) {
        CentralEntry e;
        e.flags = get16(f, pos + 8);
        e.method = get16(f, pos + 10);
        e.crc = get32(f, pos + 16);
        e.compressedSize = get32(f, pos + 20);
        e.uncompressedSize = get32(f, pos + 24);
        e.localOffset = get32(f, pos + 42);
        e.externalAttributes = get32(f, pos + 38);
        uint16_t n = get16(f, pos + 28);
        e.name.assign(f.begin() + long(pos) + 46, f.begin() + long(pos) + 46 + n);
        // Sizes of 0xFFFFFFFF are in the ZIP64 extra block, uncompressed first.
        size_t extra = pos + 46 + n, extraEnd = extra + get16(f, pos + 30);
        while (extra + 4 <= extraEnd && get16(f, extra) != 1)
            extra += 4 + get16(f, extra + 2);
        size_t value = extra + 4;
        for (uint32_t* field : {&e.uncompressedSize, &e.compressedSize})
            if (*field == 0xFFFFFFFF && extra + 4 <= extraEnd && value + 8 <= extraEnd) {
                *field = get32(f, value);
                value += 8;
            }
        d.entries.push_back(e);
        pos += 46 + n + get16(f, pos + 30) + get16(f, pos + 32);
    }
    return d;
}

// Walks the archive from archiveOffset the way the stub does: local headers
// front to back, trusting their sizes, 16 bytes skipped after an entry with
// flag bit 3, then the central directory and the end record. Every local
// header must agree with its central header. Returns "" or what went wrong.
std::string walkLikeStub(const Bytes& f, uint32_t archiveOffset, uint32_t endRecordOffset,
                         std::vector<std::string>* names = nullptr) {
    std::vector<CentralEntry> locals;
    size_t pos = archiveOffset;
    size_t centrals = 0;
    size_t firstCentral = 0;
    std::ostringstream why;
    while (true) {
        if (pos + 4 > f.size()) {
            why << "ran off the end of the file at " << pos;
            return why.str();
        }
        uint32_t signature = get32(f, pos);
        if (signature == 0x04034B50) {
            CentralEntry e;
            e.localOffset = uint32_t(pos);
            e.flags = get16(f, pos + 6);
            e.method = get16(f, pos + 8);
            e.crc = get32(f, pos + 14);
            e.compressedSize = get32(f, pos + 18);
            e.uncompressedSize = get32(f, pos + 22);
            uint16_t n = get16(f, pos + 26);
            if (n > 200)
                return "a local name longer than 200 bytes";
            e.name.assign(f.begin() + long(pos) + 30, f.begin() + long(pos) + 30 + n);
            pos += 30 + n + get16(f, pos + 28) + e.compressedSize;
            if (e.flags & 8) {
                if (pos + 16 > f.size() || get32(f, pos) != 0x08074B50 ||
                    get32(f, pos + 4) != e.crc || get32(f, pos + 8) != e.compressedSize ||
                    get32(f, pos + 12) != e.uncompressedSize)
                    return "entry " + e.name + ": no matching 16-byte descriptor";
                pos += 16;
            }
            locals.push_back(e);
            if (names)
                names->push_back(e.name);
        } else if (signature == 0x02014B50) {
            if (centrals == 0)
                firstCentral = pos;
            if (centrals >= locals.size())
                return "more central headers than local ones";
            const CentralEntry& l = locals[centrals++];
            uint16_t n = get16(f, pos + 28);
            std::string name(f.begin() + long(pos) + 46, f.begin() + long(pos) + 46 + n);
            if (n > 200 || name != l.name || get16(f, pos + 8) != l.flags ||
                get16(f, pos + 10) != l.method || get32(f, pos + 16) != l.crc ||
                get32(f, pos + 20) != l.compressedSize ||
                get32(f, pos + 24) != l.uncompressedSize || get32(f, pos + 42) != l.localOffset)
                return "central header of " + name + " disagrees with its local header";
            pos += 46 + n + get16(f, pos + 30) + get16(f, pos + 32);
        } else if (signature == 0x06054B50) {
            if (pos != endRecordOffset)
                return "the end record is not at endRecordOffset";
            if (centrals != locals.size() || get16(f, pos + 10) != locals.size())
                return "entry counts disagree";
            if (!locals.empty() && get32(f, pos + 16) != firstCentral)
                return "the end record's directory offset is wrong";
            if (pos + 22 + get16(f, pos + 20) != f.size())
                return "the file does not end with the end record's comment";
            return "";
        } else {
            why << "unknown record " << std::hex << signature << " at " << std::dec << pos;
            return why.str();
        }
    }
}

// ---- the configuration record -------------------------------------------------

struct Record {
    size_t at = 0;
    int copies = 0;   // signatures before archiveOffset
    uint32_t stubCrc, archiveOffset, stringsOffset, endRecordOffset, totalSize, configFlags;
    uint32_t checksumsOffset;
    uint16_t checksumCount;
    uint16_t buildComplete;
    uint32_t expectedEntryPoint;
};

Record readRecord(const Bytes& f) {
    Record r = {};
    auto it = std::search(f.begin(), f.end(), minipe::RecordSignature, minipe::RecordSignature + 8);
    if (it == f.end() || size_t(it - f.begin()) + 60 > f.size())
        return r;
    r.at = size_t(it - f.begin());
    r.stubCrc = get32(f, r.at + 0x08);
    r.archiveOffset = get32(f, r.at + 0x0C);
    r.stringsOffset = get32(f, r.at + 0x10);
    r.endRecordOffset = get32(f, r.at + 0x14);
    r.totalSize = get32(f, r.at + 0x18);
    r.configFlags = get32(f, r.at + 0x1C);
    r.checksumsOffset = get32(f, r.at + 0x20);
    r.checksumCount = get16(f, r.at + 0x24);
    r.buildComplete = get16(f, r.at + 0x2A);
    r.expectedEntryPoint = get32(f, r.at + 0x36);
    for (auto p = f.begin(); p < f.begin() + std::min<size_t>(r.archiveOffset, f.size()); p++) {
        p = std::search(p, f.end(), minipe::RecordSignature, minipe::RecordSignature + 8);
        if (p >= f.begin() + std::min<size_t>(r.archiveOffset, f.size()))
            break;
        r.copies++;
    }
    return r;
}

// The stub checksum, recomputed: CRC-32 of [start, archiveOffset) with the
// stubCrc bytes as zero; start is 0, or e_lfanew + 248 after the headers.
uint32_t expectedStubCrc(const Bytes& f, const Record& r, bool afterHeaders) {
    Bytes prefix(f.begin(), f.begin() + r.archiveOffset);
    std::fill(prefix.begin() + long(r.at) + 8, prefix.begin() + long(r.at) + 12, 0);
    size_t start = afterHeaders ? get32(f, 0x3C) + 248 : 0;
    return zcrc(prefix.data() + start, prefix.size() - start);
}

// The five strings between stringsOffset and archiveOffset (seven with
// SFX_OWN_BRAND); empty when the block is not that many terminated strings
// with nothing after the last.
std::vector<std::string> readStrings(const Bytes& f, const Record& r) {
    std::vector<std::string> strings;
    if (r.stringsOffset >= r.archiveOffset || r.archiveOffset > f.size() ||
        f[r.archiveOffset - 1] != 0)
        return strings;
    std::string current;
    for (size_t i = r.stringsOffset; i < r.archiveOffset; i++) {
        if (f[i] == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current += char(f[i]);
        }
    }
    if (strings.size() != ((r.configFlags & SFX_OWN_BRAND) ? 7u : 5u))
        strings.clear();
    return strings;
}

// ---- checks of a finished file -----------------------------------------------------

// The image: the stub's headers and sections unchanged apart from the fields
// a new section needs, and a valid last section "_quobix_" that holds the
// checksum table, zeros and the strings block and ends where the archive
// begins, the archive following as data the loader does not map; with
// --archive-in-section the section runs to the end of the file.
void expectValidImage(const Bytes& out, const Bytes& stub, const Record& r, bool archiveInSection) {
    minipe::Image before = minipe::readImage(stub);
    minipe::Image after = minipe::readImage(out);
    ASSERT_TRUE(before.valid);
    ASSERT_TRUE(after.valid);
    ASSERT_EQ(after.sections.size(), before.sections.size() + 1);
    const minipe::Section& s = after.sections.back();
    EXPECT_EQ(s.name, "_quobix_");
    EXPECT_EQ(s.characteristics, 0x40000040u);
    EXPECT_EQ(s.virtualSize, s.sizeOfRawData);
    EXPECT_EQ(s.sizeOfRawData % after.fileAlignment, 0u);
    EXPECT_EQ(s.pointerToRawData % after.fileAlignment, 0u);
    EXPECT_EQ(out.size() % after.fileAlignment, 0u);
    uint64_t sectionEnd = archiveInSection ? out.size() : r.archiveOffset;
    EXPECT_EQ(uint64_t(s.pointerToRawData) + s.sizeOfRawData, sectionEnd);

    uint32_t virtualEnd = 0, rawEnd = before.sizeOfHeaders;
    for (const minipe::Section& b : before.sections) {
        virtualEnd = std::max(virtualEnd, b.virtualAddress + (b.virtualSize ? b.virtualSize : b.sizeOfRawData));
        if (b.sizeOfRawData)
            rawEnd = std::max(rawEnd, b.pointerToRawData + b.sizeOfRawData);
    }
    EXPECT_EQ(s.virtualAddress, minipe::alignUp(virtualEnd, after.sectionAlignment));
    EXPECT_EQ(s.pointerToRawData, minipe::alignUp(rawEnd, after.fileAlignment));
    EXPECT_EQ(after.sizeOfImage, minipe::alignUp(s.virtualAddress + s.virtualSize, after.sectionAlignment));
    EXPECT_EQ(after.sizeOfInitializedData, before.sizeOfInitializedData + s.sizeOfRawData);
    EXPECT_EQ(after.checkSum, 0u);
    EXPECT_EQ(after.entryPoint, before.entryPoint);
    // The section's head: the table (when there is one), then zeros up to
    // the strings block.
    size_t table = (r.configFlags & SFX_ARCHIVE_CHECKSUM) ? 8u * r.checksumCount : 0;
    if (table) {
        EXPECT_EQ(r.checksumsOffset, s.pointerToRawData);
    }
    ASSERT_GE(r.stringsOffset, s.pointerToRawData + table);
    if (archiveInSection) {
        EXPECT_EQ(r.stringsOffset, s.pointerToRawData + table);
    }
    EXPECT_TRUE(std::all_of(out.begin() + s.pointerToRawData + long(table), out.begin() + r.stringsOffset,
                            [](uint8_t b) { return b == 0; }));

    // Everything else of the stub is as it was: the headers apart from the
    // fields above, and the sections' data apart from the record.
    Bytes expected(stub.begin(), stub.begin() + rawEnd);
    auto copyFromOut = [&](size_t at, size_t n) {
        std::copy(out.begin() + long(at), out.begin() + long(at + n), expected.begin() + long(at));
    };
    size_t oh = after.lfanew + 24;
    copyFromOut(after.lfanew + 6, 2);                               // NumberOfSections
    copyFromOut(oh + 8, 4);                                         // SizeOfInitializedData
    copyFromOut(oh + 56, 4);                                        // SizeOfImage
    copyFromOut(oh + 64, 4);                                        // CheckSum
    copyFromOut(after.sectionTable + 40 * before.sections.size(), 40);
    copyFromOut(r.at, 60);                                          // the record
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
        << "stub bytes changed outside the new section's fields and the record";
    EXPECT_TRUE(std::all_of(out.begin() + rawEnd, out.begin() + s.pointerToRawData,
                            [](uint8_t b) { return b == 0; }));
}

struct Expect {
    uint32_t flags = SFX_CRC_AFTER_HEADERS;   // the default checksum skips the headers
    std::vector<std::string> strings;   // all five, when given
    bool stubCrc = true;
    bool archiveInSection = false;
    bool archiveChecksum = true;        // SFX_ARCHIVE_CHECKSUM, added to flags
};

// The whole-archive checksum of a single file: one entry, covering every
// byte from archiveOffset to the end of the end record's comment.
void expectArchiveChecksum(const Bytes& out, const Record& r) {
    ASSERT_EQ(r.checksumCount, 1u);
    ASSERT_LE(uint64_t(r.checksumsOffset) + 8, r.stringsOffset);
    uint32_t length = get32(out, r.checksumsOffset), crc = get32(out, r.checksumsOffset + 4);
    uint64_t archiveEnd = uint64_t(r.endRecordOffset) + 22 + get16(out, r.endRecordOffset + 20);
    EXPECT_EQ(uint64_t(r.archiveOffset) + length, archiveEnd);
    ASSERT_LE(archiveEnd, out.size());
    EXPECT_EQ(crc, zcrc(out.data() + r.archiveOffset, length));
}

// Everything about a finished file built from input with stub.
void expectFinished(const Bytes& out, const Bytes& stub, const Bytes& input, const Expect& want) {
    Record r = readRecord(out);
    ASSERT_EQ(r.copies, 1) << "the record signature must occur once in the stub prefix";
    ASSERT_NO_FATAL_FAILURE(expectValidImage(out, stub, r, want.archiveInSection));

    EXPECT_EQ(r.buildComplete, 0xFFFF);
    EXPECT_EQ(r.configFlags, want.flags | (want.archiveChecksum ? SFX_ARCHIVE_CHECKSUM : 0));
    if (r.configFlags & SFX_ARCHIVE_CHECKSUM) {
        ASSERT_NO_FATAL_FAILURE(expectArchiveChecksum(out, r));
    } else {
        EXPECT_EQ(r.checksumsOffset, 0u);
        EXPECT_EQ(r.checksumCount, 0u);
    }
    EXPECT_EQ(r.expectedEntryPoint, minipe::readImage(out).entryPoint);
    bool afterHeaders = (r.configFlags & SFX_CRC_AFTER_HEADERS) != 0;
    uint32_t stubCrc = want.stubCrc ? expectedStubCrc(out, r, afterHeaders) : 0;
    EXPECT_EQ(r.stubCrc, stubCrc);

    std::vector<std::string> strings = readStrings(out, r);
    ASSERT_EQ(strings.size(), 5u) << "the strings block is not five terminated strings";
    if (!(r.configFlags & SFX_RUN_PROGRAM)) {
        EXPECT_EQ(strings[1], "") << "string 2 is reserved without --run";
    }
    if (!want.strings.empty()) {
        EXPECT_EQ(strings, want.strings);
    }

    ASSERT_LE(uint64_t(r.endRecordOffset) + 22, out.size());
    EXPECT_EQ(get32(out, r.endRecordOffset), 0x06054B50u);
    EXPECT_EQ(walkLikeStub(out, r.archiveOffset, r.endRecordOffset), "");

    // The same entries in the same order, and the sizes add up.
    Directory in = readDirectory(input), done = readDirectory(out);
    ASSERT_TRUE(in.found && done.found);
    ASSERT_EQ(done.entries.size(), in.entries.size());
    uint64_t total = 0;
    for (size_t i = 0; i < in.entries.size(); i++) {
        const CentralEntry &a = in.entries[i], &b = done.entries[i];
        // A folder marked only by its MS-DOS attribute gets the slash the
        // stub recognises folders by.
        bool attributeFolder = (a.externalAttributes & 0x10) && a.uncompressedSize == 0 &&
                               !a.name.empty() && a.name.back() != '/' && a.name.back() != '\\';
        EXPECT_EQ(b.name, attributeFolder ? a.name + "/" : a.name);
        EXPECT_EQ(b.crc, a.crc);
        EXPECT_EQ(b.compressedSize, a.compressedSize);
        EXPECT_EQ(b.uncompressedSize, a.uncompressedSize);
        EXPECT_EQ(b.method, a.method);
        EXPECT_EQ(b.flags, a.flags);
        total += a.uncompressedSize;
    }
    EXPECT_EQ(r.totalSize, total);
    EXPECT_EQ(done.comment.substr(0, in.comment.size()), in.comment);
    EXPECT_TRUE(std::all_of(done.comment.begin() + long(in.comment.size()), done.comment.end(),
                            [](char c) { return c == 0; }));
}

// ---- the fixture ----------------------------------------------------------------

class MksfxTest : public ::testing::Test {
public:
    std::string dir;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mksfx_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string makeStub(const minipe::Options& options, const std::string& name = "stub.exe") {
        writeBytes(at(name), minipe::makeImage(options));
        return at(name);
    }
    std::string makeZip(const zipbuild::Archive& archive, const std::string& name = "in.zip") {
        writeBytes(at(name), zipbuild::build(archive));
        return at(name);
    }
    // A small archive with a stored and a deflated file and a folder.
    std::string simpleZip(const std::string& name = "in.zip") {
        zipbuild::Archive a;
        a.entries.push_back({"hello.txt", "hello, world\n", 0});
        a.entries.push_back({"docs/", "", 0});
        a.entries.push_back({"docs/long.txt", std::string(3000, 'x') + "end", 8});
        return makeZip(a, name);
    }

    static Outcome mksfx(const std::vector<std::string>& args, long long fileSizeLimit = -1) {
        std::vector<std::string> all = {MKSFX_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, "", fileSizeLimit);
    }

    // Builds and expects success with a clean stderr.
    Bytes build(const std::vector<std::string>& args, const std::string& output) {
        Outcome r = mksfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return readBytes(output);
    }

    int unzipTest(const std::string& file, const std::string& password = "") {
        std::vector<std::string> args = {"unzip", "-t", "-qq"};
        if (!password.empty())
            args.insert(args.end(), {"-P", password});
        args.push_back(file);
        return run(args).status;
    }
};

// ---- round trips over archives from real tools ----------------------------------------

struct StubKind {
    const char* name;
    minipe::Options options;
};

minipe::Options pe32Plus() {
    minipe::Options o;
    o.pe32Plus = true;
    o.fileAlignment = 0x400;
    o.sectionAlignment = 0x2000;
    return o;
}

minipe::Options pe32WithBss() {
    minipe::Options o;
    o.bss = true;
    o.fileAlignment = 0x1000;
    return o;
}

const StubKind stubKinds[] = {
    {"pe32", minipe::Options()},
    {"pe32plus", pe32Plus()},
    {"pe32bss", pe32WithBss()},
};

struct ToolArchive {
    const char* name;
    const char* tool;       // program that must be present
    const char* command;    // run in the folder "tree", writes ../in.zip
    const char* password;
};

const ToolArchive toolArchives[] = {
    {"zip_deflated", "zip", "zip -q -r ../in.zip .", ""},
    {"zip_stored", "zip", "zip -q -r -0 ../in.zip .", ""},
    {"zip_comment", "zip", "zip -q -r ../in.zip . && echo 'about this archive' | zip -q -z ../in.zip", ""},
    {"zip_encrypted", "zip", "zip -q -r -P secret ../in.zip .", "secret"},
    // Output to a pipe: every entry streamed with a data descriptor.
    {"zip_piped", "zip", "zip -q -r - . | cat > ../in.zip", ""},
    // Input from a pipe as well: sizes and CRC only in a ZIP64-style descriptor.
    {"zip_stdin", "zip", "printf data | zip -q - - | cat > ../in.zip", ""},
    {"python_streamed", "python3",
     "python3 -c \"import zipfile,sys,os\n"
     "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
     "for d, _, fs in os.walk('.'):\n"
     "    for f in fs: z.write(os.path.join(d, f))\n"
     "z.close()\" | cat > ../in.zip", ""},
    {"7z", "7z", "7z a -tzip -bd -bso0 ../in.zip .", ""},
};

void PrintTo(const StubKind& k, std::ostream* os) { *os << k.name; }
void PrintTo(const ToolArchive& a, std::ostream* os) { *os << a.name; }

class RoundTrip : public MksfxTest,
                  public ::testing::WithParamInterface<std::tuple<StubKind, ToolArchive>> {};

TEST_P(RoundTrip, FinishedFileIsValidAndTestsClean) {
    const StubKind& stubKind = std::get<0>(GetParam());
    const ToolArchive& tool = std::get<1>(GetParam());
    if (!haveProgram(tool.tool))
        GTEST_FAIL() << tool.tool << " is not installed";

    fs::create_directories(at("tree/docs/sub"));
    fs::create_directories(at("tree/empty folder"));
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "line " + std::to_string(i) + " of a compressible text\n";
    writeText(at("tree/docs/readme.txt"), text);
    writeText(at("tree/docs/empty.txt"), "");
    writeText(at("tree/docs/sub/random.bin"), randomBytes(5000, 1));
    ASSERT_EQ(shell(tool.command, at("tree")).status, 0);
    Bytes input = readBytes(at("in.zip"));
    ASSERT_EQ(unzipTest(at("in.zip"), tool.password), 0);

    std::string stub = makeStub(stubKind.options);
    Bytes out = build({"--stub", stub, at("in.zip"), at("out.exe")}, at("out.exe"));
    ASSERT_FALSE(out.empty());
    Expect want;
    want.flags |= *tool.password ? SFX_ENCRYPTED : 0;
    expectFinished(out, readBytes(stub), input, want);
    std::vector<std::string> strings = readStrings(out, readRecord(out));
    ASSERT_EQ(strings.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(strings.begin(), strings.begin() + 4), std::vector<std::string>(4, ""));
    EXPECT_EQ(strings[4].rfind("This self-extracting file holds ", 0), 0u) << strings[4];
    EXPECT_EQ(unzipTest(at("out.exe"), tool.password), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RoundTrip, ::testing::Combine(::testing::ValuesIn(stubKinds), ::testing::ValuesIn(toolArchives)),
    [](const ::testing::TestParamInfo<RoundTrip::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- LZMA entries, extracted by sfxrun ----------------------------------------------------

// Archives with LZMA entries (method 14) from the tools that write them, and
// from mksfx --lzma out of a zip archive: sfxrun extracts the finished file,
// and every file equals what 7-Zip extracts from the archive given.
struct LzmaMaker {
    const char* name;
    const char* tool;       // program that must be present
    const char* command;    // run in the folder "tree", writes ../in.zip
    const char* option;     // mksfx's, or ""
    const char* password;
    int lzmaEntries;        // at least this many entries of the finished file
                            // are LZMA; -1: none is
};

const char PythonLzma[] =
    "python3 -c \"import zipfile,os\n"
    "z = zipfile.ZipFile('../in.zip', 'w', zipfile.ZIP_LZMA)\n"
    "for d, ds, fs in sorted(os.walk('.')):\n"
    "    for f in sorted(fs): z.write(os.path.join(d, f))\n"
    "z.close()\"";

// The tree of LzmaRoundTrip: two files LZMA shrinks much, a short one,
// one it cannot shrink (left as it was by mksfx --lzma), an empty one and
// a folder.
const LzmaMaker lzmaMakers[] = {
    {"7z", "7z", "7z a -tzip -mm=LZMA -bd -bso0 ../in.zip .", "", "", 2},
    // Level 9: 7-Zip's largest dictionary, cut to the entry by the stub.
    {"7z_mx9", "7z", "7z a -tzip -mm=LZMA -mx=9 -bd -bso0 ../in.zip .", "", "", 2},
    {"7z_encrypted", "7z", "7z a -tzip -mm=LZMA -mem=ZipCrypto -psecret -bd -bso0 ../in.zip .", "", "secret", 2},
    // Python writes the end marker and sets flag bit 1.
    {"python", "python3", PythonLzma, "", "", 2},
    {"mksfx_lzma", "zip", "zip -q -r ../in.zip .", "--lzma", "", 2},
    {"mksfx_lzma_0", "zip", "zip -q -r ../in.zip .", "--lzma=0", "", 2},
    // With a data descriptor after every entry: mksfx writes the sizes.
    {"mksfx_lzma_piped", "zip", "zip -q -r - . | cat > ../in.zip", "--lzma=6", "", 2},
    // Encrypted entries stay as they are: Deflate, still readable.
    {"mksfx_lzma_encrypted", "zip", "zip -q -r -P secret ../in.zip .", "--lzma", "secret", -1},
};

void PrintTo(const LzmaMaker& m, std::ostream* os) { *os << m.name; }

class LzmaRoundTrip : public MksfxTest, public ::testing::WithParamInterface<LzmaMaker> {};

TEST_P(LzmaRoundTrip, SfxrunExtractsWhat7ZipExtracts) {
    const LzmaMaker& m = GetParam();
    for (const char* tool : {m.tool, "7z"})
        if (!haveProgram(tool))
            GTEST_FAIL() << tool << " is not installed";
    if (!fs::exists(SFXRUN_PATH))
        GTEST_FAIL() << SFXRUN_PATH << " has not been built";
    fs::create_directories(at("tree/docs/empty folder"));
    std::string text;
    for (int i = 0; i < 30000; i++)
        text += "line " + std::to_string(i * 7 % 1000) + " of a text that LZMA shrinks\n";
    writeText(at("tree/docs/long.txt"), text);             // over 64 KiB of output
    writeText(at("tree/docs/short.txt"), "short, but it repeats, it repeats, it repeats\n");
    writeText(at("tree/zeros.bin"), std::string(200000, '\0'));
    writeText(at("tree/random.bin"), randomBytes(30000, 3));
    writeText(at("tree/empty.txt"), "");
    ASSERT_EQ(shell(m.command, at("tree")).status, 0) << m.command;

    std::vector<std::string> args = {"--stub", makeStub(minipe::Options()), at("in.zip"), at("out.exe")};
    if (*m.option)
        args.insert(args.begin(), m.option);
    Outcome built = mksfx(args);
    ASSERT_EQ(built.status, 0) << built.err;
    Bytes out = readBytes(at("out.exe"));
    int lzma = 0;
    for (const CentralEntry& e : readDirectory(out).entries)
        lzma += e.method == 14;
    if (m.lzmaEntries < 0) {
        EXPECT_EQ(lzma, 0);
    } else {
        EXPECT_GE(lzma, m.lzmaEntries);
    }

    std::string password = std::string("SFX_PASSWORD=") + m.password;
    Outcome unpack = run({"env", password, SFXRUN_PATH, at("out.exe"), "/AUTO", at("x")});
    ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err;
    Outcome reference = shell(std::string("7z x -bd -bso0 -p") + m.password + " -o../ref ../in.zip", at("tree"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    std::set<std::string> got, want;
    for (const auto& e : fs::recursive_directory_iterator(at("x")))
        got.insert(fs::relative(e.path(), at("x")).string());
    for (const auto& e : fs::recursive_directory_iterator(at("ref")))
        want.insert(fs::relative(e.path(), at("ref")).string());
    EXPECT_EQ(got, want);
    EXPECT_GE(want.size(), 6u);   // five files and a folder at least
    for (const std::string& name : want) {
        if (!fs::is_regular_file(at("ref/" + name)))
            continue;
        EXPECT_TRUE(readBytes(at("x/" + name)) == readBytes(at("ref/" + name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, LzmaRoundTrip, ::testing::ValuesIn(lzmaMakers),
                         [](const ::testing::TestParamInfo<LzmaMaker>& info) { return std::string(info.param.name); });

// --lzma takes an optional level of one digit, after "=" only.
TEST_F(MksfxTest, LzmaLevelIsOneDigit) {
    std::string stub = makeStub(minipe::Options());
    std::string zip = simpleZip();
    for (const char* bad : {"--lzma=10", "--lzma=", "--lzma=x", "--lzma=-1"}) {
        Outcome r = mksfx({bad, "--stub", stub, zip, at("out.exe")});
        EXPECT_NE(r.status, 0) << bad;
        EXPECT_NE(r.err.find("is not a level from 0 to 9"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(at("out.exe")));
    }
    // "--lzma 9": the 9 is the archive, and then there are three files.
    Outcome r = mksfx({"--lzma", "9", "--stub", stub, zip, at("out.exe")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("got 3 file names"), std::string::npos) << r.err;
}

// A damaged entry is found while it is decoded for --lzma: mksfx stops
// rather than write a file that would fail its CRC check later.
TEST_F(MksfxTest, LzmaRefusesAnEntryThatDoesNotMatchItsCrc) {
    const std::string text(5000, 'a');
    zipbuild::Archive a;
    a.entries.push_back({"a.txt", text, 0});
    Bytes zip = zipbuild::build(a);
    // The CRC in both headers, changed.
    uint32_t crc = zcrc(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const uint8_t le[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    int changed = 0;
    for (size_t i = 0; i + 4 <= zip.size(); i++)
        if (std::equal(le, le + 4, zip.begin() + long(i)) && ++changed)
            zip[i] ^= 1;
    ASSERT_EQ(changed, 2);
    writeBytes(at("in.zip"), zip);
    std::string in = at("in.zip");
    Outcome r = mksfx({"--lzma", "--stub", makeStub(minipe::Options()), in, at("out.exe")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("does not decode to its size and CRC-32"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("out.exe")));
}

// ---- options: flags and strings ---------------------------------------------------------

struct FlagCase {
    const char* name;
    std::vector<std::string> options;
    uint32_t flags;
    std::vector<std::string> strings;   // folder, reserved, intro, caption, info
    bool stubCrc;
};

const FlagCase flagCases[] = {
    {"defaults", {}, SFX_CRC_AFTER_HEADERS, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"overwrite", {"--overwrite"}, SFX_CRC_AFTER_HEADERS | SFX_OVERWRITE, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt overwrites existing files without asking."}, true},
    {"auto", {"--auto", "--folder", "C:\\Tools"}, SFX_CRC_AFTER_HEADERS | SFX_AUTO, {"C:\\Tools", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: C:\\Tools\nIt unzips without waiting for the Unzip button."}, true},
    // The option line keeps its own order whatever the command line's.
    {"auto_overwrite", {"--auto", "--overwrite"}, SFX_CRC_AFTER_HEADERS | SFX_AUTO | SFX_OVERWRITE,
     {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt unzips without waiting for the Unzip button and overwrites existing files without asking."}, true},
    {"caption", {"--caption", "Setup of Thing"}, SFX_CRC_AFTER_HEADERS | SFX_CUSTOM_CAPTION, {"", "", "", "Setup of Thing", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"empty_caption", {"--caption", ""}, SFX_CRC_AFTER_HEADERS | SFX_CUSTOM_CAPTION, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"title", {"--caption", "T", "--title-from-caption"}, SFX_CRC_AFTER_HEADERS | SFX_CUSTOM_CAPTION | SFX_TITLE_FROM_CAPTION,
     {"", "", "", "T", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"intro", {"--intro", "Read me first."}, SFX_CRC_AFTER_HEADERS, {"", "", "Read me first.", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt shows a message first."}, true},
    {"intro_yesno", {"--intro", "Go on?", "--intro-yesno"}, SFX_CRC_AFTER_HEADERS | SFX_INTRO_ASK,
     {"", "", "Go on?", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt asks a question first."}, true},
    {"intro_okcancel", {"--intro=Go on?", "--intro-okcancel"}, SFX_CRC_AFTER_HEADERS | SFX_INTRO_ASK | SFX_INTRO_OKCANCEL,
     {"", "", "Go on?", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt asks a question first."}, true},
    {"crc_after_headers", {"--crc-after-headers"}, SFX_CRC_AFTER_HEADERS,
     {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"no_stub_crc", {"--no-stub-crc"}, SFX_CRC_AFTER_HEADERS, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, false},
    {"raw_flags", {"--flags", "8020"}, SFX_CRC_AFTER_HEADERS | 0x8020, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"raw_flags_add", {"--flags=0x28", "--overwrite"}, SFX_CRC_AFTER_HEADERS | 0x2A, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt overwrites existing files without asking."}, true},
    {"full_stub_crc", {"--full-stub-crc"}, 0, {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    // Raw bits drive the checksum like the option does.
    {"raw_crc_after_headers", {"--flags", "800", "--full-stub-crc"}, SFX_CRC_AFTER_HEADERS,
     {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder."}, true},
    {"info_given", {"--info", "built by hand", "--overwrite"}, SFX_CRC_AFTER_HEADERS | SFX_OVERWRITE, {"", "", "", "", "built by hand"}, true},
    // Installer runs: the program in string 2, the bits, the description.
    {"run", {"--run", "hello.txt 3 %FOLDER%"}, SFX_CRC_AFTER_HEADERS | SFX_RUN_PROGRAM,
     {"", "hello.txt 3 %FOLDER%", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt then starts hello.txt 3 %FOLDER%."}, true},
    {"run_in_subfolder", {"--run=  \"docs/long.txt\"   \"two words\""}, SFX_CRC_AFTER_HEADERS | SFX_RUN_PROGRAM,
     {"", "docs\\long.txt \"two words\"", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt then starts docs\\long.txt \"two words\"."}, true},
    {"temp", {"--temp", "--run", "hello.txt"}, SFX_CRC_AFTER_HEADERS | SFX_TEMP_FOLDER | SFX_RUN_PROGRAM,
     {"", "hello.txt", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nIt unzips them into a new "
      "temporary folder, which it removes afterwards.\nIt then starts hello.txt."}, true},
    {"silent", {"--silent", "--folder", "C:\\App"}, SFX_CRC_AFTER_HEADERS | SFX_SILENT,
     {"C:\\App", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: C:\\App\nIt runs without a dialog or a question and keeps existing files."}, true},
    {"silent_overwrite", {"--silent", "--overwrite"}, SFX_CRC_AFTER_HEADERS | SFX_SILENT | SFX_OVERWRITE,
     {"", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: a temporary folder.\nIt runs without a dialog or a question and overwrites existing files without asking."}, true},
    {"folder_dot", {"--folder", "."}, SFX_CRC_AFTER_HEADERS, {".", "", "", "", "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: the folder that holds this file."}, true},
    {"everything", {"--folder", "D:\\Out", "--intro", "Hi", "--intro-yesno", "--caption", "Cap",
                    "--title-from-caption", "--overwrite", "--auto", "--crc-after-headers", "--no-stub-crc"},
     SFX_OVERWRITE | SFX_AUTO | SFX_CUSTOM_CAPTION | SFX_TITLE_FROM_CAPTION | SFX_INTRO_ASK | SFX_CRC_AFTER_HEADERS,
     {"D:\\Out", "", "Hi", "Cap",
      "This self-extracting file holds 2 files, 2.9 KB in all.\nProposed folder: D:\\Out\nIt unzips without waiting for the Unzip button, overwrites existing files without asking and asks a question first."},
     false},
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class Flags : public MksfxTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, RecordAndStringsFollowTheOptions) {
    const FlagCase& c = GetParam();
    for (bool pe32plus : {false, true}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        std::string stub = makeStub(pe32plus ? pe32Plus() : minipe::Options());
        std::string zip = simpleZip();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--stub", stub, zip, at("out.exe")});
        Bytes out = build(args, at("out.exe"));
        ASSERT_FALSE(out.empty());
        Expect want;
        want.flags = c.flags;
        want.strings = c.strings;
        want.stubCrc = c.stubCrc;
        expectFinished(out, readBytes(stub), readBytes(zip), want);
        EXPECT_EQ(unzipTest(at("out.exe")), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, Flags, ::testing::ValuesIn(flagCases),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// The two start rules give different checksums, and each only covers its own
// range: a change in the headers breaks the first and not the second.
TEST_F(MksfxTest, StubCrcStartRules) {
    std::string stub = makeStub(minipe::Options());
    std::string zip = simpleZip();
    Bytes whole = build({"--stub", stub, "--full-stub-crc", zip, at("a.exe")}, at("a.exe"));
    Bytes after = build({"--stub", stub, zip, at("b.exe")}, at("b.exe"));
    Bytes explicitly = build({"--stub", stub, "--crc-after-headers", zip, at("c.exe")}, at("c.exe"));
    Record c = readRecord(explicitly);
    EXPECT_EQ(c.configFlags, SFX_CRC_AFTER_HEADERS | SFX_ARCHIVE_CHECKSUM)
        << "--crc-after-headers is the default";
    EXPECT_EQ(c.stubCrc, expectedStubCrc(explicitly, c, true));
    Record a = readRecord(whole), b = readRecord(after);
    EXPECT_EQ(a.stubCrc, expectedStubCrc(whole, a, false));
    EXPECT_EQ(b.stubCrc, expectedStubCrc(after, b, true));
    EXPECT_NE(b.stubCrc, expectedStubCrc(after, b, false));

    size_t timeStamp = get32(whole, 0x3C) + 8;
    after[timeStamp] ^= 0xFF;
    whole[timeStamp] ^= 0xFF;
    EXPECT_EQ(b.stubCrc, expectedStubCrc(after, b, true));
    EXPECT_NE(a.stubCrc, expectedStubCrc(whole, a, false));
}

// A program of --run that the archive does not hold: a warning, and the file
// is made all the same (the program may come from elsewhere). One with a
// blank is kept in quotes.
TEST_F(MksfxTest, RunProgramNotInTheArchive) {
    std::string stub = makeStub(minipe::Options());
    Outcome r = mksfx({"--run", "\"my setup.exe\" /S", "--stub", stub, simpleZip(), at("out.exe")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mksfx: warning: --run: my setup.exe is not in the archive\n");
    Bytes out = readBytes(at("out.exe"));
    std::vector<std::string> strings = readStrings(out, readRecord(out));
    ASSERT_EQ(strings.size(), 5u);
    EXPECT_EQ(strings[1], "\"my setup.exe\" /S");
}

// Each string at its capacity fits; one more is refused (with the bad inputs).
TEST_F(MksfxTest, StringsAtCapacityFit) {
    std::string stub = makeStub(minipe::Options());
    std::string zip = simpleZip();
    const std::pair<const char*, size_t> capacities[] = {
        {"--folder", 260}, {"--intro", 513}, {"--caption", 64}, {"--info", 511}};
    for (const auto& c : capacities) {
        SCOPED_TRACE(c.first);
        std::string text(c.second, 'a');
        Bytes out = build({c.first, text, "--stub", stub, zip, at("out.exe")}, at("out.exe"));
        std::vector<std::string> strings = readStrings(out, readRecord(out));
        ASSERT_EQ(strings.size(), 5u);
        EXPECT_NE(std::find(strings.begin(), strings.end(), text), strings.end());
    }
    // 260 + 513 + 64 + 414 characters and five terminators: exactly 1256 bytes.
    Bytes out = build({"--folder", std::string(260, 'f'), "--intro", std::string(513, 'i'), "--caption",
                       std::string(64, 'c'), "--info", std::string(414, 'n'), "--stub", stub, zip,
                       at("out.exe")},
                      at("out.exe"));
    Record r = readRecord(out);
    EXPECT_EQ(r.archiveOffset - r.stringsOffset, 1256u);
}

// The publisher's own brand: its bit and the caption bit, the title as
// string 4, and strings 6 and 7 for About and Help, composed from the
// version options or given. No string names the product.
TEST_F(MksfxTest, OwnBrandWritesTheTitleAboutAndHelp) {
    const char* Help =
        "To unzip all files, press the \"Unzip\" button. They are unzipped into the folder named in "
        "the \"Unzip to folder\" field, which is created if it does not exist.\n\nAny standard zip "
        "utility can also unzip this file.";
    struct {
        const char* name;
        std::vector<std::string> options;
        const char* title;
        const char* about;
        const char* help;
    } cases[] = {
        {"version_options", {"--product-name", "Widgetron", "--product-version", "2.5 beta", "--company",
                             "Widgetron Ltd.", "--copyright", "(c) 2026 Widgetron Ltd.", "--file-version", "2.5.0.9"},
         "Widgetron", "Widgetron\nVersion 2.5 beta\n\nWidgetron Ltd.\n(c) 2026 Widgetron Ltd.", Help},
        {"caption_is_the_title", {"--caption", "Widgetron Setup", "--product-name", "Widgetron", "--file-version", "3"},
         "Widgetron Setup", "Widgetron\nVersion 3", Help},
        {"caption_alone", {"--caption", "Acme", "--copyright", "(c) Acme"}, "Acme", "Acme\n\n(c) Acme", Help},
        {"texts_given", {"--caption", "T", "--product-name", "P", "--about-text", "About\nthis", "--help-text", "Ask us."},
         "T", "About\nthis", "Ask us."},
        // Empty texts would leave the stub's own: they are not given.
        {"empty_texts_given", {"--caption", "T", "--about-text", "", "--help-text", ""}, "T", "T", Help},
    };
    std::string stub = makeStub(minipe::Options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--own-brand", "--info", "i"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--stub", stub, simpleZip(), at("out.exe")});
        Bytes out = build(args, at("out.exe"));
        ASSERT_FALSE(out.empty());
        Record r = readRecord(out);
        EXPECT_EQ(r.configFlags & (SFX_OWN_BRAND | SFX_CUSTOM_CAPTION | SFX_TITLE_FROM_CAPTION),
                  SFX_OWN_BRAND | SFX_CUSTOM_CAPTION);
        std::vector<std::string> strings = readStrings(out, r);
        EXPECT_EQ(strings, (std::vector<std::string>{"", "", "", c.title, "i", c.about, c.help}));
        EXPECT_EQ(unzipTest(at("out.exe")), 0);
    }
}

// The raw bit alone asks for the strings that go with it.
TEST_F(MksfxTest, OwnBrandRawBitWritesItsStrings) {
    Bytes out = build({"--flags", "10000000", "--caption", "R", "--about-text", "A", "--stub",
                       makeStub(minipe::Options()), simpleZip(), at("out.exe")},
                      at("out.exe"));
    Record r = readRecord(out);
    EXPECT_EQ(r.configFlags & (SFX_OWN_BRAND | SFX_CUSTOM_CAPTION), SFX_OWN_BRAND | SFX_CUSTOM_CAPTION);
    std::vector<std::string> strings = readStrings(out, r);
    ASSERT_EQ(strings.size(), 7u);
    EXPECT_EQ(strings[3], "R");
    EXPECT_EQ(strings[5], "A");
}

// The branded block may be longer: 260 + 513 + 64 + 511 + 511 + 926
// characters and seven terminators make exactly 2792 bytes.
TEST_F(MksfxTest, OwnBrandStringsAtCapacityFit) {
    Bytes out = build({"--own-brand", "--folder", std::string(260, 'f'), "--intro", std::string(513, 'i'),
                       "--caption", std::string(64, 'c'), "--info", std::string(511, 'n'), "--about-text",
                       std::string(511, 'a'), "--help-text", std::string(926, 'h'), "--stub",
                       makeStub(minipe::Options()), simpleZip(), at("out.exe")},
                      at("out.exe"));
    Record r = readRecord(out);
    EXPECT_EQ(r.archiveOffset - r.stringsOffset, 2792u);
    EXPECT_EQ(readStrings(out, r).size(), 7u);
}

// ---- bad input ---------------------------------------------------------------------

struct BadCase {
    const char* name;
    const char* message;   // part of the one-line error
    std::function<std::vector<std::string>(MksfxTest&)> args;   // without the output
};

std::vector<std::string> withStub(MksfxTest& t, const minipe::Options& stub, const std::string& zip) {
    return {"--stub", t.makeStub(stub), zip};
}

std::vector<std::string> withDefaults(MksfxTest& t, std::vector<std::string> options) {
    options.insert(options.end(), {"--stub", t.makeStub(minipe::Options()), t.simpleZip()});
    return options;
}

zipbuild::Archive archiveOf(const std::vector<zipbuild::Entry>& entries) {
    zipbuild::Archive a;
    a.entries = entries;
    return a;
}

minipe::Options stubWith(std::function<void(minipe::Options&)> change) {
    minipe::Options o;
    change(o);
    return o;
}

const BadCase badCases[] = {
    {"not_a_zip", "not a ZIP archive",
     [](MksfxTest& t) {
         writeText(t.at("in.zip"), "this is plain text, not an archive\n");
         return withStub(t, {}, t.at("in.zip"));
     }},
    {"empty_file", "not a ZIP archive",
     [](MksfxTest& t) {
         writeText(t.at("in.zip"), "");
         return withStub(t, {}, t.at("in.zip"));
     }},
    {"too_big", "too big",
     [](MksfxTest& t) {
         int fd = open(t.at("in.zip").c_str(), O_CREAT | O_WRONLY, 0644);
         EXPECT_EQ(ftruncate(fd, 0x80000000LL), 0);   // sparse, 2 GiB
         close(fd);
         return withStub(t, {}, t.at("in.zip"));
     }},
    {"spanned", "several disks",
     [](MksfxTest& t) {
         Bytes zip = zipbuild::build(archiveOf({{"a.txt", "a"}}));
         zip[zip.size() - 22 + 4] = 1;   // number of this disk
         writeBytes(t.at("in.zip"), zip);
         return withStub(t, {}, t.at("in.zip"));
     }},
    {"missing_archive", "cannot open archive",
     [](MksfxTest& t) { return withStub(t, {}, t.at("nothing.zip")); }},
    {"directory_as_archive", "not a regular file", [](MksfxTest& t) { return withStub(t, {}, t.dir); }},
    {"damaged_directory", "damaged",
     [](MksfxTest& t) {
         // The end record counts three entries, the directory holds two.
         Bytes zip = zipbuild::build(archiveOf({{"a.txt", "a"}, {"b.txt", "b"}}));
         minipe::put16(zip, zip.size() - 22 + 8, 3);
         minipe::put16(zip, zip.size() - 22 + 10, 3);
         writeBytes(t.at("in.zip"), zip);
         return withStub(t, {}, t.at("in.zip"));
     }},
    {"stub_without_record", "no configuration record",
     [](MksfxTest& t) { return withStub(t, stubWith([](minipe::Options& o) { o.signatures = 0; }), t.simpleZip()); }},
    {"stub_with_two_records", "more than one",
     [](MksfxTest& t) { return withStub(t, stubWith([](minipe::Options& o) { o.signatures = 2; }), t.simpleZip()); }},
    {"stub_with_overlay", "after its last section",
     [](MksfxTest& t) { return withStub(t, stubWith([](minipe::Options& o) { o.overlay = 100; }), t.simpleZip()); }},
    {"stub_without_room", "no room for another section header",
     [](MksfxTest& t) { return withStub(t, stubWith([](minipe::Options& o) { o.noRoom = true; }), t.simpleZip()); }},
    {"pe32plus_stub_without_room", "no room for another section header",
     [](MksfxTest& t) {
         return withStub(t, stubWith([](minipe::Options& o) { o.noRoom = true; o.pe32Plus = true; }), t.simpleZip());
     }},
    // In the file, but past the end of .text in memory: never loaded.
    {"stub_record_not_loaded", "outside its sections' data",
     [](MksfxTest& t) {
         Bytes stub = minipe::makeImage(stubWith([](minipe::Options& o) { o.signatures = 0; }));
         std::copy(minipe::RecordSignature, minipe::RecordSignature + 8, stub.begin() + 0x300);
         writeBytes(t.at("unloaded.exe"), stub);
         return std::vector<std::string>{"--stub", t.at("unloaded.exe"), t.simpleZip()};
     }},
    {"stub_not_pe", "not an executable",
     [](MksfxTest& t) {
         writeText(t.at("text.exe"), std::string(200, 'x') + "VRQ\001sfx\002" + std::string(100, 'y'));
         return std::vector<std::string>{"--stub", t.at("text.exe"), t.simpleZip()};
     }},
    {"stub_cut_short", "cut short",
     [](MksfxTest& t) {
         Bytes stub = minipe::makeImage({});
         stub.resize(stub.size() - 0x100);
         writeBytes(t.at("short.exe"), stub);
         return std::vector<std::string>{"--stub", t.at("short.exe"), t.simpleZip()};
     }},
    {"missing_stub", "cannot open stub",
     [](MksfxTest& t) { return std::vector<std::string>{"--stub", t.at("none.exe"), t.simpleZip()}; }},
    {"folder_too_long", "--folder", [](MksfxTest& t) { return withDefaults(t, {"--folder", std::string(261, 'f')}); }},
    {"intro_too_long", "--intro", [](MksfxTest& t) { return withDefaults(t, {"--intro", std::string(514, 'i')}); }},
    {"caption_too_long", "--caption", [](MksfxTest& t) { return withDefaults(t, {"--caption", std::string(65, 'c')}); }},
    {"info_too_long", "--info", [](MksfxTest& t) { return withDefaults(t, {"--info", std::string(512, 'n')}); }},
    {"strings_block_too_long", "at most 1256",
     [](MksfxTest& t) {
         return withDefaults(t, {"--folder", std::string(260, 'f'), "--intro", std::string(513, 'i'), "--caption",
                                 std::string(64, 'c'), "--info", std::string(415, 'n')});
     }},
    {"about_without_own_brand", "--about-text needs --own-brand",
     [](MksfxTest& t) { return withDefaults(t, {"--about-text", "A"}); }},
    {"help_without_own_brand", "--help-text needs --own-brand",
     [](MksfxTest& t) { return withDefaults(t, {"--help-text", "H"}); }},
    {"own_brand_without_title", "--own-brand needs a title",
     [](MksfxTest& t) { return withDefaults(t, {"--own-brand", "--company", "C"}); }},
    {"own_brand_product_too_long", "--product-name: the text is 65 characters long",
     [](MksfxTest& t) { return withDefaults(t, {"--own-brand", "--product-name", std::string(65, 'p')}); }},
    {"about_too_long", "--about-text: the text is 512",
     [](MksfxTest& t) { return withDefaults(t, {"--own-brand", "--caption", "T", "--about-text", std::string(512, 'a')}); }},
    {"help_too_long", "--help-text: the text is 1024",
     [](MksfxTest& t) { return withDefaults(t, {"--own-brand", "--caption", "T", "--help-text", std::string(1024, 'h')}); }},
    {"branded_block_too_long", "at most 2792",
     [](MksfxTest& t) {
         return withDefaults(t, {"--own-brand", "--folder", std::string(260, 'f'), "--intro", std::string(513, 'i'),
                                 "--caption", std::string(64, 'c'), "--info", std::string(511, 'n'), "--about-text",
                                 std::string(511, 'a'), "--help-text", std::string(927, 'h')});
     }},
    {"comment_without_room_for_padding", "comment",
     [](MksfxTest& t) {
         zipbuild::Archive a;
         a.entries.push_back({"a.txt", "a"});
         a.comment = std::string(65535, 'c');
         return withStub(t, {}, t.makeZip(a));
     }},
    {"unknown_option", "unknown option --bogus", [](MksfxTest& t) { return withDefaults(t, {"--bogus"}); }},
    {"single_dash_option", "unknown option -auto", [](MksfxTest& t) { return withDefaults(t, {"-auto"}); }},
    {"flag_with_value", "takes no value", [](MksfxTest& t) { return withDefaults(t, {"--auto=yes"}); }},
    {"bad_hex", "--flags", [](MksfxTest& t) { return withDefaults(t, {"--flags", "12G"}); }},
    {"hex_too_long", "--flags", [](MksfxTest& t) { return withDefaults(t, {"--flags", "123456789"}); }},
    {"after_headers_and_full", "exclude each other",
     [](MksfxTest& t) { return withDefaults(t, {"--crc-after-headers", "--full-stub-crc"}); }},
    {"sign_without_key", "--sign needs a certificate and a key",
     [](MksfxTest& t) { return std::vector<std::string>{t.simpleZip(), "--sign"}; }},
    {"yesno_and_okcancel", "exclude each other",
     [](MksfxTest& t) { return withDefaults(t, {"--intro-yesno", "--intro-okcancel"}); }},
    {"too_many_files", "expected ARCHIVE.zip and OUTPUT.exe",
     [](MksfxTest& t) { return withDefaults(t, {t.at("extra.zip")}); }},
    // The program of --run must lie inside the destination folder.
    {"run_drive", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "C:\\Windows\\notepad.exe"}); }},
    {"run_drive_relative", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "C:setup.exe"}); }},
    {"run_rooted", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "\\setup.exe /S"}); }},
    {"run_unix_rooted", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "/bin/sh -c x"}); }},
    {"run_unc", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "\\\\server\\share\\setup.exe"}); }},
    {"run_stream", "is not a path inside the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "setup.exe:hidden"}); }},
    {"run_parent", "leaves the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "../setup.exe"}); }},
    {"run_parent_inside", "leaves the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "\"bin\\..\\..\\my setup.exe\" /S"}); }},
    {"run_empty_folder_name", "has an empty folder name",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "bin//setup.exe"}); }},
    {"run_folder", "names a folder", [](MksfxTest& t) { return withDefaults(t, {"--run", "bin/"}); }},
    {"run_wildcard", "no file name can hold", [](MksfxTest& t) { return withDefaults(t, {"--run", "set*.exe"}); }},
    {"run_nothing", "no program given", [](MksfxTest& t) { return withDefaults(t, {"--run", "   "}); }},
    {"run_empty_quotes", "no program given", [](MksfxTest& t) { return withDefaults(t, {"--run", "\"\" /S"}); }},
    {"run_unclosed_quote", "never closed", [](MksfxTest& t) { return withDefaults(t, {"--run", "\"setup.exe /S"}); }},
    {"run_quote_then_text", "a blank must follow", [](MksfxTest& t) { return withDefaults(t, {"--run", "\"a\"b"}); }},
    {"run_too_long", "at most 511 fit",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "setup.exe " + std::string(510, 'a')}); }},
    {"temp_and_folder", "--temp unzips into a new temporary folder",
     [](MksfxTest& t) { return withDefaults(t, {"--temp", "--folder", "C:\\App"}); }},
    {"silent_and_intro", "--silent shows nothing", [](MksfxTest& t) { return withDefaults(t, {"--silent", "--intro", "Hi"}); }},
    // Parts of the program's path made only of dots and blanks, and devices.
    {"run_three_dots", "leaves the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "...\\evil.exe"}); }},
    {"run_dotdot_blank", "leaves the destination folder",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "\".. \\x.exe\""}); }},
    {"run_dot", "has a part made only of dots and blanks (\".\")",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "./setup.exe"}); }},
    {"run_blank_folder", "has a part made only of dots and blanks (\" \")",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "\"bin/ /setup.exe\""}); }},
    {"run_device", "names a device (con.exe)", [](MksfxTest& t) { return withDefaults(t, {"--run", "bin\\con.exe"}); }},
    {"run_device_superscript", "names a device (LPT\xC2\xB9.exe)",
     [](MksfxTest& t) { return withDefaults(t, {"--run", "LPT\xC2\xB9.exe"}); }},
    {"run_conin", "names a device (CONIN$)", [](MksfxTest& t) { return withDefaults(t, {"--run", "CONIN$"}); }},
    // Options no run of the file could honour: signing changes the headers
    // a full checksum covers ("header corrupt" at every start), and a
    // silent run cannot ask for a password (exit 2 at every start).
    {"full_stub_crc_and_sign", "--full-stub-crc and --sign exclude each other",
     [](MksfxTest& t) { return withDefaults(t, {"--full-stub-crc", "--sign", "cert.pem", "key.pem"}); }},
    {"silent_and_encrypted", "--silent and an encrypted archive exclude each other",
     [](MksfxTest& t) {
         std::vector<std::string> args =
             withStub(t, {}, t.makeZip(archiveOf({{"a.txt", "plain"}, {"b.txt", "twelve bytes+data", 0, 0x0001}})));
         args.insert(args.begin(), "--silent");
         return args;
     }},
    {"raw_silent_bit_and_encrypted", "--silent and an encrypted archive exclude each other",
     [](MksfxTest& t) {
         std::vector<std::string> args = withStub(t, {}, t.makeZip(archiveOf({{"b.txt", "twelve bytes+data", 0, 0x0001}})));
         args.insert(args.begin(), {"--flags", "4000000"});
         return args;
     }},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public MksfxTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, OneLineErrorAndNoOutput) {
    const BadCase& c = GetParam();
    std::vector<std::string> args = c.args(*this);
    args.push_back(at("out.exe"));
    std::set<std::string> before = listFolder(dir);
    Outcome r = mksfx(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("mksfx: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(listFolder(dir), before) << "no output and no temporary file may be left";
}

INSTANTIATE_TEST_SUITE_P(Errors, BadInput, ::testing::ValuesIn(badCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// ---- odd inputs and outputs ------------------------------------------------------------

// How an odd case runs mksfx: standard input from a file or from a pipe that
// stays open, a file-size limit with SIGXFSZ left as it is, and a signal sent
// once the temporary output file exists.
struct OddRun {
    std::string stdinFile;   // "" = /dev/null
    bool stdinPipe = false;
    long long fileSizeLimit = -1;
    int signal = 0;
};

struct OddResult {
    int status = -1;   // exit code, or 128 + the signal that ended it
    std::string out, err;
};

// The outputs a finished file must agree on: the stub's walk, unzip -t and
// the names unzip -l lists.
void expectReadersAgree(const std::string& file) {
    Bytes out = readBytes(file);
    Record r = readRecord(out);
    std::vector<std::string> walked;
    ASSERT_EQ(walkLikeStub(out, r.archiveOffset, r.endRecordOffset, &walked), "");
    Outcome test = run({"unzip", "-t", "-qq", file});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    Outcome listed = run({"unzip", "-Z1", file});
    std::string expected;
    for (const std::string& name : walked)
        expected += name + "\n";
    EXPECT_EQ(listed.out, expected);
}

struct OddCase {
    const char* name;
    // Prepares the files in t.dir; returns mksfx's arguments, output included.
    std::function<std::vector<std::string>(MksfxTest&, OddRun&)> args;
    int status;
    const char* message;   // part of the one-line error; "" when stderr stays empty
    // What a successful run must have made (may be empty).
    std::function<void(MksfxTest&, const OddResult&)> check;
};

// A ZIP64 end record and locator in place of the end record, with the
// given directory values.
Bytes withZip64End(const Bytes& zip, uint64_t count, uint64_t size, uint64_t offset) {
    Bytes z(zip.begin(), zip.end() - 22);
    uint64_t record = z.size();
    auto add64 = [&](uint64_t v) { zipbuild::add32(z, uint32_t(v)); zipbuild::add32(z, uint32_t(v >> 32)); };
    zipbuild::add32(z, 0x06064B50);
    add64(44);
    zipbuild::add16(z, 45);
    zipbuild::add16(z, 45);
    zipbuild::add32(z, 0);
    zipbuild::add32(z, 0);
    add64(count);
    add64(count);
    add64(size);
    add64(offset);
    zipbuild::add32(z, 0x07064B50);
    zipbuild::add32(z, 0);
    add64(record);
    zipbuild::add32(z, 1);
    zipbuild::add32(z, 0x06054B50);
    zipbuild::add32(z, 0);
    zipbuild::add16(z, 0xFFFF);
    zipbuild::add16(z, 0xFFFF);
    zipbuild::add32(z, 0xFFFFFFFF);
    zipbuild::add32(z, 0xFFFFFFFF);
    zipbuild::add16(z, 0);
    return z;
}

// A one-entry archive whose central header carries the MS-DOS folder
// attribute and gives its sizes as ZIP64 values (both zero).
Bytes withZip64FolderSizes(const Bytes& zip) {
    auto get32 = [&](size_t at) { return uint32_t(zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 | uint32_t(zip[at + 3]) << 24); };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i)); };
    size_t end = zip.size() - 22;
    size_t header = get32(end + 16);
    size_t nameLength = zip[header + 28] | zip[header + 29] << 8;
    Bytes z(zip.begin(), zip.begin() + long(header + 46 + nameLength));
    put32(z, header + 20, 0xFFFFFFFF);
    put32(z, header + 24, 0xFFFFFFFF);
    z[header + 30] = 20;
    put32(z, header + 38, 0x10);
    zipbuild::add16(z, 1);
    zipbuild::add16(z, 16);
    z.resize(z.size() + 16, 0);
    Bytes endRecord(zip.begin() + long(end), zip.end());
    put32(endRecord, 12, get32(end + 12) + 20);
    z.insert(z.end(), endRecord.begin(), endRecord.end());
    return z;
}

// A one-entry archive as a Unix tool writes it (made by 3, the UTF-8 name
// not marked as such) whose local extra field is four bytes that are no
// whole block.
Bytes unixNameWithCutExtra(const std::string& name) {
    Bytes zip = zipbuild::build(archiveOf({{name, "text"}}));
    size_t nameEnd = 30 + name.size();
    Bytes z(zip.begin(), zip.begin() + long(nameEnd));
    z[28] = 4;
    for (uint8_t b : {0x58, 0x00, 0x33, 0x55})
        z.push_back(b);
    z.insert(z.end(), zip.begin() + long(nameEnd), zip.end());
    size_t end = z.size() - 22;
    size_t header = (z[end + 16] | z[end + 17] << 8) + 4;
    z[header + 5] = 3;
    z[end + 16] = uint8_t(header);
    z[end + 17] = uint8_t(header >> 8);
    return z;
}

std::vector<std::string> oddDefaults(MksfxTest& t, const std::string& zip, const std::string& output) {
    return {"--stub", t.makeStub(minipe::Options()), zip, output};
}

void expectSameAsFileBuild(MksfxTest& t, const Bytes& got) {
    Outcome r = MksfxTest::mksfx({"--stub", t.at("stub.exe"), t.at("in.zip"), t.at("reference.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readBytes(t.at("reference.exe")) == got) << "differs from the build from files";
}

// The central directory headers of an archive from zipbuild (no extra
// fields or comments) in the reverse order: the directory then lists the
// entries in another order than the file holds them.
Bytes withDirectoryReversed(const Bytes& zip) {
    size_t end = zip.size() - 22;
    size_t directory = get32(zip, end + 16);
    std::vector<Bytes> headers;
    for (size_t at = directory; at < end; at += 46 + get16(zip, at + 28))
        headers.emplace_back(zip.begin() + long(at), zip.begin() + long(at + 46 + get16(zip, at + 28)));
    Bytes out(zip.begin(), zip.begin() + long(directory));
    for (auto h = headers.rbegin(); h != headers.rend(); ++h)
        out.insert(out.end(), h->begin(), h->end());
    out.insert(out.end(), zip.begin() + long(end), zip.end());
    return out;
}

// Where the local header of the entry named name begins.
size_t localHeaderOf(const Bytes& zip, const std::string& name) {
    for (const CentralEntry& e : readDirectory(zip).entries)
        if (e.name == name)
            return e.localOffset;
    ADD_FAILURE() << name << " is not in the archive";
    return 0;
}

const OddCase oddCases[] = {
    // zip reading from a pipe writes ZIP64 end records and descriptors
    // although every value fits in 32 bits.
    {"zip64_from_a_pipe",
     [](MksfxTest& t, OddRun&) {
         shell("seq 1 3000 | zip -q in.zip -", t.dir);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     0, "",
     [](MksfxTest& t, const OddResult&) {
         expectFinished(readBytes(t.at("out.exe")), readBytes(t.at("stub.exe")), readBytes(t.at("in.zip")),
                        Expect());
         expectReadersAgree(t.at("out.exe"));
     }},
    // Found by fuzz_roundtrip: the slash a folder attribute asks for came
    // before the ZIP64 sizes were read, so a rebuilt archive read back as
    // another name.
    {"zip64_sizes_of_a_folder",
     [](MksfxTest& t, OddRun&) {
         writeBytes(t.at("in.zip"), withZip64FolderSizes(zipbuild::build(archiveOf({{"dir", ""}}))));
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     0, "",
     [](MksfxTest& t, const OddResult&) {
         EXPECT_EQ(run({"unzip", "-Z1", t.at("out.exe")}).out, "dir/\n");
         expectReadersAgree(t.at("out.exe"));
     }},
    // Found by fuzz_roundtrip: the Unicode Path block mksfx adds for such a
    // name went behind bytes where every reader stops, and was added again
    // each time the file was rebuilt.
    {"unicode_path_before_a_cut_extra_field",
     [](MksfxTest& t, OddRun&) {
         writeBytes(t.at("in.zip"), unixNameWithCutExtra("Gr\xC3\xB6\xC3\x9F" "e.txt"));
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     0, "",
     [](MksfxTest& t, const OddResult&) {
         Bytes out = readBytes(t.at("out.exe"));
         size_t local = readRecord(out).archiveOffset;
         size_t extra = local + 30 + (out[local + 26] | out[local + 27] << 8);
         EXPECT_EQ(out[extra] | out[extra + 1] << 8, 0x7075) << "the Unicode Path block comes first";
         Outcome again = MksfxTest::mksfx({"--stub", t.at("stub.exe"), t.at("out.exe"), t.at("again.exe")});
         ASSERT_EQ(again.status, 0) << again.err;
         EXPECT_TRUE(readBytes(t.at("again.exe")) == out) << "the finished file, rebuilt, changes";
     }},
    {"zip64_beyond_32_bits",
     [](MksfxTest& t, OddRun&) {
         Bytes zip = zipbuild::build(archiveOf({{"a.txt", "a"}}));
         writeBytes(t.at("in.zip"), withZip64End(zip, 1, 0x100000000ULL, 0x80));
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "ZIP64 archives are not supported beyond", nullptr},
    {"output_is_the_archive",
     [](MksfxTest& t, OddRun&) { return oddDefaults(t, t.simpleZip(), t.at("in.zip")); },
     1, "the output is the archive itself", nullptr},
    {"output_is_the_stub",
     [](MksfxTest& t, OddRun&) {
         return std::vector<std::string>{"--stub", t.makeStub({}), t.simpleZip(), t.at("stub.exe")};
     },
     1, "the output is the stub itself", nullptr},
    {"output_is_a_hard_link_to_the_archive",
     [](MksfxTest& t, OddRun&) {
         EXPECT_EQ(link(t.simpleZip().c_str(), t.at("out.exe").c_str()), 0);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "the output is the archive itself", nullptr},
    {"output_is_a_fifo",
     [](MksfxTest& t, OddRun&) {
         EXPECT_EQ(mkfifo(t.at("out.exe").c_str(), 0644), 0);
         return oddDefaults(t, t.simpleZip(), t.at("out.exe"));
     },
     1, "is a FIFO", nullptr},
    {"output_is_a_symlink",
     [](MksfxTest& t, OddRun&) {
         writeText(t.at("target.exe"), "old contents");
         EXPECT_EQ(symlink("target.exe", t.at("out.exe").c_str()), 0);
         return oddDefaults(t, t.simpleZip(), t.at("out.exe"));
     },
     1, "is a symbolic link", nullptr},
    {"output_is_a_device",
     [](MksfxTest& t, OddRun&) { return oddDefaults(t, t.simpleZip(), "/dev/null"); },
     1, "/dev/null: the output exists and is a character device", nullptr},
    {"output_is_a_folder",
     [](MksfxTest& t, OddRun&) {
         fs::create_directory(t.at("out.exe"));
         return oddDefaults(t, t.simpleZip(), t.at("out.exe"));
     },
     1, "is a folder", nullptr},
    {"sigint_while_reading",
     [](MksfxTest& t, OddRun& how) {
         how.stdinPipe = true;
         how.signal = SIGINT;
         return oddDefaults(t, "-", t.at("out.exe"));
     },
     128 + SIGINT, "interrupted (SIGINT)", nullptr},
    {"sigterm_while_reading",
     [](MksfxTest& t, OddRun& how) {
         how.stdinPipe = true;
         how.signal = SIGTERM;
         return oddDefaults(t, "-", t.at("out.exe"));
     },
     128 + SIGTERM, "terminated (SIGTERM)", nullptr},
    // A real SIGXFSZ: the limit is hit with the signal's default disposition.
    {"file_size_limit",
     [](MksfxTest& t, OddRun& how) {
         how.fileSizeLimit = 16 * 1024;
         zipbuild::Archive a;
         a.entries.push_back({"big.bin", randomBytes(64 * 1024, 3)});
         return oddDefaults(t, t.makeZip(a), t.at("out.exe"));
     },
     1, "the file size limit was reached (SIGXFSZ)", nullptr},
    {"archive_from_standard_input",
     [](MksfxTest& t, OddRun& how) {
         how.stdinFile = t.simpleZip();
         return oddDefaults(t, "-", t.at("out.exe"));
     },
     0, "", [](MksfxTest& t, const OddResult&) { expectSameAsFileBuild(t, readBytes(t.at("out.exe"))); }},
    {"finished_file_to_standard_output",
     [](MksfxTest& t, OddRun&) { return oddDefaults(t, t.simpleZip(), "-"); },
     0, "", [](MksfxTest& t, const OddResult& r) { expectSameAsFileBuild(t, Bytes(r.out.begin(), r.out.end())); }},
    {"short_help",
     [](MksfxTest&, OddRun&) { return std::vector<std::string>{"-h"}; },
     0, "", [](MksfxTest&, const OddResult& r) { EXPECT_EQ(r.out.rfind("Usage: mksfx", 0), 0u) << r.out; }},
    // unzip -t says of any empty ZIP that it is empty (exit 1), never that it
    // is damaged.
    {"empty_archive",
     [](MksfxTest& t, OddRun&) { return oddDefaults(t, t.makeZip(zipbuild::Archive()), t.at("out.exe")); },
     0, "",
     [](MksfxTest& t, const OddResult&) {
         Outcome test = run({"unzip", "-t", t.at("out.exe")});
         std::string said = test.out + test.err;
         EXPECT_EQ(test.status, 1) << said;
         EXPECT_NE(said.find("zipfile is empty"), std::string::npos) << said;
         EXPECT_EQ(said.find("corrupt"), std::string::npos) << said;
     }},
    {"symlink_from_zip",
     [](MksfxTest& t, OddRun&) {
         shell("echo text > target.txt && ln -s target.txt link && zip -qy in.zip target.txt link && "
               "rm link target.txt",
               t.dir);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "entry \"link\": a symbolic link", nullptr},
    {"symlink_from_7z",
     [](MksfxTest& t, OddRun&) {
         shell("echo text > target.txt && ln -s target.txt link && 7z a -tzip -snl in.zip target.txt link "
               ">/dev/null && rm link target.txt",
               t.dir);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "entry \"link\": a symbolic link", nullptr},
    {"finished_file_as_stub",
     [](MksfxTest& t, OddRun&) {
         Outcome r = MksfxTest::mksfx({"--stub", t.makeStub({}), t.simpleZip(), t.at("finished.exe")});
         EXPECT_EQ(r.status, 0) << r.err;
         return std::vector<std::string>{"--stub", t.at("finished.exe"), t.at("in.zip"), t.at("out.exe")};
     },
     1, "finished.exe: this is a finished self-extractor, not a stub", nullptr},
    // 65,535 central headers on one local entry of 1 MiB.
    {"entries_sharing_local_data",
     [](MksfxTest& t, OddRun&) {
         Bytes one = zipbuild::build(archiveOf({{"bomb.bin", std::string(1 << 20, 'b'), 8}}));
         uint32_t directory = get32(one, one.size() - 22 + 16);
         Bytes central(one.begin() + directory, one.end() - 22);
         Bytes zip(one.begin(), one.begin() + directory);
         for (int i = 0; i < 65535; i++)
             zip.insert(zip.end(), central.begin(), central.end());
         Bytes end(one.end() - 22, one.end());
         minipe::put16(end, 8, 65535);
         minipe::put16(end, 10, 65535);
         minipe::put32(end, 12, uint32_t(central.size() * 65535));
         zip.insert(zip.end(), end.begin(), end.end());
         writeBytes(t.at("in.zip"), zip);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "entries \"bomb.bin\" and \"bomb.bin\" overlap in the archive (possible zip bomb)", nullptr},
    // Of two damaged entries the first in the directory's order is named,
    // though the local headers are read in the file's order and the
    // directory is read before them.
    {"local_header_named_before_a_later_directory_fault",
     [](MksfxTest& t, OddRun&) {
         Bytes zip = zipbuild::build(archiveOf({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"}}));
         zip[localHeaderOf(zip, "b.txt")] = 'X';
         size_t end = zip.size() - 22;
         zip[get32(zip, end + 16) + 3 * (46 + 5)] = 'X';   // the fourth central header
         writeBytes(t.at("in.zip"), zip);
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "entry \"b.txt\" has no local header", nullptr},
    {"first_in_the_directory_named_first",
     [](MksfxTest& t, OddRun&) {
         Bytes zip = zipbuild::build(archiveOf({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"}}));
         zip[localHeaderOf(zip, "b.txt")] = 'X';
         zip[localHeaderOf(zip, "d.txt")] = 'X';
         writeBytes(t.at("in.zip"), withDirectoryReversed(zip));
         return oddDefaults(t, t.at("in.zip"), t.at("out.exe"));
     },
     1, "entry \"d.txt\" has no local header", nullptr},
    // A comment ending in a cut-off end record signature: the zeros of the
    // padding would complete it, and unzip -l would list an empty archive.
    {"comment_completed_by_padding",
     [](MksfxTest& t, OddRun&) {
         zipbuild::Archive a = archiveOf({{"a.txt", "a"}, {"b.txt", "b"}});
         a.comment = std::string("note PK\x05\x06", 9);
         return oddDefaults(t, t.makeZip(a), t.at("out.exe"));
     },
     1, "the archive comment holds an end record signature", nullptr},
    // unzip takes the last signature even when its comment cannot fit.
    {"comment_with_a_signature_that_cannot_fit",
     [](MksfxTest& t, OddRun&) {
         zipbuild::Archive a = archiveOf({{"a.txt", "a"}, {"b.txt", "b"}});
         a.comment = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xff\xff";
         return oddDefaults(t, t.makeZip(a), t.at("out.exe"));
     },
     1, "the archive comment holds an end record signature", nullptr},
    {"comment_and_padding",
     [](MksfxTest& t, OddRun&) {
         zipbuild::Archive a = archiveOf({{"a.txt", "a"}, {"b.txt", "b"}});
         a.comment = "PK 05 06 spelt out, not the signature";
         return oddDefaults(t, t.makeZip(a), t.at("out.exe"));
     },
     0, "", [](MksfxTest& t, const OddResult&) { expectReadersAgree(t.at("out.exe")); }},
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

// Runs mksfx as how says; the folder is polled for the temporary file
// before a signal is sent.
OddResult runOdd(const std::vector<std::string>& args, const OddRun& how, const std::string& dir) {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    int pipeFds[2] = {-1, -1};
    if (how.stdinPipe && pipe(pipeFds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        int input = how.stdinPipe ? pipeFds[0]
                                  : open(how.stdinFile.empty() ? "/dev/null" : how.stdinFile.c_str(), O_RDONLY);
        dup2(input, 0);
        if (how.stdinPipe)
            close(pipeFds[1]);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (how.fileSizeLimit >= 0) {
            struct rlimit limit = {rlim_t(how.fileSizeLimit), rlim_t(how.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_DFL);
        }
        std::vector<char*> argv = {const_cast<char*>(MKSFX_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (how.stdinPipe)
        close(pipeFds[0]);
    if (how.signal) {
        for (int i = 0; i < 1000; i++) {
            bool temp = false;
            for (const std::string& name : listFolder(dir))
                temp = temp || name.rfind(".out.exe.", 0) == 0;
            if (temp)
                break;
            usleep(10000);
        }
        kill(pid, how.signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (how.stdinPipe)
        close(pipeFds[1]);
    OddResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class OddInput : public MksfxTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddInput, MessageExitCodeAndNothingLeftBehind) {
    const OddCase& c = GetParam();
    for (const char* tool : {"zip", "unzip", "7z"})
        if (!haveProgram(tool))
            GTEST_FAIL() << tool << " is not installed";
    OddRun how;
    std::vector<std::string> args = c.args(*this, how);
    std::set<std::string> before = listFolder(dir);
    std::map<std::string, Bytes> contents;
    for (const std::string& name : before)
        if (fs::is_regular_file(at(name)))
            contents[name] = readBytes(at(name));

    OddResult r = runOdd(args, how, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_EQ(r.err.rfind("mksfx: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(listFolder(dir), before) << "no output and no temporary file may be left";
        for (const auto& kept : contents)
            EXPECT_TRUE(readBytes(at(kept.first)) == kept.second) << kept.first << " was changed";
    } else {
        EXPECT_EQ(r.err, "");
        std::set<std::string> after = listFolder(dir);
        for (const std::string& name : after)
            EXPECT_TRUE(before.count(name) || name == "out.exe") << "left behind: " << name;
    }
    if (c.check)
        c.check(*this, r);
}

INSTANTIATE_TEST_SUITE_P(Odd, OddInput, ::testing::ValuesIn(oddCases),
                         [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

// --sign: a file that osslsigncode verifies, unzip tests and the start-up
// checks (run natively by sfxrun) accept; osslsigncode's own refusal and a
// missing osslsigncode are one-line errors that leave nothing behind.
TEST_F(MksfxTest, SignsTheFinishedFile) {
    if (!haveProgram("osslsigncode") || !haveProgram("openssl") || !fs::exists(SFXRUN_PATH))
        GTEST_FAIL() << "osslsigncode, openssl or sfxrun is missing";
    ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                    "-subj '/CN=Test signer' 2>/dev/null",
                    dir)
                  .status,
              0);
    std::string zip = simpleZip();
    for (const minipe::Options& stubOptions : {minipe::Options(), pe32Plus()}) {
        std::string stub = makeStub(stubOptions);
        Outcome r = mksfx({"--stub", stub, "--sign", at("cert.pem"), at("key.pem"), zip, at("signed.exe")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"osslsigncode", "verify", "-CAfile", at("cert.pem"), "-in", at("signed.exe")}).status, 0);
        EXPECT_EQ(unzipTest(at("signed.exe")), 0);
        Outcome unpack = run({SFXRUN_PATH, at("signed.exe"), "/AUTO", at("x")});
        EXPECT_EQ(unpack.status, 0) << unpack.out << unpack.err;
        EXPECT_EQ(readBytes(at("x/hello.txt")), Bytes({'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}));
        fs::remove_all(at("x"));
        fs::remove(at("signed.exe"));
    }

    // A full checksum goes with signing when it starts after the headers
    // after all (the raw bit) or is not written.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--full-stub-crc", "--flags", "800"}, {"--full-stub-crc", "--no-stub-crc"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--stub", at("stub.exe"), "--sign", at("cert.pem"), at("key.pem"), zip, at("s.exe")});
        Outcome r = mksfx(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Outcome unpack = run({SFXRUN_PATH, at("s.exe"), "/AUTO", at("x")});
        EXPECT_EQ(unpack.status, 0) << unpack.out << unpack.err;
        fs::remove_all(at("x"));
        fs::remove(at("s.exe"));
    }

    std::set<std::string> before = listFolder(dir);
    Outcome badKey = mksfx({"--stub", at("stub.exe"), "--sign", at("cert.pem"), at("cert.pem"), zip, at("out.exe")});
    EXPECT_EQ(badKey.status, 1);
    EXPECT_NE(badKey.err.find("mksfx: --sign: osslsigncode could not sign"), std::string::npos) << badKey.err;
    EXPECT_EQ(std::count(badKey.err.begin(), badKey.err.end(), '\n'), 1) << badKey.err;
    Outcome missing = shell("PATH=/nonexistent " + std::string(MKSFX_PATH) + " --stub stub.exe --sign cert.pem " +
                                "key.pem in.zip out.exe",
                            dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("osslsigncode is not installed"), std::string::npos) << missing.err;
    EXPECT_EQ(listFolder(dir), before);
}

// Other tools read what we sign. The archive of the default layout lies
// wholly after the image, so 7-Zip finds it where the image ends, whether
// the image ends with its last section or (signed) with the certificate;
// the earlier layout keeps the archive inside the image's last section,
// which 7-Zip lists as a section unless told that the file is a ZIP.
TEST_F(MksfxTest, PeersTestEveryLayoutSignedOrNot) {
    if (!haveProgram("osslsigncode") || !haveProgram("openssl") || !haveProgram("7z") ||
        !haveProgram("unzip"))
        GTEST_FAIL() << "osslsigncode, openssl, 7z or unzip is missing";
    ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
                    "-subj '/CN=Test signer' 2>/dev/null",
                    dir)
                  .status,
              0);
    // A first entry far longer than the section's head: its data would
    // begin before any offset a reader takes the archive to start at.
    std::string zip = makeZip(archiveOf({{"data.bin", randomBytes(300000, 9)}, {"a.txt", "a\n", 8}}));
    for (const char* stub : {STUB32_PATH, STUB64_PATH}) {
        for (bool inSection : {false, true}) {
            for (bool sign : {false, true}) {
                SCOPED_TRACE(std::string(stub) + (inSection ? ", in the section" : ", after the image") +
                             (sign ? ", signed" : ", unsigned"));
                std::vector<std::string> args = {"--stub", stub, zip, at("out.exe")};
                if (inSection)
                    args.insert(args.begin(), "--archive-in-section");
                if (sign)
                    args.insert(args.begin(), {"--sign", at("cert.pem"), at("key.pem")});
                Outcome made = mksfx(args);
                ASSERT_EQ(made.status, 0) << made.err;
                EXPECT_EQ(unzipTest(at("out.exe")), 0);
                std::vector<std::string> test = {"7z", "t", at("out.exe")};
                if (inSection)
                    test.insert(test.begin() + 2, "-tzip");
                Outcome tested = run(test);
                EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
                EXPECT_NE(tested.out.find("Type = zip"), std::string::npos) << tested.out;
                EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested.out;
                EXPECT_NE(tested.out.find("Files: 2\n"), std::string::npos) << tested.out;
                fs::remove(at("out.exe"));
            }
        }
    }
}

// The whole-archive checksum: one entry for a single file, none with
// --no-archive-crc (and the file as before); the raw bit asks for the
// table like the option does. Each volume of a spanned set has its own.
TEST_F(MksfxTest, ArchiveChecksumTable) {
    std::string stub = makeStub(minipe::Options());
    std::string zip = simpleZip();
    Expect plain;
    plain.archiveChecksum = false;
    Bytes without = build({"--stub", stub, "--no-archive-crc", zip, at("a.exe")}, at("a.exe"));
    ASSERT_NO_FATAL_FAILURE(expectFinished(without, readBytes(stub), readBytes(zip), plain));
    Bytes raw = build({"--stub", stub, "--no-archive-crc", "--flags", "8000000", zip, at("b.exe")}, at("b.exe"));
    ASSERT_NO_FATAL_FAILURE(expectFinished(raw, readBytes(stub), readBytes(zip), Expect()));
    for (bool inSection : {false, true}) {
        std::vector<std::string> args = {"--stub", stub, zip, at("c.exe")};
        if (inSection)
            args.insert(args.begin(), "--archive-in-section");
        Expect want;
        want.archiveInSection = inSection;
        ASSERT_NO_FATAL_FAILURE(expectFinished(build(args, at("c.exe")), readBytes(stub), readBytes(zip), want));
    }

    // A set of several disks: one entry per volume, over the volume's bytes
    // of the archive (volume 1 of .exe volumes from archiveOffset on).
    std::string big = makeZip(archiveOf({{"a.bin", randomBytes(9000, 3)}, {"b.bin", randomBytes(9000, 4)}}),
                              "big.zip");
    for (bool exeVolumes : {false, true}) {
        SCOPED_TRACE(exeVolumes ? ".exe volumes" : ".zip volumes");
        fs::remove_all(at("set.disks"));
        std::vector<std::string> args = {"--stub", stub, "--span", "8k", big, at("set.exe")};
        if (exeVolumes)
            args.insert(args.begin(), "--exe-volumes");
        Outcome made = mksfx(args);
        ASSERT_EQ(made.status, 0) << made.err;
        Bytes exe = readBytes(at("set.disks/1/set.exe"));
        Record r = readRecord(exe);
        ASSERT_TRUE(r.configFlags & SFX_ARCHIVE_CHECKSUM);
        size_t disks = 0;
        while (fs::exists(at("set.disks/" + std::to_string(disks + 1))))
            disks++;
        ASSERT_GE(disks, 3u);
        ASSERT_EQ(r.checksumCount, disks);
        EXPECT_EQ(r.stringsOffset, r.checksumsOffset + 8 * disks);
        EXPECT_EQ(r.stubCrc, expectedStubCrc(exe, r, true));
        for (size_t d = 1; d <= disks; d++) {
            SCOPED_TRACE("disk " + std::to_string(d));
            std::string name = exeVolumes ? "set.exe" : "set.zip";
            Bytes volume = readBytes(at("set.disks/" + std::to_string(d) + "/" + name));
            size_t from = d == 1 && exeVolumes ? r.archiveOffset : 0;
            uint32_t length = get32(exe, r.checksumsOffset + 8 * (d - 1));
            EXPECT_EQ(from + length, volume.size());
            EXPECT_EQ(get32(exe, r.checksumsOffset + 8 * (d - 1) + 4), zcrc(volume.data() + from, length));
        }
    }
}

TEST_F(MksfxTest, MissingOperands) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {at("in.zip")}, {"--folder"}}) {
        Outcome r = mksfx(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.rfind("mksfx: ", 0), 0u) << r.err;
    }
}

// A write that fails half way (the file size limit stands in for a full
// disk) leaves neither the output nor the temporary file behind, and an
// existing output file keeps its old contents.
TEST_F(MksfxTest, FailedWriteLeavesNothingBehind) {
    std::string stub = makeStub(minipe::Options());
    zipbuild::Archive a;
    a.entries.push_back({"big.bin", randomBytes(64 * 1024, 2)});
    std::string zip = makeZip(a);
    writeText(at("out.exe"), "old contents");
    std::set<std::string> before = listFolder(dir);

    Outcome r = mksfx({"--stub", stub, zip, at("out.exe")}, 16 * 1024);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listFolder(dir), before);
    Bytes old = readBytes(at("out.exe"));
    EXPECT_EQ(std::string(old.begin(), old.end()), "old contents");

    Outcome missingFolder = mksfx({"--stub", stub, zip, at("no/such/folder/out.exe")});
    EXPECT_NE(missingFolder.status, 0);
    EXPECT_NE(missingFolder.err.find("cannot create a temporary file"), std::string::npos)
        << missingFolder.err;
}

TEST_F(MksfxTest, ReplacesAnExistingOutput) {
    std::string stub = makeStub(minipe::Options());
    std::string zip = simpleZip();
    writeText(at("out.exe"), "old contents");
    Bytes out = build({"--stub", stub, zip, at("out.exe")}, at("out.exe"));
    expectFinished(out, readBytes(stub), readBytes(zip), Expect());
    EXPECT_EQ(listFolder(dir), (std::set<std::string>{"in.zip", "out.exe", "stub.exe"}));
}

// ---- entries the stub cannot extract ---------------------------------------------------

struct EntryCase {
    const char* name;
    zipbuild::Entry entry;
    const char* refusal;   // null: accepted
};

const EntryCase entryCases[] = {
    {"stored", {"a.txt", "text"}, nullptr},
    {"deflated", {"a.txt", "text text text text", 8}, nullptr},
    // LZMA: ZIP's header (version, properties size 5), lc/lp/pb, dictionary.
    {"lzma", {"a.txt", std::string("\x09\x14\x05\x00\x5d\x00\x00\x10\x00rest", 13), 14}, nullptr},
    {"lzma_64_mib", {"a.txt", std::string("\x09\x14\x05\x00\x5d\x00\x00\x00\x04rest", 13), 14}, nullptr},
    {"lzma_dictionary_over_64_mib", {"a.txt", std::string("\x09\x14\x05\x00\x5d\x01\x00\x00\x04", 9), 14},
     "LZMA dictionary of 65 MiB"},
    {"lzma_lc_lp_over_4", {"a.txt", std::string("\x09\x14\x05\x00\x15\x00\x00\x01\x00", 9), 14},
     "LZMA properties"},
    {"lzma_properties_size_4", {"a.txt", std::string("\x09\x14\x04\x00\x5d\x00\x00\x01\x00", 9), 14},
     "LZMA properties"},
    {"lzma_shorter_than_its_header", {"a.txt", "lzma", 14}, "shorter than its header"},
    // Encrypted: its properties cannot be read, and the stub looks at them.
    {"lzma_encrypted", {"a.txt", "twelve bytes+lzma data", 14, 0x0001}, nullptr},
    {"method_12", {"a.txt", "bzip2 bytes", 12}, "compression method 12"},
    {"aes", {"a.txt", "aes encrypted bytes", 99, 0x0001}, "AES"},
    {"strong_encryption", {"a.txt", "strongly encrypted bytes", 0, 0x0041}, "strong encryption"},
    {"encrypted", {"a.txt", "twelve bytes+data", 0, 0x0001}, nullptr},
    {"encrypted_12_bytes", {"a.txt", "twelve bytes", 0, 0x0001}, nullptr},
    {"encrypted_too_short", {"a.txt", "eleven byte", 0, 0x0001}, "12-byte encryption header"},
    {"name_200_bytes", {std::string(196, 'n') + ".txt", "x"}, nullptr},
    {"name_201_bytes", {std::string(197, 'n') + ".txt", "x"}, "longer than 200 bytes"},
    {"empty_name", {"", "x"}, "name is empty"},
    {"dotdot", {"../evil.txt", "x"}, ".."},
    {"dotdot_inside", {"a/../../evil.txt", "x"}, ".."},
    {"dotdot_backslash", {"a\\..\\evil.txt", "x"}, ".."},
    {"dotdot_at_end", {"a/..", "x"}, ".."},
    {"dotdot_folder", {"../", ""}, ".."},
    // Windows drops trailing dots and spaces: these are ".." once opened.
    {"dotdot_space", {"a/.. /evil.txt", "x"}, ".."},
    {"three_dots", {".../evil.txt", "x"}, ".."},
    {"drive_letter", {"C:\\evil.txt", "x"}, "colon"},
    {"drive_relative", {"c:evil.txt", "x"}, "colon"},
    {"colon", {"file.txt:stream", "x"}, "colon"},
    {"double_slash", {"//server/share/evil.txt", "x"}, "absolute or UNC"},
    {"unc", {"\\\\server\\share\\evil.txt", "x"}, "absolute or UNC"},
    {"mixed_slashes", {"/\\evil.txt", "x"}, "absolute or UNC"},
    {"one_leading_slash", {"/etc/fine.txt", "x"}, nullptr},
    {"one_leading_backslash", {"\\fine.txt", "x"}, nullptr},
    {"dots_in_names", {"a..b/..c/d../...txt", "x"}, nullptr},
    {"backslash_separators", {"dir\\sub\\file.txt", "x"}, nullptr},
    {"folder_with_data", {"dir/", "not empty"}, "folder entry that carries data"},
    // Found by fuzz_roundtrip: the stub read "dir/a\0b/" as the file "dir/a".
    {"nul_in_name", {std::string("dir/a\0b/", 8), ""}, "NUL byte"},
    {"nul_in_file_name", {std::string("a.txt\0.exe", 10), "x"}, "NUL byte"},
    // Characters no Windows name holds, in the file's name and in a folder's.
    {"less_than", {"a<b.txt", "x"}, "no Windows name can hold"},
    {"greater_than", {"dir>/b.txt", "x"}, "no Windows name can hold"},
    {"quote", {"say \"hi\".txt", "x"}, "no Windows name can hold"},
    {"pipe", {"a|b.txt", "x"}, "no Windows name can hold"},
    {"question_mark", {"what?.txt", "x"}, "no Windows name can hold"},
    {"star", {"dir/*.txt", "x"}, "no Windows name can hold"},
    {"control_1", {"a\x01" "b.txt", "x"}, "no Windows name can hold"},
    {"control_31_in_folder", {"dir\x1f/b.txt", "x"}, "no Windows name can hold"},
    // A double-byte character whose second byte is that of "|" (code page
    // 932's full-width hyphen) in a name that is not UTF-8.
    {"double_byte_with_pipe_code", {"\x81\x7c.txt", "x"}, nullptr},
    // Parts made only of dots and blanks, which Windows drops.
    {"dot_blank_dot", {". ./x.txt", "x"}, "leads out of the destination folder (..)"},
    {"dotdot_blank_first", {".. /x", "x"}, "leads out of the destination folder (..)"},
    {"dot_first", {"./x.txt", "x"}, "a part made only of dots and blanks (\".\")"},
    {"dot_inside", {"a/./b.txt", "x"}, "a part made only of dots and blanks (\".\")"},
    {"dot_blank", {"a/. /b.txt", "x"}, "a part made only of dots and blanks (\". \")"},
    {"blanks_only", {"a/  /b.txt", "x"}, "a part made only of dots and blanks (\"  \")"},
    {"dot_folder_entry", {"a/./", ""}, "a part made only of dots and blanks (\".\")"},
    {"leading_dots_in_a_name", {"..a/.b/c..", "x"}, nullptr},
    {"empty_part", {"a//b.txt", "x"}, nullptr},
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class Entries : public MksfxTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entries, RefusedOrAcceptedByName) {
    const EntryCase& c = GetParam();
    zipbuild::Archive a;
    a.entries.push_back({"first.txt", "an innocent entry"});
    a.entries.push_back(c.entry);
    std::string zip = makeZip(a);
    std::string stub = makeStub(minipe::Options());
    Outcome r = mksfx({"--stub", stub, zip, at("out.exe")});
    if (c.refusal) {
        EXPECT_NE(r.status, 0);
        std::string shown = c.entry.name;   // control bytes show as '?'
        std::replace_if(shown.begin(), shown.end(), [](char ch) { return uint8_t(ch) < 0x20; }, '?');
        EXPECT_NE(r.err.find("\"" + shown + "\""), std::string::npos) << "names the entry: " << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(at("out.exe")));
    } else {
        ASSERT_EQ(r.status, 0) << r.err;
        Expect want;
        want.flags |= (c.entry.flags & 1) ? SFX_ENCRYPTED : 0;
        expectFinished(readBytes(at("out.exe")), readBytes(stub), readBytes(zip), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Entries, ::testing::ValuesIn(entryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// ---- archives the stub could not walk as they are ---------------------------------------

struct WalkCase {
    const char* name;
    zipbuild::Archive archive;
};

std::vector<zipbuild::Entry> mixedEntries(zipbuild::Local local) {
    std::vector<zipbuild::Entry> e;
    e.push_back({"folder/", ""});
    e.push_back({"folder/stored.txt", "stored text\n", 0, 0, local});
    e.push_back({"folder/deflated.txt", std::string(2000, 'z') + "\n", 8, 0, local});
    e.push_back({"empty.txt", "", 0, 0, local});
    e.push_back({"empty-deflated.txt", "", 8, 0, local});
    return e;
}

WalkCase walkCase(const char* name, zipbuild::Local local, const std::string& prefix = "",
                  const std::string& between = "", bool offsetsFromArchive = false) {
    zipbuild::Archive a;
    a.entries = mixedEntries(local);
    a.prefix = prefix;
    a.between = between;
    a.offsetsFromArchive = offsetsFromArchive;
    a.comment = "the comment";
    return {name, a};
}

const WalkCase walkCases[] = {
    walkCase("plain", zipbuild::Local::Full),
    walkCase("descriptor_with_signature", zipbuild::Local::Descriptor16),
    walkCase("descriptor_without_signature", zipbuild::Local::Descriptor12),
    walkCase("bytes_in_front", zipbuild::Local::Full, std::string(300, '\x90')),
    walkCase("bytes_in_front_not_counted", zipbuild::Local::Descriptor12, "MZ junk junk", "", true),
    walkCase("bytes_between_entries", zipbuild::Local::Full, "", "junk"),
    walkCase("spanning_marker_in_front", zipbuild::Local::Descriptor16, "PK\x07\x08"),
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walkable : public MksfxTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walkable, RebuiltForTheStub) {
    std::string zip = makeZip(GetParam().archive);
    std::string stub = makeStub(minipe::Options());
    Bytes out = build({"--stub", stub, zip, at("out.exe")}, at("out.exe"));
    ASSERT_FALSE(out.empty());
    expectFinished(out, readBytes(stub), readBytes(zip), Expect());
    EXPECT_EQ(unzipTest(at("out.exe")), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, Walkable, ::testing::ValuesIn(walkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// The local header's own name is replaced by the central one, which is the
// one that was checked.
TEST_F(MksfxTest, LocalNameComesFromTheCentralDirectory) {
    zipbuild::Archive a;
    zipbuild::Entry e = {"safe.txt", "x"};
    e.localName = "../unsafe.txt";
    a.entries.push_back(e);
    std::string zip = makeZip(a);
    std::string stub = makeStub(minipe::Options());
    Bytes out = build({"--stub", stub, zip, at("out.exe")}, at("out.exe"));
    Record r = readRecord(out);
    EXPECT_EQ(walkLikeStub(out, r.archiveOffset, r.endRecordOffset), "");
    EXPECT_EQ(std::string(out.begin() + r.archiveOffset + 30, out.begin() + r.archiveOffset + 38), "safe.txt");
}

// An archive without entries is its end record alone.
TEST_F(MksfxTest, EmptyArchive) {
    std::string zip = makeZip(zipbuild::Archive());
    std::string stub = makeStub(minipe::Options());
    Bytes out = build({"--stub", stub, zip, at("out.exe")}, at("out.exe"));
    Record r = readRecord(out);
    EXPECT_EQ(r.endRecordOffset, r.archiveOffset);
    EXPECT_EQ(r.totalSize, 0u);
    expectFinished(out, readBytes(stub), readBytes(zip), Expect());
}

// ---- a spanned set stopped while it is written ------------------------------------------

// How mksfx --span is stopped while it writes the disk folders: an
// interrupt that strace sends as the folder of disk 2 is made (disk 1 is
// written by then), the file-size limit with SIGXFSZ as it comes or
// ignored (writes fail with EFBIG), or a tmpfs too small for the set (of
// its own mount namespace). No folder of the set may be left, and one line
// says why.
struct SpanStop {
    const char* name;
    const char* prefix;   // shell words in front of mksfx
    bool fullDisk;        // the set goes to a 64 KiB tmpfs
    int status;           // the exit code, or 128 + the signal that ended mksfx
    const char* message;
};

const SpanStop spanStops[] = {
    {"sigint", "exec strace -f -qq -o /dev/null -e trace=mkdir -e inject=mkdir:signal=INT:when=3", false, 128 + SIGINT,
     "interrupted (SIGINT); app.disks was not written"},
    {"sigterm", "exec strace -f -qq -o /dev/null -e trace=mkdir -e inject=mkdir:signal=TERM:when=3", false,
     128 + SIGTERM, "terminated (SIGTERM); app.disks was not written"},
    {"sighup", "exec strace -f -qq -o /dev/null -e trace=mkdir -e inject=mkdir:signal=HUP:when=3", false, 128 + SIGHUP,
     "hung up (SIGHUP); app.disks was not written"},
    {"sigxfsz", "ulimit -f 48;", false, 1, "the file size limit was reached (SIGXFSZ); app.disks was not written"},
    {"efbig", "trap '' XFSZ; ulimit -f 48;", false, 1, "File too large"},
    {"full_disk", "", true, 1, "No space left on device"},
};

void PrintTo(const SpanStop& c, std::ostream* os) { *os << c.name; }

class SpanStopped : public MksfxTest, public ::testing::WithParamInterface<SpanStop> {};

TEST_P(SpanStopped, NothingLeftAndOneLine) {
    const SpanStop& c = GetParam();
    for (const char* tool : {"strace", "unshare"})
        if (!haveProgram(tool))
            GTEST_FAIL() << tool << " is not installed";
    makeStub(minipe::Options());
    makeZip(archiveOf({{"random.bin", randomBytes(300000, 11)}, {"text.txt", std::string(5000, 't'), 8}}));
    std::set<std::string> before = listFolder(dir);
    // mksfx's standard error, apart from what the shell says of a signal.
    std::string mksfx = std::string("'") + MKSFX_PATH + "' --stub stub.exe --span 100k in.zip ";
    std::string errors = " 2>" + at("err.txt");
    Outcome r;
    if (c.fullDisk) {
        // What is left in the tmpfs is listed before its namespace ends.
        fs::create_directory(at("full"));
        before.insert("full");
        r = shell("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs full && " + mksfx + "full/app.exe" +
                      errors + "; status=$?; ls -A full; exit $status'",
                  dir);
        EXPECT_EQ(r.out, "") << "left in the full tmpfs";
    } else {
        // strace takes the place of the shell, which would add a line of
        // its own about the signal.
        r = shell(std::string(c.prefix) + " " + mksfx + "app.exe" + errors, dir);
    }
    Bytes said = readBytes(at("err.txt"));
    std::string err(said.begin(), said.end());
    fs::remove(at("err.txt"));
    EXPECT_EQ(r.signal ? 128 + r.signal : r.status, c.status) << err << r.err;
    EXPECT_EQ(err.rfind("mksfx: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(listFolder(dir), before) << "a folder of the set is left";
}

INSTANTIATE_TEST_SUITE_P(Span, SpanStopped, ::testing::ValuesIn(spanStops),
                         [](const ::testing::TestParamInfo<SpanStop>& info) { return std::string(info.param.name); });

// ---- the third-party corpus ------------------------------------------------------------

struct CorpusCase {
    const char* file;
    const char* refusal;    // part of the error, or null when accepted
    const char* password;   // for unzip -t
};

const CorpusCase corpusCases[] = {
    {"klauspost-FuzzReader-enc.zip", nullptr, ""},
    {"klauspost-FuzzReader-raw.zip", nullptr, ""},
    {"libarchive-bsdcpio-test_option_passphrase.zip", nullptr, "pass1"},
    {"libarchive-bsdunzip-test_I.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_basic.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_encrypted.zip", "AES", ""},
    {"libarchive-bsdunzip-test_f_new.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_f_old.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_singlefile.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_symlink_1.zip", "symbolic link", ""},
    {"libarchive-bsdunzip-test_symlink_2.zip", nullptr, ""},
    {"libarchive-bsdunzip-test_symlink_dotdot.zip", "symbolic link", ""},
    {"libarchive-bsdunzip-test_t_bad.zip", nullptr, ""},
    {"libarchive-ossfuzz-corpus.zip", nullptr, ""},
    {"libarchive-rf_zip.zip", nullptr, ""},
    {"libarchive-rf_zip_7075_utf8_paths.zip", nullptr, ""},
    {"libarchive-rf_zip_7z_deflate.zip", "symbolic link", ""},
    // Its first refused entry is a symbolic link; the others use LZMA.
    {"libarchive-rf_zip_7z_lzma.zip", "symbolic link", ""},
    {"libarchive-rf_zip_aes128.zip", "AES", ""},
    {"libarchive-rf_zip_aes256.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large_bzip2.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large_lzma.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large_ppmd.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large_xz.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_large_zstd.zip", "AES", ""},
    {"libarchive-rf_zip_aes256_stored.zip", "AES", ""},
    {"libarchive-rf_zip_bz2_hang.zip", "not a ZIP", ""},
    {"libarchive-rf_zip_bzip2.zipx", "compression method 12", ""},
    {"libarchive-rf_zip_bzip2_multi.zipx", "compression method 12", ""},
    {"libarchive-rf_zip_comment_stored_1.zip", nullptr, ""},
    {"libarchive-rf_zip_comment_stored_2.zip", nullptr, ""},
    {"libarchive-rf_zip_encryption_data.zip", "strong encryption", ""},
    // Its ZIP64 end record counts no entries on this disk and two in all.
    {"libarchive-rf_zip_encryption_header.zip", "several disks", ""},
    {"libarchive-rf_zip_encryption_partially.zip", "strong encryption", ""},
    {"libarchive-rf_zip_extra_padding.zip", "not a ZIP", ""},
    {"libarchive-rf_zip_filename_cp866.zip", nullptr, ""},
    {"libarchive-rf_zip_filename_cp932.zip", nullptr, ""},
    {"libarchive-rf_zip_filename_koi8r.zip", nullptr, ""},
    {"libarchive-rf_zip_filename_utf8_jp.zip", nullptr, ""},
    {"libarchive-rf_zip_filename_utf8_ru.zip", nullptr, ""},
    {"libarchive-rf_zip_filename_utf8_ru2.zip", nullptr, ""},
    {"libarchive-rf_zip_high_compression.zip", nullptr, ""},
    {"libarchive-rf_zip_jar.jar", nullptr, ""},
    {"libarchive-rf_zip_length_at_end.zip", nullptr, ""},
    {"libarchive-rf_zip_lzma.zipx", nullptr, ""},
    {"libarchive-rf_zip_lzma_alone_leak.zipx", "not a ZIP", ""},
    {"libarchive-rf_zip_lzma_multi.zipx", nullptr, ""},
    {"libarchive-rf_zip_lzma_stream_end.zipx", nullptr, ""},
    {"libarchive-rf_zip_mac_metadata.zip", nullptr, ""},
    {"libarchive-rf_zip_malformed1.zip", "not a ZIP", ""},
    {"libarchive-rf_zip_msdos.zip", nullptr, ""},
    {"libarchive-rf_zip_nested.zip", nullptr, ""},
    {"libarchive-rf_zip_nofiletype.zip", nullptr, ""},
    {"libarchive-rf_zip_padded1.zip", nullptr, ""},
    {"libarchive-rf_zip_padded2.zip", nullptr, ""},
    {"libarchive-rf_zip_padded3.zip", nullptr, ""},
    {"libarchive-rf_zip_pkware_unix.zip", nullptr, ""},
    {"libarchive-rf_zip_ppmd8.zipx", "compression method 98", ""},
    {"libarchive-rf_zip_ppmd8_aes256_streaming.zipx", "AES", ""},
    {"libarchive-rf_zip_ppmd8_crash_1.zipx", "not a ZIP", ""},
    {"libarchive-rf_zip_ppmd8_crash_2.zipx", "not a ZIP", ""},
    {"libarchive-rf_zip_ppmd8_multi.zipx", "compression method 98", ""},
    {"libarchive-rf_zip_sfx.exe", nullptr, ""},
    {"libarchive-rf_zip_symlink.zip", "symbolic link", ""},
    {"libarchive-rf_zip_symlink_unsupported_compression.zip", "symbolic link", ""},
    {"libarchive-rf_zip_traditional_encryption_data.zip", nullptr, "12345678"},
    {"libarchive-rf_zip_uncompressed_size_off_by_4gib.zip", "ZIP64", ""},
    {"libarchive-rf_zip_ux.zip", nullptr, ""},
    // 0xFFFF in every field of the end record, the values in the ZIP64 one.
    {"libarchive-rf_zip_with_invalid_traditional_eocd.zip", nullptr, ""},
    {"libarchive-rf_zip_xz_multi.zipx", "compression method 95", ""},
    // Streamed by Info-ZIP: ZIP64 only in the local headers and descriptors,
    // which are rewritten; the central directory and end record are plain.
    {"libarchive-rf_zip_zip64a.zip", nullptr, ""},
    {"libarchive-rf_zip_zip64b.zip", nullptr, ""},
    {"libarchive-rf_zip_zipx_lzma_oom.zipx", "not a ZIP", ""},
    {"libarchive-rf_zip_zstd.zipx", "compression method 93", ""},
    {"libarchive-rf_zip_zstd_multi.zipx", "compression method 93", ""},
    {"libarchive-test_compat_zip_1.zip", nullptr, ""},
    {"libarchive-test_compat_zip_2.zip", nullptr, ""},
    {"libarchive-test_compat_zip_3.zip", nullptr, ""},
    {"libarchive-test_compat_zip_4.zip", nullptr, ""},
    {"libarchive-test_compat_zip_5.zip", nullptr, ""},
    {"libarchive-test_compat_zip_6.zip", nullptr, ""},
    {"libarchive-test_compat_zip_7.xps", nullptr, ""},
    {"libarchive-test_compat_zip_8.zip", nullptr, ""},
    {"libarchive-test_read_data_into_fd_size_exceeds_declared_deflate.zip", nullptr, ""},
    {"libarchive-test_read_data_into_fd_size_exceeds_declared_stored.zip", nullptr, ""},
    {"libarchive-test_write_disk_appledouble_zip.zip", nullptr, ""},
    {"zlib-blast-method10.zip", "compression method 10", ""},
    {"zlib-puff-vec00.zip", nullptr, ""},
    {"zlib-puff-vec01.zip", nullptr, ""},
    {"zlib-puff-vec02.zip", nullptr, ""},
    {"zlib-puff-vec03.zip", nullptr, ""},
    {"zlib-puff-vec04.zip", nullptr, ""},
    {"zlib-puff-vec05.zip", nullptr, ""},
    {"zlib-puff-vec06.zip", nullptr, ""},
    {"zlib-puff-vec07.zip", nullptr, ""},
    {"zlib-puff-vec08.zip", nullptr, ""},
    {"zlib-puff-vec09.zip", nullptr, ""},
    {"zlib-puff-vec10.zip", nullptr, ""},
    {"zlib-puff-vec11.zip", nullptr, ""},
    {"zlib-puff-vec12.zip", nullptr, ""},
    {"zlib-puff-vec13.zip", nullptr, ""},
    {"zlib-puff-vec14.zip", nullptr, ""},
    {"zlib-puff-vec15.zip", nullptr, ""},
    {"zlib-puff-vec16.zip", nullptr, ""},
    {"zlib-puff-vec17.zip", nullptr, ""},
    {"zlib-puff-vec18.zip", nullptr, ""},
    {"zlib-puff-zeros.raw", "not a ZIP", ""},
    {"zlib-puff-zeros.zip", nullptr, ""},
};

std::string corpusPath(const char* file) {
    return std::string(CORPUS_DIR) + "/" + file;
}

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class Corpus : public MksfxTest, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(Corpus, AcceptedOrRefusedForItsReason) {
    const CorpusCase& c = GetParam();
    std::string input = corpusPath(c.file);
    if (!fs::exists(input))
        GTEST_FAIL() << input << " is missing";
    std::string stub = makeStub(minipe::Options());
    Outcome r = mksfx({"--stub", stub, input, at("out.exe")});
    if (c.refusal) {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(at("out.exe")));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes in = readBytes(input);
    Expect want;
    Directory d = readDirectory(in);
    for (const CentralEntry& e : d.entries)
        if (e.flags & 1)
            want.flags |= SFX_ENCRYPTED;
    expectFinished(readBytes(at("out.exe")), readBytes(stub), in, want);
    if (haveProgram("unzip") && unzipTest(input, c.password) == 0) {
        EXPECT_EQ(unzipTest(at("out.exe"), c.password), 0);
    }
}

std::string corpusTestName(const ::testing::TestParamInfo<CorpusCase>& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(ThirdParty, Corpus, ::testing::ValuesIn(corpusCases), corpusTestName);

// A file added to the corpus needs a line in the table above.
TEST(CorpusTable, CoversEveryFile) {
    if (!fs::exists(CORPUS_DIR))
        GTEST_FAIL() << CORPUS_DIR << " is missing";
    std::set<std::string> listed;
    for (const CorpusCase& c : corpusCases)
        listed.insert(c.file);
    for (const auto& e : fs::directory_iterator(CORPUS_DIR)) {
        std::string name = e.path().filename().string();
        if (name != "README.md") {
            EXPECT_TRUE(listed.count(name)) << name << " is not in the corpus table";
        }
    }
}

// ---- the stubs themselves -----------------------------------------------------------------

class RealStub : public MksfxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealStub, RoundTrip) {
    std::string stub = GetParam();
    if (!fs::exists(stub))
        GTEST_FAIL() << stub << " has not been built";
    if (!haveProgram("zip"))
        GTEST_FAIL() << "zip is not installed";
    fs::create_directories(at("tree/folder"));
    writeText(at("tree/folder/text.txt"), std::string(5000, 't'));
    writeText(at("tree/random.bin"), randomBytes(3000, 3));
    writeText(at("tree/empty.txt"), "");
    ASSERT_EQ(shell("zip -q -r - . | cat > ../in.zip", at("tree")).status, 0);
    for (bool afterHeaders : {false, true}) {
        SCOPED_TRACE(afterHeaders ? "crc after headers" : "crc from the start");
        std::vector<std::string> args = {"--stub", stub, "--overwrite", at("in.zip"), at("out.exe")};
        if (!afterHeaders)
            args.insert(args.begin(), "--full-stub-crc");
        Bytes out = build(args, at("out.exe"));
        Expect want;
        want.flags = SFX_OVERWRITE | (afterHeaders ? SFX_CRC_AFTER_HEADERS : 0);
        expectFinished(out, readBytes(stub), readBytes(at("in.zip")), want);
        EXPECT_EQ(unzipTest(at("out.exe")), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Built, RealStub, ::testing::Values(STUB32_PATH, STUB64_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "pe32" : "pe32plus");
                         });

// The system's own start-up checks and extraction, run natively by sfxrun,
// accept the finished file: stub checksum (both rules), end record, entry
// point, completion, strings, and the walk over a streamed archive.
TEST_F(MksfxTest, SfxrunExtractsTheFinishedFile) {
    if (!fs::exists(SFXRUN_PATH))
        GTEST_FAIL() << SFXRUN_PATH << " has not been built";
    if (!haveProgram("zip"))
        GTEST_FAIL() << "zip is not installed";
    fs::create_directories(at("tree/folder/empty"));
    const std::pair<const char*, std::string> files[] = {
        {"folder/text.txt", std::string(20000, 't')},
        {"random.bin", randomBytes(7000, 4)},
        {"empty.txt", ""},
    };
    for (const auto& f : files)
        writeText(at(std::string("tree/") + f.first), f.second);
    ASSERT_EQ(shell("zip -q -r - . | cat > ../in.zip", at("tree")).status, 0);

    int n = 0;
    for (const minipe::Options& stubOptions : {minipe::Options(), pe32Plus()}) {
        for (bool afterHeaders : {false, true}) {
            SCOPED_TRACE(std::to_string(n));
            std::string stub = makeStub(stubOptions);
            std::string out = at("out" + std::to_string(n) + ".exe");
            std::string into = at("x" + std::to_string(n++));
            std::vector<std::string> args = {"--stub", stub, "--info", "info text", at("in.zip"), out};
            if (!afterHeaders)
                args.insert(args.begin(), "--full-stub-crc");
            ASSERT_EQ(mksfx(args).status, 0);

            Outcome info = run({SFXRUN_PATH, out, "-info"});
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_NE(info.out.find("info text"), std::string::npos) << info.out;

            Outcome unpack = run({SFXRUN_PATH, out, "/AUTO", into});
            EXPECT_EQ(unpack.status, 0) << unpack.out << unpack.err;
            for (const auto& f : files) {
                Bytes got = readBytes(into + "/" + f.first);
                EXPECT_EQ(std::string(got.begin(), got.end()), f.second) << f.first;
            }
            EXPECT_TRUE(fs::is_directory(into + "/folder/empty"));
        }
    }

    // One changed byte in the strings block: the stub checksum refuses it.
    Bytes broken = readBytes(at("out0.exe"));
    Record r = readRecord(broken);
    broken[r.archiveOffset - 2] ^= 1;
    writeBytes(at("broken.exe"), broken);
    Outcome refused = run({SFXRUN_PATH, at("broken.exe"), "-info"});
    EXPECT_NE(refused.err.find("header corrupt"), std::string::npos) << refused.out << refused.err;
}

// The two layouts: the archive after the image (the default) and inside
// the last section (--archive-in-section, as older files have it). Both
// hold the same archive at the same offsets, unzip -t and sfxrun accept
// both, and the start-up checks catch a cut or changed file in both. Only
// the old layout's image grows with the archive.
TEST_F(MksfxTest, BothLayoutsStartAndAreChecked) {
    if (!fs::exists(SFXRUN_PATH))
        GTEST_SKIP() << SFXRUN_PATH << " has not been built";
    const std::string big = randomBytes(300000, 9), text(100000, 'q');
    Bytes zip = zipbuild::build(archiveOf({{"big.bin", big}, {"folder/text.txt", text, 8}}));
    writeBytes(at("in.zip"), zip);
    writeBytes(at("small.zip"), zipbuild::build(archiveOf({{"a.txt", "a"}})));

    int n = 0;
    for (const minipe::Options& stubOptions : {minipe::Options(), pe32Plus()}) {
        std::string stub = makeStub(stubOptions);
        Bytes built[2];
        uint32_t sizeOfImage[2][2];   // [layout][small, big archive]
        for (bool inSection : {false, true}) {
            SCOPED_TRACE(std::string(inSection ? "in the section, " : "after the image, ") +
                         (stubOptions.pe32Plus ? "PE32+" : "PE32"));
            std::string name = "out" + std::to_string(n++);
            std::vector<std::string> args = {"--stub", stub, at("in.zip"), at(name + ".exe")};
            if (inSection)
                args.insert(args.begin(), "--archive-in-section");
            Bytes out = build(args, at(name + ".exe"));
            Expect want;
            want.archiveInSection = inSection;
            ASSERT_NO_FATAL_FAILURE(expectFinished(out, readBytes(stub), zip, want));
            EXPECT_EQ(unzipTest(at(name + ".exe")), 0);
            built[inSection] = out;
            sizeOfImage[inSection][1] = minipe::readImage(out).sizeOfImage;
            args[args.size() - 2] = at("small.zip");
            args.back() = at(name + "_small.exe");
            sizeOfImage[inSection][0] = minipe::readImage(build(args, args.back())).sizeOfImage;

            Outcome unpack = run({SFXRUN_PATH, at(name + ".exe"), "/AUTO", at(name)});
            EXPECT_EQ(unpack.status, 0) << unpack.out << unpack.err;
            Bytes got = readBytes(at(name + "/big.bin"));
            EXPECT_TRUE(std::string(got.begin(), got.end()) == big);

            // Cut inside the end record's signature; a changed strings byte.
            Record r = readRecord(out);
            Bytes cut(out.begin(), out.begin() + r.endRecordOffset + 2);
            writeBytes(at(name + "_cut.exe"), cut);
            Outcome refused = run({SFXRUN_PATH, at(name + "_cut.exe"), "-info"});
            EXPECT_NE(refused.err.find("damaged, truncated"), std::string::npos) << refused.err;
            Bytes changed = out;
            changed[r.stringsOffset] ^= 1;
            writeBytes(at(name + "_changed.exe"), changed);
            refused = run({SFXRUN_PATH, at(name + "_changed.exe"), "-info"});
            EXPECT_NE(refused.err.find("header corrupt"), std::string::npos) << refused.err;
        }
        // The same head in both; after the image the archive starts where
        // the section ends, on the file alignment, inside it right after the
        // strings block.
        Record a = readRecord(built[0]), b = readRecord(built[1]);
        EXPECT_EQ(a.archiveOffset % minipe::readImage(built[0]).fileAlignment, 0u);
        EXPECT_EQ(a.archiveOffset - a.stringsOffset, b.archiveOffset - b.stringsOffset);
        EXPECT_LT(b.archiveOffset, a.archiveOffset);
        // The loaded image: the same for a small and a big archive after it,
        // larger by the archive inside it.
        EXPECT_EQ(sizeOfImage[0][0], sizeOfImage[0][1]);
        EXPECT_GT(sizeOfImage[1][1], sizeOfImage[0][1] + big.size() * 5 / 6);
    }
}

// The entries' data is copied by the kernel between two files and through
// stdio otherwise (a pipe on either side): the same bytes either way, over
// several copy chunks and with a data descriptor between entries.
TEST_F(MksfxTest, PipesGiveTheSameFileAsFiles) {
    Bytes zip = zipbuild::build(archiveOf({{"a.bin", randomBytes(300000, 5)},
                                           {"b.txt", std::string(50000, 'b'), 8, 0x8},
                                           {"c.bin", randomBytes(200000, 6)}}));
    writeBytes(at("in.zip"), zip);
    std::string stub = makeStub(pe32Plus());
    Bytes fromFiles = build({"--stub", stub, at("in.zip"), at("files.exe")}, at("files.exe"));
    std::string m = std::string(MKSFX_PATH) + " --stub '" + stub + "' ";
    ASSERT_EQ(shell(m + "in.zip - | cat > to_pipe.exe", dir).status, 0);
    ASSERT_EQ(shell("cat in.zip | " + m + "- from_pipe.exe", dir).status, 0);
    EXPECT_TRUE(readBytes(at("to_pipe.exe")) == fromFiles);
    EXPECT_TRUE(readBytes(at("from_pipe.exe")) == fromFiles);
    EXPECT_EQ(unzipTest(at("files.exe")), 0);
}

// An archive of many small entries is read and written in runs, with the
// large entries among them copied on their own: the finished file is the
// same whether the central directory lists the entries in the file's order
// or in another, and whether it goes to a file or down a pipe (where
// nothing is copied by the kernel). Entries of 70 KiB and 300 KiB leave
// gaps between local headers wider than a run takes in.
TEST_F(MksfxTest, ManyEntriesInRunsAndInAnyOrder) {
    std::mt19937 gen(7);
    std::vector<zipbuild::Entry> entries;
    for (int i = 0; i < 3000; i++) {
        std::string name = "d" + std::to_string(i % 37) + "/f" + std::to_string(i) + ".dat";
        std::string content = randomBytes(gen() % 300, unsigned(i));
        if (i % 700 == 350)
            content = randomBytes(i % 1400 == 350 ? 70 << 10 : 300 << 10, unsigned(i));
        zipbuild::Local local = i % 5 == 0 ? zipbuild::Local::Descriptor16 : zipbuild::Local::Full;
        entries.push_back({name, content, uint16_t(i % 3 == 0 ? 8 : 0), 0, local});
    }
    Bytes zip = zipbuild::build(archiveOf(entries));
    std::string stub = makeStub(pe32Plus());
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "directory in reverse" : "directory in file order");
        Bytes input = reversed ? withDirectoryReversed(zip) : zip;
        writeBytes(at("in.zip"), input);
        Bytes out = build({"--stub", stub, at("in.zip"), at("out.exe")}, at("out.exe"));
        ASSERT_NO_FATAL_FAILURE(expectFinished(out, readBytes(stub), input, Expect()));
        EXPECT_EQ(unzipTest(at("out.exe")), 0);
        std::string m = std::string(MKSFX_PATH) + " --stub '" + stub + "' ";
        ASSERT_EQ(shell("cat in.zip | " + m + "- - | cat > piped.exe", dir).status, 0);
        EXPECT_TRUE(readBytes(at("piped.exe")) == out) << "a pipe gives another file";
    }
}

// Without --stub, mksfx looks relative to its own folder: sfxstub.exe beside
// it, then ../share/quobix-sfx/sfxstub.exe (an installed tree); a copy with
// neither says where it looked. The build tree's own layout is used by
// every other test that runs the real stubs.
TEST_F(MksfxTest, DefaultStub) {
    fs::create_directories(at("prefix/bin"));
    fs::copy_file(MKSFX_PATH, at("prefix/bin/mksfx"));
    std::string zip = simpleZip();

    Outcome none = run({at("prefix/bin/mksfx"), zip, at("a.exe")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no stub beside " + at("prefix/bin/")), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("../share/quobix-sfx/sfxstub.exe"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(at("a.exe")));

    fs::create_directories(at("prefix/share/quobix-sfx"));
    writeBytes(at("prefix/share/quobix-sfx/sfxstub.exe"), minipe::makeImage(minipe::Options()));
    Outcome installed = run({at("prefix/bin/mksfx"), zip, at("b.exe")});
    ASSERT_EQ(installed.status, 0) << installed.err;
    expectFinished(readBytes(at("b.exe")), readBytes(at("prefix/share/quobix-sfx/sfxstub.exe")), readBytes(zip),
                   Expect());

    writeBytes(at("prefix/bin/sfxstub.exe"), minipe::makeImage(pe32Plus()));
    Outcome beside = run({at("prefix/bin/mksfx"), zip, at("c.exe")});
    ASSERT_EQ(beside.status, 0) << beside.err;
    Bytes out = readBytes(at("c.exe"));
    EXPECT_TRUE(minipe::readImage(out).pe32Plus);
    expectFinished(out, readBytes(at("prefix/bin/sfxstub.exe")), readBytes(zip), Expect());

    std::string treeStub = std::string(SOURCE_DIR) + "/build/win32/sfxstub.exe";
    if (fs::exists(treeStub) && std::string(MKSFX_PATH).find("/build/host/tools/mksfx/") != std::string::npos) {
        Outcome tree = mksfx({zip, at("d.exe")});
        ASSERT_EQ(tree.status, 0) << tree.err;
        expectFinished(readBytes(at("d.exe")), readBytes(treeStub), readBytes(zip), Expect());
    }
}

TEST_F(MksfxTest, HelpAndVersion) {
    Outcome version = mksfx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "mksfx 1.0.0\n");

    Outcome help = mksfx({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--folder", "--intro", "--intro-yesno", "--intro-okcancel", "--caption",
                               "--title-from-caption", "--info", "--license", "--overwrite", "--auto",
                               "--crc-after-headers", "--full-stub-crc", "--no-stub-crc", "--sign", "--flags",
                               "--stub", "--version", "-h, --help", "--own-brand", "--about-text", "--help-text"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
