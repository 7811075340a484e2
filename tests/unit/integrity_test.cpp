// The integrity checks of start-up over finished files made by mksfx (bytes
// changed or cut in copies), the stub checksum over hand-made prefixes, and
// the properties of the built stubs themselves.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "extract/walker.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "startup/integrity.h"
#include "startup/startup.h"
#include "support/startup_fixture.h"

using namespace startupfx;

namespace {

const char Info[] = "integrity passed";
// Expected box texts for run(): Passed is the info text alone, meaning every start-up check
// passed; Corrupt is what a failed stub checksum shows; Changed is what a failed entry-point or
// end-record test shows in the cases below.
const std::vector<std::string> Passed = {Info};
const std::vector<std::string> Corrupt = {HeaderCorrupt};
const std::vector<std::string> Changed = {Damaged};

// Builds finished files with mksfx and runs changed copies of them. Each copy is written to its
// own path before the run, so no copy overwrites an earlier one.
class Integrity : public FinishedFiles {
protected:
    // Counter that makes each copy's file name unique within one test.
    int copies = 0;

    // Appends --info and --folder after the caller's options, so every file ends at the info box
    // and would extract into the test's directory.
    Bytes make(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--info", Info, "--folder", dir.at("out")});
        return readFile(makeFile(options));
    }
    // Runs the bytes as a finished file with -info: the info text shows that
    // every check passed, anything else is what start-up reported.
    // The record is the one in file unless image gives the one in memory.
    std::vector<std::string> run(const Bytes& file, const Bytes* image = nullptr) {
        // Clears the globals left by the previous run (boxes, call counters, faults) so that each
        // copy is judged on its own.
        resetProcessState();
        std::string path = dir.at("copy" + std::to_string(++copies) + ".exe");
        writeFile(path, file);
        runFinished(path, " -info", image);
        // Every run, whether it passes or not, is expected to leave ConsoleRunResult at -1.
        EXPECT_EQ(ConsoleRunResult, -1);
        return boxTexts();
    }
};

// A byte to change in each region of the stub prefix.
struct Region {
    // Label shown by SCOPED_TRACE when a flipped byte gives the wrong result.
    std::string name;
    // File offset of the byte to flip.
    size_t at;
    // True for bytes that SFX_CRC_AFTER_HEADERS leaves out of the checksum. DosStub counts only
    // when the NT headers start after 0x40, that is, when there is a stub between the DOS header
    // and the NT headers.
    bool inHeaders;   // within e_lfanew + 248
};

// Picks one byte in each fixed PE header field, in the record and in the strings block, then three
// bytes of each section. SectionTable is optionalHeader plus SizeOfOptionalHeader (read at
// ntHeaders + 20) plus 1, the second byte of the first section entry.
std::vector<Region> regionsOf(const Bytes& file) {
    PeImage image = readPe(file);
    SfxConfigRecord record = recordOf(file);
    size_t recordAt = recordOffset(file);
    std::vector<Region> regions = {
        {"DosHeader", 2, true},
        {"DosStub", 0x40, image.ntHeaders > 0x40},
        {"NtSignature", image.ntHeaders + 1, true},
        {"TimeStamp", image.ntHeaders + 8, true},
        {"HeaderChecksum", image.optionalHeader + 64, true},
        {"SizeOfImage", image.optionalHeader + 56, true},
        {"SectionTable", image.optionalHeader + get16(file, image.ntHeaders + 20) + 1, false},
        {"RecordTotalSize", recordAt + 0x18, false},
        {"RecordReserved", recordAt + 0x20, false},
        {"RecordEntryPoint", recordAt + 0x36, false},
        {"StringsBlockFirstByte", record.stringsOffset, false},
        {"StringsBlockLastByte", record.archiveOffset - 1, false},
    };
    for (const PeSection& s : image.sections) {
        // Sections with no raw data, or starting at or after the strings block, are skipped; only
        // bytes before the strings block are sampled here.
        if (s.rawSize == 0 || s.rawOffset >= record.stringsOffset)
            continue;
        // First, middle and last raw byte; never the signature or stubCrc.
        for (size_t at : {size_t(s.rawOffset), size_t(s.rawOffset + s.rawSize / 2),
                          size_t(s.rawOffset + s.rawSize - 1)}) {
            // The record's first 12 bytes are the 8-byte signature and the stubCrc at +8. Flipping
            // them would lose the record or change a field that counts as zero, so the byte moves
            // to +12. Example: recordAt 0x4FC and middle 0x500 give 0x508.
            if (at >= recordAt && at < recordAt + 12)
                at = recordAt + 12;
            regions.push_back({"Section" + s.name + "@" + std::to_string(at - s.rawOffset), at, false});
        }
    }
    return regions;
}

TEST_F(Integrity, UnchangedFilePasses) {
    Bytes file = make();
    // A zero stubCrc turns the check off (see StubCrcValue), so a non-zero value is required
    // before an unchanged pass can mean anything.
    ASSERT_NE(uint32_t(recordOf(file).stubCrc), 0u);
    EXPECT_EQ(run(file), Passed);
}

// With --full-stub-crc the checksum starts at offset 0.
TEST_F(Integrity, ChecksumCoversEveryRegionOfTheStubPrefix) {
    Bytes file = make({"--full-stub-crc"});
    for (const Region& region : regionsOf(file)) {
        SCOPED_TRACE(region.name);
        Bytes copy = file;
        // Flips only the lowest bit, the smallest change the checksum must still catch.
        copy.at(region.at) ^= 0x01;
        EXPECT_EQ(run(copy), Corrupt);
        ASSERT_FALSE(Boxes.empty());
        // A failed check shows an error box with only an OK button.
        EXPECT_EQ(Boxes[0].style, unsigned(BoxOk | BoxIconError));
    }
}

// With SFX_CRC_AFTER_HEADERS (mksfx's default) the DOS header and the NT
// headers are outside the checksum; everything after them is still in.
TEST_F(Integrity, ChecksumAfterTheHeaders) {
    Bytes file = make();
    ASSERT_TRUE(recordOf(file).configFlags & SFX_CRC_AFTER_HEADERS);
    EXPECT_EQ(run(file), Passed);
    for (const Region& region : regionsOf(file)) {
        SCOPED_TRACE(region.name);
        Bytes copy = file;
        copy.at(region.at) ^= 0x01;
        // Bytes inside the headers pass because they are outside the checksum; every other region
        // must still fail.
        EXPECT_EQ(run(copy), region.inHeaders ? Passed : Corrupt);
    }
}

TEST_F(Integrity, ArchiveIsOutsideTheChecksum) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    Bytes copy = file;
    // A byte in the archive passes because the checksummed prefix ends at archiveOffset;
    // StringsBlockLastByte at archiveOffset - 1 is the last byte it covers.
    copy.at(record.archiveOffset + 40) ^= 0x20;   // inside the first entry
    EXPECT_EQ(run(copy), Passed);
}

