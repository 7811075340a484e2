// Entry extraction: the output file, the methods, the CRC check and the
// file's date; and whole runs over third-party archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "codecs/zipcrypt.h"
#include "extract/entry.h"
#include "extract/entry_names.h"
#include "extract/paths.h"
#include "extract/target.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/sfx_fixture.h"

using ::testing::ElementsAre;
using ziptest::Builder;
using ziptest::dosDate;
using ziptest::dosTime;

namespace {

// What a decoder's error or sizes that lie show.
const char DamagedText[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";

class Extract : public SfxFixture {};

TEST_F(Extract, DeflateLevelsRoundTrip) {
    const std::string text = ziptest::noise(100000, 9, 20) + std::string(50000, 'z') +
                             ziptest::noise(3000);
    Builder zip;
    for (int level : {0, 1, 6, 9}) {
        ziptest::Entry& e = zip.file("level" + std::to_string(level), "", 8);
        e.content = text;
        e.data = ziptest::deflateRaw(text, level);
    }
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    for (int level : {0, 1, 6, 9})
        EXPECT_EQ(slurp(outPath("level" + std::to_string(level))), text) << level;
}

TEST_F(Extract, UnsupportedMethodLeavesNoFile) {
    Builder zip;
    zip.file("a.bz2", "pretend bzip2 data", 12);
    load(zip);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Unsupported compression method");
    EXPECT_FALSE(exists(outPath("a.bz2")));
    EXPECT_EQ(ExtractRun.fileCount, 0u);
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
}

TEST_F(Extract, EmptyEntryOfAnyMethodIsExtracted) {
    // With no data the method is not looked at: an empty file, counted and
    // verified (the complemented preset is 0).
    Builder zip;
    zip.file("stored", "", 0);
    zip.file("odd-method", "", 99);
    zip.file("deflated", "", 8).withData("");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.fileCount, 3u);
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("deflated", "odd-method", "stored"));
    EXPECT_EQ(PosixCalls.writes, 0u);
}

// The file whose CRC is wrong is counted but not kept: a file with the
// entry's name is always one that checked.
TEST_F(Extract, BadCrcLeavesNoFileAndCountsIt) {
    Builder zip;
    zip.file("good.txt", "fine");
    zip.file("dir/bad.bin", ziptest::noise(3000), 8).withCrc(0x12345678);
    zip.file("never.txt", "not reached");
    load(zip);
    EXPECT_EQ(run(), 2);
    char expected[200];
    snprintf(expected, sizeof expected,
             "ZIP damaged: file C:\\out\\dir\\bad.bin: Bad CRC %08x (should be 12345678).  "
             "Possible cause: file transfer error.",
             ziptest::crc32Of(ziptest::noise(3000)));
    EXPECT_EQ(lastText(), expected);
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("dir/", "good.txt"));
    EXPECT_EQ(ExtractRun.fileCount, 2u);
    EXPECT_FALSE(exists(outPath("never.txt")));
}

TEST_F(Extract, DamagedDeflateStreamShowsAsABadCrc) {
    std::string data = ziptest::deflateRaw(ziptest::noise(20000, 3, 6));
    data[data.size() / 2] ^= 0x55;
    Builder zip;
    zip.file("a.bin", ziptest::noise(20000, 3, 6), 8).withData(data);
    load(zip);
    EXPECT_EQ(run(), 2);
    EXPECT_THAT(lastText(), ::testing::StartsWith("ZIP damaged: file C:\\out\\a.bin: Bad CRC"));
}

// Streams whose data ends before their last block does: the decoder must
// stop at the end of the entry's data, not run on through filler bits, and
// report the damage. The 2000th write fails so that a runaway ends (with
// message 35, not 39).
struct EndlessCase {
    const char* what;
    const char* data;
    size_t length;
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.what; }

