// The whole-archive check (SFX_ARCHIVE_CHECKSUM): a run reads every byte of
// the archive once more and compares its CRC-32 with the record's table
// before it writes anything; a spanned set checks each volume when its disk
// is asked for, in the middle of an entry too.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "extract/archive_check.h"
#include "extract/config.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "support/sfx_fixture.h"
#include "support/system_state.h"
#include "ui/console/console_ui.h"

using ziptest::Builder;

namespace {

const size_t PrefixSize = 1536;
const size_t TableAt = 1024;   // inside the stub prefix, where mksfx puts it too

// A table of (length, CRC-32) per volume, as mksfx writes it.
std::string table(const std::vector<std::string>& volumes) {
    std::string t;
    for (const std::string& v : volumes)
        t += ziptest::le32(static_cast<uint32_t>(v.size())) + ziptest::le32(ziptest::crc32Of(v));
    return t;
}

Builder threeFiles() {
    Builder zip;
    zip.file("first.txt", "the first file");
    zip.file("dir/second.txt", std::string(5000, 's'), 8);
    zip.file("last.bin", ziptest::noise(70000) + "LAST-ENTRY-DATA");
    return zip;
}

bool abortAlways() { return true; }

}  // namespace

class ArchiveCheck : public SfxFixture {
protected:
    // D:\setup.exe with the table of `archive` in its prefix; `change` is
    // applied to the archive after its checksum was taken.
    void loadChecked(const Builder& zip, const std::function<void(std::string&)>& change = nullptr) {
        std::string archive = zip.build();
        std::string prefix = ziptest::stubPrefix(PrefixSize);
        prefix.replace(TableAt, 8, table({archive}));
        if (change)
            change(archive);
        writeFile(root + "/d/setup.exe", prefix + archive);
        ASSERT_TRUE(openFinishedFile("D:\\setup.exe", PrefixSize, zip.totalSize(), SFX_ARCHIVE_CHECKSUM));
        ConfigRecord.checksumsOffset = TableAt;
        ConfigRecord.checksumCount = 1;
        ASSERT_EQ(guarded(readArchiveChecksums), 0);
        posixResetFaults();
    }

    void expectNothingWrittenAndDamaged(int result) {
        EXPECT_EQ(result, 2);
        EXPECT_EQ(errorTexts(), std::vector<std::string>{getMessage(MsgDamaged)});
        EXPECT_TRUE(tree(outPath("")).empty());
        EXPECT_EQ(PosixCalls.createFiles, 0u);
    }
};

TEST_F(ArchiveCheck, AnIntactArchiveIsCheckedThenExtracted) {
    loadChecked(threeFiles());
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("last.bin")), ziptest::noise(70000) + "LAST-ENTRY-DATA");
    EXPECT_GT(ConsoleCheckUpdates, 1u);
}