TEST_F(Integrity, StubCrcValue) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    // stubCrc is stored 8 bytes into the record, right after the signature.
    const size_t field = recordOffset(file) + 8;
    PeImage image = readPe(file);
    const size_t code = image.section(".text")->rawOffset + 100;

    // Another non-zero value.
    for (uint32_t other : {record.stubCrc ^ 1u, record.stubCrc ^ 0x80000000u, 1u}) {
        SCOPED_TRACE(other);
        Bytes copy = file;
        put32(copy, field, other);
        EXPECT_EQ(run(copy), Corrupt);
    }

    // 0: the stub prefix is not read (one read less), so a change passes.
    run(file);
    // Read count of a run with the checksum on, kept as the baseline.
    unsigned readsWithChecksum = PosixCalls.reads;
    Bytes unchecked = file;
    put32(unchecked, field, 0);
    EXPECT_EQ(run(unchecked), Passed);
    // With stubCrc 0 the prefix is never read, so exactly one read fewer is made.
    EXPECT_EQ(PosixCalls.reads, readsWithChecksum - 1);
    unchecked.at(code) ^= 0x01;
    EXPECT_EQ(run(unchecked), Passed);
    // The first read is then the strings block: failing it is no stub check.
    resetProcessState();
    writeFile(dir.at("unchecked.exe"), unchecked);
    // Set after resetProcessState has cleared faults. With the checksum off, read 1 is the strings
    // block, and its failure is reported with the same Corrupt text.
    PosixFaults.failReadAt = 1;
    runFinished(dir.at("unchecked.exe"), " -info");
    EXPECT_EQ(boxTexts(), Corrupt);
}