class UnfinishedStream : public SfxFixture, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(UnfinishedStream, StopsAtTheEndOfTheData) {
    Builder zip;
    zip.file("v.bin", "", 8).withData(std::string(GetParam().data, GetParam().length)).withCrc(1);
    load(zip);
    PosixFaults.failWriteAt = 2000;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), DamagedText);
    EXPECT_FALSE(exists(outPath("v.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UnfinishedStream,
    ::testing::Values(EndlessCase{"fixed_block_no_end", "\x02", 1},
                      EndlessCase{"dynamic_block_cut",
                                  "\x04\x80\x49\x92\x24\x49\x92\x24\x0f\xb4\xff\xff\xc3\x04", 14},
                      EndlessCase{"stored_block_cut", "\x00\x10\x00\xef\xff" "abc", 8},
                      EndlessCase{"fixed_literals_cut", "\x4a\x4c\x4a\x06", 4}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Extract, OutputFileThatCannotBeCreated) {
    Builder zip;
    zip.file("a.txt", "first");
    zip.file("b/c.txt", "second");
    load(zip);
    PosixFaults.failCreateFileAt = 2;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Can't create output file: C:\\out\\b\\c.txt");
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("a.txt", "b/"));
    EXPECT_EQ(ExtractRun.fileCount, 1u);
}

// Finished files may still be closing (on Windows a thread closes them): a
// run, however it ends, returns only after it has waited for all of them.
TEST_F(Extract, RunEndsAfterTheFilesItFinished) {
    struct Case {
        unsigned failCreateFileAt;
        int result;
        unsigned finished;
    };
    for (Case c : {Case{0, 0, 3}, Case{3, 2, 2}}) {
        const std::string folder = c.failCreateFileAt ? "failed/" : "done/";
        Builder zip;
        zip.file(folder + "a.txt", "first");
        zip.file(folder + "b.txt", std::string(5000, 'b'), 8);
        zip.file(folder + "c.txt", "third");
        load(zip);
        PosixFaults.failCreateFileAt = c.failCreateFileAt;
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(PosixCalls.finishedFiles, c.finished);
        EXPECT_EQ(PosixCalls.filesWaitedFor, c.finished);
    }
}

// Another program removes folders of the run while it goes on: the next
// file there finds its folder gone, and the run makes it again.
std::string removedBeforeCreating;   // the file whose creation removes the folder above its own

bool removeFoldersFirst(const char* path, bool folder) {
    if (!folder && removedBeforeCreating == path) {
        std::filesystem::remove_all(std::filesystem::path(path).parent_path().parent_path());
        removedBeforeCreating.clear();   // once
    }
    return true;
}

TEST_F(Extract, FolderRemovedMidRunIsMadeAgain) {
    Builder zip;
    zip.file("b/c/1.txt", "first");
    zip.file("b/c/2.txt", "second");
    zip.file("b/c/3.txt", "third");
    load(zip);
    removedBeforeCreating = root + "/c/out/b/c/2.txt";
    PosixCreateObserver = removeFoldersFirst;
    int result = run();
    PosixCreateObserver = nullptr;
    EXPECT_EQ(result, 0) << lastText();
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("b/", "b/c/", "b/c/2.txt", "b/c/3.txt"));
    EXPECT_EQ(ExtractRun.fileCount, 3u);
}

TEST_F(Extract, MessagesNameTheTargetPath) {
    writeFile(outPath("x/a.txt"), "old");
    Builder zip;
    zip.file("/x/a.txt", "new");
    load(zip);
    answers = {AnswerYes};
    PosixFaults.failWriteAt = 1;
    EXPECT_EQ(run(), 2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "File C:\\out\\x\\a.txt already exists.  Overwrite file?");
    EXPECT_EQ(boxes[1].text, "Error writing to C:\\out\\x\\a.txt.  Possible cause: disk full.");
}

// ---- sizes that lie and streams that fail ----------------------------------------------

struct DamageCase {
    const char* what;
    std::function<void(Builder&)> add;   // adds the entry "x" between two good ones
    bool damaged;                        // else the run completes
    std::optional<std::string> left;     // x on disk; none: no file (every damaged case)
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedEntry : public SfxFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedEntry, StopsTheRunOrLetsItGoOn) {
    const DamageCase& c = GetParam();
    Builder zip;
    zip.file("first.txt", "before");
    c.add(zip);
    zip.file("last.txt", "after", 8);
    load(zip);
    OverwriteFiles = true;
    int result = run();
    if (c.damaged) {
        EXPECT_EQ(result, 2);
        EXPECT_EQ(lastText(), DamagedText);
        EXPECT_FALSE(exists(outPath("last.txt")));
    } else {
        EXPECT_EQ(result, 0) << lastText();
        EXPECT_EQ(slurp(outPath("last.txt")), "after");
    }
    EXPECT_EQ(slurp(outPath("first.txt")), "before");
    if (c.left)
        EXPECT_EQ(slurp(outPath("x")), *c.left);
    else
        EXPECT_FALSE(exists(outPath("x")));
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
}

const std::string Text5000 = ziptest::noise(5000, 3, 16);
const std::string TextOverIo = ziptest::noise(IoSize + 5000, 3, 16);

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedEntry,
    ::testing::Values(
        // Block type 3 does not exist; the header's CRC and size are those of
        // an empty file, so only the decoder's result tells.
        DamageCase{"invalid_stream_with_crc_and_size_0",
                   [](Builder& z) { z.file("x", "", 8).withData("\xff\xff").withCrc(0).withSizes(2, 0); },
                   true, std::nullopt},
        DamageCase{"stream_cut_in_half",
                   [](Builder& z) {
                       std::string d = ziptest::deflateRaw(Text5000);
                       z.file("x", Text5000, 8).withData(d.substr(0, d.size() / 2));
                   },
                   true, std::nullopt},
        // The output piece that would pass the declared size is not written.
        DamageCase{"output_past_the_declared_size",
                   [](Builder& z) {
                       std::string d = ziptest::deflateRaw(TextOverIo);
                       z.file("x", TextOverIo, 8).withSizes(uint32_t(d.size()), IoSize + 1000);
                   },
                   true, std::nullopt},
        // 64 MiB of zeros behind a header that declares 10 bytes: stopped at
        // the first piece, before anything is written.
        DamageCase{"bomb_declaring_10_bytes",
                   [](Builder& z) {
                       std::string d = ziptest::deflateRaw(std::string(64u << 20, '\0'), 9);
                       z.file("x", "", 8).withData(d).withCrc(0).withSizes(uint32_t(d.size()), 10);
                   },
                   true, std::nullopt},
        DamageCase{"stored_sizes_differ",
                   [](Builder& z) { z.file("x", "hello").withSizes(5, 3); }, true, std::nullopt},
        DamageCase{"stored_sizes_differ_the_other_way",
                   [](Builder& z) { z.file("x", "hello").withSizes(5, 9); }, true, std::nullopt},
        // The stream ends 10 bytes before compressedSize: the rest is skipped
        // and the next header read where it stands.
        DamageCase{"stream_shorter_than_compressed_size",
                   [](Builder& z) {
                       std::string d = ziptest::deflateRaw(Text5000) + "0123456789";
                       z.file("x", Text5000, 8).withData(d);
                   },
                   false, Text5000},
        DamageCase{"stream_longer_than_compressed_size",
                   [](Builder& z) {
                       std::string d = ziptest::deflateRaw(Text5000);
                       z.file("x", Text5000, 8).withData(d).withSizes(uint32_t(d.size() - 3), 5000);
                   },
                   true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

// A stopped entry never writes more than its header declared.
TEST_F(Extract, DamagedOutputNeverPassesTheDeclaredSize) {
    std::string d = ziptest::deflateRaw(std::string(64u << 20, 'a'), 9);
    Builder zip;
    zip.file("x", "", 8).withData(d).withSizes(uint32_t(d.size()), 10);
    load(zip);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), DamagedText);
    EXPECT_FALSE(exists(outPath("x")));
    EXPECT_EQ(PosixCalls.writes, 0u);
}

// With a data descriptor the local header may hold 0 for the sizes; the
// declared size is not checked then, the CRC still is.
TEST_F(Extract, DescriptorEntryWithTrueSizesIsChecked) {
    Builder zip;
    zip.file("d.txt", Text5000, 8).withFlags(0x8);
    zip.file("e.txt", "ok");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("d.txt")), Text5000);
    EXPECT_EQ(slurp(outPath("e.txt")), "ok");
}