// One changed byte anywhere in the archive stops the run before the first
// file: in the last entry's data (the walk would only find it at the end),
// in a name (no CRC covers it), in the central directory and in the end
// record (never read by a walk that extracts).
TEST_F(ArchiveCheck, AChangedByteStopsTheRunBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::function<size_t(const std::string&)> where;
    };
    const Case cases[] = {
        {"last entry's data", [](const std::string& a) { return a.find("LAST-ENTRY-DATA"); }},
        {"a local name", [](const std::string& a) { return a.find("dir/second.txt"); }},
        {"a central name", [](const std::string& a) { return a.find("PK\x01\x02") + 46 + 2; }},
        {"the end record", [](const std::string& a) { return a.find("PK\x05\x06") + 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::filesystem::remove_all(outPath(""));
        loadChecked(threeFiles(), [&](std::string& a) { a[c.where(a)] ^= 0x20; });
        expectNothingWrittenAndDamaged(run());
    }
}

// Without the bit the file behaves as before: the walk finds the damage
// only when it reaches it, after the earlier files.
TEST_F(ArchiveCheck, WithoutTheBitTheDamageIsFoundLate) {
    std::string archive = threeFiles().build();
    archive[archive.find("LAST-ENTRY-DATA")] ^= 0x20;
    load(archive, 0, threeFiles().totalSize());
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(exists(outPath("first.txt")));
    EXPECT_EQ(ConsoleCheckUpdates, 0u);
}

// A file cut short, a read that fails, an abort during the check: nothing
// written; the abort ends the run as the user's (1), the others as damage.
TEST_F(ArchiveCheck, ShortReadsFailuresAndAbortsWriteNothing) {
    loadChecked(threeFiles(), [](std::string& a) { a.resize(a.size() - 1); });
    expectNothingWrittenAndDamaged(run());

    boxes.clear();
    loadChecked(threeFiles());
    PosixFaults.failReadAt = 1;
    expectNothingWrittenAndDamaged(run());

    boxes.clear();
    loadChecked(threeFiles());
    ConsoleAbortHook = abortAlways;
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(tree(outPath("")).empty());
    EXPECT_TRUE(errorTexts().empty());
}

// A table that cannot be what mksfx wrote is refused at start-up.
TEST_F(ArchiveCheck, ATableOfNoOrTooManyEntriesIsHeaderCorrupt) {
    loadChecked(threeFiles());
    for (uint16_t count : {uint16_t(0), uint16_t(MaxVolumes + 1)}) {
        SCOPED_TRACE(count);
        boxes.clear();
        ConfigRecord.checksumCount = count;
        EXPECT_EQ(guarded(readArchiveChecksums), 2);
        EXPECT_EQ(lastText(), HeaderCorruptText);
    }
    // A table beyond the end of the file.
    boxes.clear();
    ConfigRecord.checksumCount = 1;
    ConfigRecord.checksumsOffset = 1 << 30;
    EXPECT_EQ(guarded(readArchiveChecksums), 2);
    EXPECT_EQ(lastText(), HeaderCorruptText);
}

// ---- spanned sets ------------------------------------------------------------------

class SpannedCheck : public SfxFixture {
protected:
    void SetUp() override {
        SfxFixture::SetUp();
        drive = root + "/a";
        std::filesystem::create_directories(drive);
        posixMapDrive('A', drive.c_str());
        onBox = [this](const ShownBox& box) {
            if (box.text.find("Please insert disk") == 0)
                insert(nextDisk++);
        };
    }

    // The volumes on the disks as given; the table made from `intact`.
    void setUpSet(const std::vector<std::string>& intact, const std::vector<std::string>& onDisks) {
        disks = onDisks;
        ASSERT_TRUE(openFinishedFile("A:\\SETUP.EXE", 0, 100000, SFX_SPANNED | SFX_ARCHIVE_CHECKSUM));
        // The table is read from the executable on disk 1 at start-up; here
        // from a file of its own, with the volumes' bytes as mksfx counts them.
        writeFile(drive + "/SETUP.EXE", table(intact));
        ArchiveStream = platformOpenRead("A:\\SETUP.EXE", true);
        ConfigRecord.checksumsOffset = 0;
        ConfigRecord.checksumCount = static_cast<uint16_t>(intact.size());
        ASSERT_EQ(guarded(readArchiveChecksums), 0);
        platformClose(ArchiveStream);
        ArchiveStream = NoFile;
        insert(1);
        posixResetFaults();
    }

    void insert(size_t disk) {
        writeFile(drive + "/SETUP.ZIP", disks.at(disk - 1));
        writeFile(drive + "/.windows-label", "PKBACK# 00" + std::to_string(disk));
    }

    std::string drive;
    std::vector<std::string> disks;
    size_t nextDisk = 2;
};

// The volume changes in the middle of an entry's data: the check of disk 2
// must leave the entry's running CRC as it found it.
TEST_F(SpannedCheck, EachVolumeIsCheckedWhenItsDiskIsRead) {
    Builder zip;
    zip.raw("PK\x07\x08");
    zip.file("a.bin", ziptest::noise(6000), 0);
    zip.file("b.txt", "on disk two");
    std::string all = zip.build();
    size_t cut = 4 + 30 + 5 + 2148;
    std::vector<std::string> volumes = {all.substr(0, cut), all.substr(cut)};
    setUpSet(volumes, volumes);
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.bin")), ziptest::noise(6000));
    EXPECT_EQ(slurp(outPath("b.txt")), "on disk two");
}

// A changed byte on disk 2 stops the run when disk 2 is read: nothing of
// what lies on it is written.
TEST_F(SpannedCheck, AChangedByteOnTheSecondDiskStopsTheRunThere) {
    Builder zip;
    zip.raw("PK\x07\x08");
    zip.file("one.txt", "wholly on disk one");
    zip.file("two.txt", "wholly on disk two");
    std::string all = zip.build();
    size_t cut = all.find("PK\x03\x04", 8);
    std::vector<std::string> volumes = {all.substr(0, cut), all.substr(cut)};
    std::vector<std::string> damaged = volumes;
    damaged[1][damaged[1].find("disk two")] ^= 0x20;
    setUpSet(volumes, damaged);
    answers = {AnswerOk};
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{getMessage(MsgDamaged)});
    EXPECT_TRUE(exists(outPath("one.txt")));
    EXPECT_FALSE(exists(outPath("two.txt")));
}