TEST_F(Integrity, EntryPoint) {
    Bytes afterHeaders = make();
    Bytes plain = make({"--full-stub-crc"});
    PeImage image = readPe(plain);
    ASSERT_EQ(uint32_t(recordOf(plain).expectedEntryPoint), image.entryPoint);
    // Each case copies its Bytes, so changing cases[i].file leaves afterHeaders and plain
    // untouched.
    struct {
        const char* name;
        Bytes file;
        std::vector<std::string> shown;
    } cases[] = {
        // The header's entry point changed: outside the checksum here, so the
        // entry-point test has to catch it.
        {"HeaderEntryPointChanged", afterHeaders, Changed},
        {"RecordEntryPointChanged", plain, Changed},
        {"NtHeadersBeyondTheFile", plain, Changed},
        {"NtHeadersBeyondThePrefixAfterHeaders", afterHeaders, Corrupt},
    };
    // optionalHeader + 16 is AddressOfEntryPoint, moved by 0x10.
    put32(cases[0].file, readPe(afterHeaders).optionalHeader + 16, image.entryPoint + 0x10);
    {
        SfxConfigRecord r = recordOf(cases[1].file);
        r.expectedEntryPoint += 1;
        putRecord(cases[1].file, r);
        // The checksum is refreshed after the change, so only the entry-point test can fail.
        refreshStubCrc(cases[1].file);
    }
    {
        // No stub checksum: e_lfanew far out only meets the entry-point test.
        SfxConfigRecord r = recordOf(cases[2].file);
        r.stubCrc = 0;
        putRecord(cases[2].file, r);
        // Offset 60 is e_lfanew. 0x7FFFFFF0 points far past the file, so the NT headers cannot be
        // read there.
        put32(cases[2].file, 60, 0x7FFFFFF0);
    }
    // Where the checksum would start after the headers, past the prefix's
    // end: a mismatch.
    put32(cases[3].file, 60, recordOf(afterHeaders).archiveOffset);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.file), c.shown);
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes[0].style, unsigned(BoxOk | BoxIconError));
    }
}

TEST_F(Integrity, CutFiles) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    PeImage image = readPe(file);
    const size_t end = record.endRecordOffset;
    // The end record's signature must sit at endRecordOffset before the cuts are measured from it.
    ASSERT_EQ(get32(file, end), 0x06054B50u);
    struct {
        const char* name;
        size_t length;
        std::vector<std::string> shown;
    } cases[] = {
        {"InsideTheHeaders", 200, Corrupt},
        {"InsideTheCode", image.section(".text")->rawOffset + 300, Corrupt},
        {"InsideTheStrings", record.archiveOffset - 1, Corrupt},
        {"AtTheArchive", record.archiveOffset, Changed},
        {"BeforeTheEndRecord", end, Changed},
        {"InsideTheSignature1", end + 1, Changed},
        {"InsideTheSignature3", end + 3, Changed},
        {"AfterTheSignature", end + 4, Passed},
        {"InsideTheEndRecord", end + 10, Passed},
        {"Whole", file.size(), Passed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the computed lengths, such as the .text offset plus 300, against running past the
        // file.
        ASSERT_LE(c.length, file.size());
        // The cut bytes run with the whole file's record in memory, so the record still names
        // offsets past the cut. A cut at archiveOffset keeps the whole prefix, so the checksum
        // passes but the end record is missing. A cut at end + 4 keeps the full 4-byte signature
        // and passes.
        EXPECT_EQ(run(Bytes(file.begin(), file.begin() + c.length), &file), c.shown);
    }
}