// ---- dates ---------------------------------------------------------------------------

struct DateCase {
    const char* what;
    uint16_t date;
    uint16_t time;
    const char* expected;    // UTC, as the file's modification time
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.expected; }

class EntryDate : public SfxFixture, public ::testing::WithParamInterface<DateCase> {};

std::string modificationTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "no file";
    char text[32];
    struct tm t;
    gmtime_r(&st.st_mtime, &t);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

TEST_P(EntryDate, IsClampedAndSetAsTheFileTime) {
    Builder zip;
    zip.file("stored.txt", "abc").withTime(GetParam().date, GetParam().time);
    zip.file("empty.txt", "").withTime(GetParam().date, GetParam().time);
    zip.file("deflated.txt", std::string(5000, 'd'), 8).withTime(GetParam().date, GetParam().time);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    for (const char* name : {"stored.txt", "empty.txt", "deflated.txt"})
        EXPECT_EQ(modificationTime(outPath(name)), GetParam().expected) << name;
}

// Hours above 23 take 0x1F in the five bits; minutes 61 and seconds 62 fit.
const uint16_t Time25_61_62 = static_cast<uint16_t>((25 << 11) | (61 << 5) | 31);

INSTANTIATE_TEST_SUITE_P(
    Dates, EntryDate,
    ::testing::Values(
        DateCase{"plain", dosDate(2021, 6, 15), dosTime(12, 34, 56), "2021-06-15 12:34:56"},
        DateCase{"time_25_61_62", dosDate(2021, 6, 15), Time25_61_62, "2021-06-15 23:59:58"},
        DateCase{"hour_31", dosDate(1999, 12, 31), static_cast<uint16_t>(31 << 11),
                 "1999-12-31 23:00:00"},
        DateCase{"day_0_month_13", static_cast<uint16_t>(((2010 - 1980) << 9) | (13 << 5)),
                 dosTime(8, 0, 0), "2010-12-01 08:00:00"},
        DateCase{"month_0", static_cast<uint16_t>(((2010 - 1980) << 9) | 5), dosTime(8, 0, 0),
                 "2010-01-05 08:00:00"},
        DateCase{"month_15_day_31", static_cast<uint16_t>(((2000 - 1980) << 9) | (15 << 5) | 31),
                 0, "2000-12-31 00:00:00"},
        DateCase{"february_30", dosDate(2001, 2, 30), dosTime(9, 30, 0), "2001-02-28 09:30:00"},
        DateCase{"earliest", dosDate(1980, 1, 1), 0, "1980-01-01 00:00:00"},
        DateCase{"latest_year", static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                 dosTime(23, 59, 58), "2107-12-31 23:59:58"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(DosDateTime, ClampsEachFieldAlone) {
    struct Case {
        uint16_t date, time, clampedDate, clampedTime;
    } cases[] = {
        {dosDate(2000, 2, 30), dosTime(1, 2, 4), dosDate(2000, 2, 29), dosTime(1, 2, 4)},
        {dosDate(2001, 2, 29), 0, dosDate(2001, 2, 28), 0},
        {dosDate(2100, 2, 29), 0, dosDate(2100, 2, 28), 0},     // not a leap year
        {dosDate(2024, 4, 31), 0, dosDate(2024, 4, 30), 0},
        {dosDate(2024, 12, 31), 0, dosDate(2024, 12, 31), 0},
        {static_cast<uint16_t>(dosDate(2000, 1, 1) & ~0x1F), 0, dosDate(2000, 1, 1), 0},
        {0, 0x001E, dosDate(1980, 1, 1), 0x001D},            // seconds/2 = 30 -> 29
        {dosDate(2000, 5, 5), static_cast<uint16_t>(60 << 5), dosDate(2000, 5, 5),
         static_cast<uint16_t>(59 << 5)},
    };
    for (const Case& c : cases) {
        uint16_t date = c.date, time = c.time;
        clampDosDateTime(date, time);
        EXPECT_EQ(date, c.clampedDate);
        EXPECT_EQ(time, c.clampedTime);
    }
}

// ---- third-party archives --------------------------------------------------------

// Every archive of the corpus, run as the attached archive with the overwrite
// option set and no password: whatever happens, the run ends with 0 or 2 and
// writes nothing outside C:\out.
class CorpusArchive : public SfxFixture, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CORPUS_DIR, ec))
        if (e.path().filename() != "README.md")
            files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(CorpusArchive, EndsCleanlyInsideTheDestination) {
    std::string bytes = slurp(std::string(CORPUS_DIR) + "/" + GetParam());
    ASSERT_FALSE(bytes.empty()) << CORPUS_DIR << "/" << GetParam() << " cannot be read";
    load(bytes);
    OverwriteFiles = true;
    PosixFaults.failWriteAt = 20000;         // ends a runaway entry (40 MB)
    int result = run();
    EXPECT_TRUE(result == 0 || result == 2) << result;
    EXPECT_LE(errorTexts().size(), 1u);
    for (const std::string& text : errorTexts())
        EXPECT_EQ(text.find("Error writing"), std::string::npos) << text;
    for (const std::string& path : tree(root + "/c"))
        EXPECT_EQ(path.rfind("out/", 0), 0u) << path;
    EXPECT_THAT(tree(root + "/d"), ElementsAre("setup.exe"));
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
}

// The corpus stays outside the tree; without it the tables of this part are
// empty or cannot be read, and this test says where it was looked for.
TEST(CorpusFolder, HoldsTheArchives) {
    ASSERT_TRUE(std::filesystem::is_directory(CORPUS_DIR))
        << "the third-party corpus is expected in " << CORPUS_DIR << " (../shared/corpus beside the checkout)";
    EXPECT_FALSE(corpusFiles().empty()) << CORPUS_DIR << " holds no archive";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusArchive, ::testing::ValuesIn(corpusFiles()),
                         [](const auto& info) {
                             std::string n;
                             for (char c : info.param)
                                 n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Archives of the corpus whose local headers carry the real sizes, methods 0
// and 8 only: extracted whole and equal to zlib's reading of them.
class CorpusContents : public SfxFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorpusContents, MatchReferenceReading) {
    std::string bytes = slurp(std::string(CORPUS_DIR) + "/" + GetParam());
    ASSERT_FALSE(bytes.empty()) << CORPUS_DIR << "/" << GetParam()
                                << " cannot be read: the third-party corpus is expected in " << CORPUS_DIR;
    std::map<std::string, std::string> reference = ziptest::referenceContents(bytes);
    ASSERT_FALSE(reference.empty());
    load(bytes);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.fileCount, reference.size());
    for (const auto& [name, content] : reference)
        EXPECT_EQ(slurp(outPath(name)), content) << name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusContents,
                         ::testing::Values("klauspost-FuzzReader-raw.zip",
                                           "klauspost-FuzzReader-enc.zip",
                                           "zlib-puff-zeros.zip",
                                           "libarchive-rf_zip_comment_stored_2.zip",
                                           "libarchive-rf_zip_7z_deflate.zip",
                                           "libarchive-test_compat_zip_6.zip"));

}  // namespace