TEST_F(Integrity, EndRecordSignature) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    struct {
        const char* name;
        int changedByte;              // -1: none
        // Signed so that a case could also move the offset back.
        int32_t offsetShift;          // added to endRecordOffset
        // Offset 0 turns the end-record test off, even with the signature changed.
        bool noOffset;                // endRecordOffset 0
        std::vector<std::string> shown;
    } cases[] = {
        {"SignatureChanged", 3, 0, false, Changed},
        {"FirstByteChanged", 0, 0, false, Changed},
        {"OffsetOneTooFar", -1, 1, false, Changed},
        {"OffsetBeyondTheFile", -1, 100000, false, Changed},
        {"NoOffsetSkipsTheTest", 3, 0, true, Passed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = file;
        if (c.changedByte >= 0)
            copy.at(record.endRecordOffset + c.changedByte) ^= 0x40;
        SfxConfigRecord r = record;
        r.endRecordOffset = c.noOffset ? 0 : record.endRecordOffset + c.offsetShift;
        putRecord(copy, r);
        // Rewriting the record changes the prefix, so the checksum is refreshed and only the
        // end-record test decides the result.
        refreshStubCrc(copy);
        EXPECT_EQ(run(copy), c.shown);
    }
}

// The highest 32-bit offset is a position like any other, never the seek's
// error value: an end record there is not found, and a failed seek is -1.
TEST_F(Integrity, EndRecordAtTheHighestOffset) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    record.endRecordOffset = 0xFFFFFFFFu;
    putRecord(file, record);
    refreshStubCrc(file);
    // 0xFFFFFFFF is a real position past this file, so no end record is found there and the result
    // is Changed rather than a seek error.
    EXPECT_EQ(run(file), Changed);

    std::string path = dir.at("seek.bin");
    writeFile(path, std::string("0123456789"));
    FileHandle f = platformOpenRead(path.c_str(), false);
    ASSERT_NE(f, NoFile);
    // A seek to 0xFFFFFFFF returns that position. Only a failed seek, like the negative one below,
    // returns -1.
    EXPECT_EQ(platformSeek(f, 0xFFFFFFFFu, SeekStart), int64_t(0xFFFFFFFFu));
    EXPECT_EQ(platformSeek(f, 0x100000005LL, SeekStart), int64_t(0x100000005LL));
    EXPECT_EQ(platformSeek(f, -1, SeekStart), -1);
    EXPECT_EQ(platformSeek(f, 3, SeekStart), 3);
    // From position 3, adding 0x7FFFFFFF gives 0x80000002, which must not wrap to a negative
    // value.
    EXPECT_EQ(platformSeek(f, 0x7FFFFFFF, SeekCurrent), int64_t(0x80000002LL));
    platformClose(f);
}

// A spanned set never gets the end-record test: disk 1 (drive A:, labelled
// PKBACK# 001) holds the executable whose end-record offset is wrong.
TEST_F(Integrity, SpannedSetsSkipTheEndRecordTest) {
    Bytes file = make();
    SfxConfigRecord record = recordOf(file);
    record.endRecordOffset += 1;
    Bytes single = file, spanned = file;
    putRecord(single, record);
    refreshStubCrc(single);
    // The same wrong offset with the spanned flags set.
    record.configFlags |= SFX_SPANNED | SFX_EXE_VOLUMES;
    putRecord(spanned, record);
    refreshStubCrc(spanned);

    // Without the spanned flags, the off-by-one offset fails the end-record test.
    EXPECT_EQ(run(single), Changed);

    std::string disk = dir.at("disk1");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    // Disk 1 of the set, with its volume label in a file that the platform layer reads.
    writeFile(disk + "/.windows-label", std::string("PKBACK# 001"));
    writeFile(disk + "/SETUP.EXE", spanned);
    resetProcessState();
    posixMapDrive('A', disk.c_str());
    snprintf(PosixModulePath, sizeof PosixModulePath, "A:\\SETUP.EXE");
    // sfxMain is called directly rather than through runFinished, so the record in memory has to
    // be set here by hand.
    ConfigRecord = recordOf(spanned);
    Boxes.clear();
    sfxMain(" -info");
    EXPECT_EQ(boxTexts(), Passed);
}

// ---- the stub checksum over hand-made prefixes ------------------------------------------------

class StubChecksum : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        resetProcessState();
        // The CRC table must be built before checkStubCrc runs, since resetProcessState comes
        // first.
        buildCrcTable();
    }
    void TearDown() override { resetProcessState(); }

    // A prefix of size bytes with e_lfanew 0x80 and the record signature at
    // recordAt (and again at each of more).
    static Bytes prefix(size_t size, size_t recordAt, std::vector<size_t> more = {}) {
        // Fill value i * 7 + 3 makes neighbouring bytes differ and no region all zero; byte 10,
        // for example, is 73.
        Bytes b(size);
        for (size_t i = 0; i < size; i++)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        // Offset 60 is e_lfanew; 0x80 puts the headers' end at 0x80 + 248 = 376.
        if (size >= 64)
            put32(b, 60, 0x80);
        // SIZE_MAX means no signature. A signature is written only where all 8 of its bytes fit.
        more.insert(more.begin(), recordAt);
        for (size_t at : more)
            if (at != SIZE_MAX && at + 8 <= size)
                memcpy(&b[at], ConfigRecord.signature, 8);
        return b;
    }
    // Zeroes the 4-byte stubCrc field in a copy, then takes zlib's crc32 from start to the end,
    // starting at 0.
    static uint32_t crcOf(Bytes b, size_t zeroAt, size_t start) {
        if (zeroAt != SIZE_MAX)
            put32(b, zeroAt, 0);
        return static_cast<uint32_t>(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start)));
    }
    // Runs checkStubCrc over the written prefix. A result of 0 passes; any other result must come
    // with exactly one Corrupt box.
    int check(const Bytes& file, uint32_t length, uint32_t expected, uint32_t flags) {
        writeFile(dir.at("prefix.bin"), file);
        ArchiveStream = platformOpenRead(dir.at("prefix.bin").c_str(), true);
        EXPECT_NE(ArchiveStream, NoFile);
        ConfigRecord.configFlags = flags;
        Boxes.clear();
        // The lambda captures nothing, so the arguments reach it through statics.
        static uint32_t length_, expected_;
        length_ = length;
        expected_ = expected;
        int result = guarded([] { checkStubCrc(length_, expected_, ConfigRecord.signature); });
        // The stream is closed and reset, so no later test finds it open.
        platformClose(ArchiveStream);
        ArchiveStream = NoFile;
        if (result != 0) {
            EXPECT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(boxTexts(), Corrupt);
        }
        return result;
    }
};

TEST_F(StubChecksum, Cases) {
    const size_t size = 2000, at = 700;
    Bytes good = prefix(size, at);
    // With the record at 700, the field at 708 is zeroed and the CRC covers all 2000 bytes.
    uint32_t crc = crcOf(good, at + 8, 0);
    Bytes twice = prefix(size, at, {1500});
    Bytes stubCrcFilled = good;
    put32(stubCrcFilled, at + 8, crc);          // the field itself never counts
    Bytes changed = good;
    // Byte 1999 is the last one inside the length.
    changed[1999] ^= 1;
    Bytes headerChanged = good;
    // Byte 10 lies in the DOS header, before 376, so it is ignored only when the checksum starts
    // after the headers.
    headerChanged[10] ^= 1;
    // A signature at 1992 leaves no room for a field at 2000, so the record is not taken.
    Bytes nearTheEnd = prefix(size, size - 8);
    // A signature at 1988 puts the field at 1996 through 1999, still inside the prefix.
    Bytes tailOnly = prefix(size, size - 12);
    // A 300-byte prefix whose headers would end at 376, past its end.
    Bytes short_ = prefix(300, 0x10);
    struct {
        const char* name;
        Bytes file;
        uint32_t length;
        uint32_t expected;
        uint32_t flags;
        bool passes;
    } cases[] = {
        {"Matches", good, size, crc, 0, true},
        {"FieldTakenAsZero", stubCrcFilled, size, crc, 0, true},
        {"OtherValue", good, size, crc + 1, 0, false},
        {"ByteChanged", changed, size, crc, 0, false},
        {"NoSignature", prefix(size, SIZE_MAX), size, crcOf(prefix(size, SIZE_MAX), SIZE_MAX, 0), 0, false},
        {"FirstSignatureCounts", twice, size, crcOf(twice, at + 8, 0), 0, true},
        {"SecondSignatureDoesNot", twice, size, crcOf(twice, 1508, 0), 0, false},
        {"SignatureWithoutRoomForTheField", nearTheEnd, size, crcOf(nearTheEnd, SIZE_MAX, 0), 0, false},
        {"SignatureAndFieldAtTheEnd", tailOnly, size, crcOf(tailOnly, size - 4, 0), 0, true},
        {"LengthZero", good, 0, crc, 0, false},
        {"FileShorterThanLength", good, size + 1, crc, 0, false},
        {"AfterHeaders", good, size, crcOf(good, at + 8, 0x80 + 248), SFX_CRC_AFTER_HEADERS, true},
        {"AfterHeadersIgnoresHeaders", headerChanged, size, crcOf(good, at + 8, 0x80 + 248), SFX_CRC_AFTER_HEADERS, true},
        {"AfterHeadersWholeValue", good, size, crc, SFX_CRC_AFTER_HEADERS, false},
        {"HeadersEndBeyondThePrefix", short_, 300, crcOf(short_, 0x18, 0), SFX_CRC_AFTER_HEADERS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed check returns 2.
        EXPECT_EQ(check(c.file, c.length, c.expected, c.flags), c.passes ? 0 : 2);
    }
}

// ---- the built stubs ---------------------------------------------------------------------------

struct StubCase {
    const char* name;
    const char* path;
    // Selects the expected PE32+ flag and the build preset named in the hint.
    bool pe32Plus;
};

class BuiltStub : public ::testing::TestWithParam<StubCase> {
protected:
    Bytes stub;
    void SetUp() override {
        // A missing stub fails with the preset to build it rather than skipping.
        if (access(GetParam().path, R_OK) != 0)
            GTEST_FAIL() << GetParam().path << " has not been built (cmake --build --preset "
                         << (GetParam().pe32Plus ? "win64" : "win32") << ")";
        stub = readFile(GetParam().path);
    }
};

TEST_P(BuiltStub, HoldsTheRecordOnceAndNoZipSignature) {
    const uint8_t record[8] = {'V', 'R', 'Q', 1, 's', 'f', 'x', 2};
    // Exactly once, because checkStubCrc takes the first signature it meets (see
    // FirstSignatureCounts).
    EXPECT_EQ(findAll(stub, record, 8).size(), 1u);
    const uint8_t signatures[5][4] = {
        {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x01, 0x02}, {0x50, 0x4B, 0x05, 0x06},
        {0x50, 0x4B, 0x07, 0x08}, {0x50, 0x4B, 0x30, 0x30},
    };
    // None of these four-byte ZIP signatures may appear anywhere in the stub.
    for (const auto& signature : signatures)
        EXPECT_TRUE(findAll(stub, signature, 4).empty())
            << "signature 50 4B " << std::hex << int(signature[2]) << " " << int(signature[3]);
}

TEST_P(BuiltStub, IsAGuiProgramOfSystemDllsWithAnAsInvokerManifest) {
    PeImage image = readPe(stub);
    ASSERT_TRUE(image.valid);
    EXPECT_EQ(image.pe32Plus, GetParam().pe32Plus);
    EXPECT_EQ(image.subsystem, 2u);   // IMAGE_SUBSYSTEM_WINDOWS_GUI
    // The shipped PE32 stub, LZMA decoder included, stays within 56 KiB.
    if (!GetParam().pe32Plus) {
        // 57344 bytes is 56 KiB.
        EXPECT_LE(stub.size(), 57344u);
    }

    std::vector<std::string> dlls = importedDlls(stub, image);
    EXPECT_FALSE(dlls.empty());
    const char* system[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll",
                            "msvcrt.dll", "comctl32.dll", "comdlg32.dll", "ole32.dll"};
    for (std::string dll : dlls) {
        // Import names are lowercased before they are compared with the list.
        std::transform(dll.begin(), dll.end(), dll.begin(), ::tolower);
        EXPECT_NE(std::find(std::begin(system), std::end(system), dll), std::end(system))
            << dll << " is not a system DLL";
        // Names are also rejected if they contain "lib" anywhere.
        EXPECT_EQ(dll.find("lib"), std::string::npos) << dll;   // libgcc, libstdc++, libwinpthread
    }

    std::string manifest = manifestOf(stub, image);
    ASSERT_FALSE(manifest.empty());
    // The manifest must ask for the caller's own level, not for elevation.
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
}

// Paths of the built stubs, given by the build.
const StubCase Stubs[] = {
    {"Pe32", STUB32_PATH, false},
    {"Pe32Plus", STUB64_PATH, true},
};

// Each instance takes its name from the case, so failures read as Pe32 or Pe32Plus.
INSTANTIATE_TEST_SUITE_P(Stubs, BuiltStub, ::testing::ValuesIn(Stubs),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.name; });

}  // namespace
