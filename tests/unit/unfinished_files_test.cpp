// Entries that do not finish: nothing unfinished under an entry's name, and
// a file that was there before stays as it was until its replacement is
// whole. Faults come through the platform seam (posix_faults), through the
// archive (bad CRC, damaged stream, wrong password) and through the abort
// poll; links are planted where a run creates files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/zipcrypt.h"
#include "extract/config.h"
#include "extract/streams.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "support/sfx_fixture.h"
#include "ui/console/console_ui.h"

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ziptest::Builder;

namespace {

const std::string Old = "the file that was there before\n";
const time_t OldTime = 1000000000;      // 2001-09-09
const std::string Big = ziptest::noise(5 * IoSize + 300, 4, 20);

int AbortPolls;
bool abortAtSecondPoll() { return ++AbortPolls == 2; }

// A password other than "right" whose check byte passes for this entry (one
// in 256 does): the data then decrypts to rubbish.
std::string wrongPasswordThatPasses(const std::string& encrypted, uint8_t checkByte) {
    for (int n = 0; n < 100000; n++) {
        std::string candidate = "wrong" + std::to_string(n);
        std::vector<char> typed(candidate.begin(), candidate.end());
        typed.push_back('\0');
        CurrentPassword = typed.data();
        bool passes = checkEncryptionHeader(reinterpret_cast<const uint8_t*>(encrypted.data()), checkByte);
        CurrentPassword = nullptr;
        if (passes)
            return candidate;
    }
    return "";
}

struct UnfinishedCase {
    const char* what;
    // Adds the entry "x" (after "first.txt"), and sets up the fault.
    std::function<void(Builder&)> add;
    std::function<void()> fault;
    int result;
    const char* message;                 // the start of the last box; "" none
};

void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.what; }

class SfxFixtureWrongPassword : public SfxFixture {};
class SfxFixtureReplacement : public SfxFixture {};

class UnfinishedEntry : public SfxFixture,
                        public ::testing::WithParamInterface<std::tuple<UnfinishedCase, bool>> {
protected:
    std::vector<char> password;
};

// Each case runs twice: with "x" new, and with an older "x" in its place
// that the overwrite option lets the run replace.
TEST_P(UnfinishedEntry, LeavesNothingUnderItsName) {
    const UnfinishedCase& c = std::get<0>(GetParam());
    const bool existed = std::get<1>(GetParam());
    if (existed) {
        writeFile(outPath("d/x"), Old);
        struct timespec times[2] = {{OldTime, 0}, {OldTime, 0}};
        utimensat(AT_FDCWD, outPath("d/x").c_str(), times, 0);
    }
    Builder zip;
    zip.file("d/first.txt", "before");
    c.add(zip);
    zip.file("d/last.txt", "after");
    load(zip);
    OverwriteFiles = true;
    c.fault();
    EXPECT_EQ(run(), c.result);
    EXPECT_THAT(lastText(), StartsWith(c.message));
    if (!*c.message) {
        EXPECT_TRUE(boxes.empty()) << lastText();
    }
    // The finished file before stays; nothing else is in the folder: no
    // part of x, no temporary file, nothing of the entry after it.
    EXPECT_EQ(slurp(outPath("d/first.txt")), "before");
    if (existed) {
        EXPECT_THAT(tree(root + "/c/out/d"), ElementsAre("first.txt", "x"));
        EXPECT_EQ(slurp(outPath("d/x")), Old);
        struct stat st;
        ASSERT_EQ(stat(outPath("d/x").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, OldTime);
    } else {
        EXPECT_THAT(tree(root + "/c/out/d"), ElementsAre("first.txt"));
    }
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
    EXPECT_EQ(PosixCalls.filesWaitedFor, PosixCalls.finishedFiles);
    CurrentPassword = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnfinishedEntry,
    ::testing::Combine(
        ::testing::Values(
            // The third write of the run is the second of x's.
            UnfinishedCase{"write_error", [](Builder& z) { z.file("d/x", Big); },
                           [] { PosixFaults.failWriteAt = 3; }, 2, "Error writing to C:\\out\\d\\x."},
            UnfinishedCase{"disk_full", [](Builder& z) { z.file("d/x", Big, 8); },
                           [] { PosixFaults.shortWriteAt = 4; }, 2, "Error writing to C:\\out\\d\\x."},
            UnfinishedCase{"bad_crc_of_a_whole_file",
                           [](Builder& z) { z.file("d/x", Big, 8).withCrc(0x12345678); }, [] {}, 2,
                           "ZIP damaged: file C:\\out\\d\\x: Bad CRC"},
            UnfinishedCase{"damaged_stream",
                           [](Builder& z) {
                               std::string d = ziptest::deflateRaw(Big);
                               z.file("d/x", Big, 8).withData(d.substr(0, d.size() / 2));
                           },
                           [] {}, 2, "Zip file is damaged"},
            UnfinishedCase{"user_abort", [](Builder& z) { z.file("d/x", Big); },
                           [] {
                               AbortPolls = 0;
                               ConsoleAbortHook = abortAtSecondPoll;
                           },
                           1, ""},
            UnfinishedCase{"unsupported_method", [](Builder& z) { z.file("d/x", "data", 12); }, [] {}, 2,
                           "Unsupported compression method"}),
        ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).what;
        return name + (std::get<1>(info.param) ? "_replacing" : "_new");
    });

// A wrong password that passes the one-byte check: the data decrypts to
// rubbish, and the run says "Bad CRC", as for any wrong data of an
// encrypted entry, never "try downloading again"; for stored and deflated
// data alike. Nothing stays under the name, and an older file is untouched.
TEST_F(SfxFixtureWrongPassword, PassingTheCheckByteEndsWithBadCrc) {
    for (int method : {0, 8}) {
        for (bool existed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << method << (existed ? ", replacing" : ", new"));
            std::filesystem::remove_all(root + "/c/out");
            if (existed)
                writeFile(outPath("x"), Old);
            Builder zip;
            ziptest::Entry& entry = zip.file("x", Big, static_cast<uint16_t>(method));
            const uint8_t check = static_cast<uint8_t>(entry.trueCrc() >> 24);
            const std::string encrypted = ziptest::encryptTraditional(
                "right", method == 8 ? ziptest::deflateRaw(Big) : Big, check);
            entry.withPassword("right").withData(encrypted);
            load(zip);
            std::string wrong = wrongPasswordThatPasses(encrypted, check);
            ASSERT_FALSE(wrong.empty());
            std::vector<char> typed(wrong.begin(), wrong.end());
            typed.push_back('\0');
            CurrentPassword = typed.data();
            OverwriteFiles = true;
            boxes.clear();
            EXPECT_EQ(run(), 2);
            CurrentPassword = nullptr;
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_THAT(lastText(), StartsWith("ZIP damaged: file C:\\out\\x: Bad CRC "));
            EXPECT_EQ(tree(root + "/c/out"), existed ? std::vector<std::string>{"x"} : std::vector<std::string>{});
            if (existed) {
                EXPECT_EQ(slurp(outPath("x")), Old);
            }
        }
    }
}

// The move that puts a whole replacement in place fails (another program
// holds the old file, say): the failure names the file, the old file and
// the files before stay, and the new one is not left beside it.
TEST_F(SfxFixtureReplacement, MoveThatFailsIsReported) {
    writeFile(outPath("a.txt"), Old);
    writeFile(outPath("b.txt"), Old);
    Builder zip;
    zip.file("a.txt", "new a");
    zip.file("b.txt", "new b");
    zip.file("c.txt", "never");
    load(zip);
    OverwriteFiles = true;
    PosixFaults.failReplacementAt = 2;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Can't create output file: C:\\out\\b.txt");
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(slurp(outPath("a.txt")), "new a");
    EXPECT_EQ(slurp(outPath("b.txt")), Old);
}

// A replacement is whole, dated and in place, and nothing is left beside
// it; the file is a new one (another inode), so that whoever had the old
// one open keeps reading the old bytes. The overwrite question's Yes takes
// the same way.
TEST_F(SfxFixtureReplacement, WholeFileReplacesTheOldOne) {
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "Yes to the question" : "overwrite option");
        std::filesystem::remove_all(root + "/c/out");
        writeFile(outPath("x"), Old);
        struct stat before;
        ASSERT_EQ(stat(outPath("x").c_str(), &before), 0);
        Builder zip;
        zip.file("x", Big, 8).withTime(ziptest::dosDate(2020, 2, 29), ziptest::dosTime(13, 14, 16));
        load(zip);
        OverwriteFiles = !asked;
        answers = {AnswerYes};
        ASSERT_EQ(run(), 0) << lastText();
        EXPECT_EQ(slurp(outPath("x")), Big);
        EXPECT_THAT(tree(root + "/c/out"), ElementsAre("x"));
        struct stat after;
        ASSERT_EQ(stat(outPath("x").c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        struct tm local = {};
        local.tm_year = 120, local.tm_mon = 1, local.tm_mday = 29;
        local.tm_hour = 13, local.tm_min = 14, local.tm_sec = 16, local.tm_isdst = -1;
        EXPECT_EQ(after.st_mtime, mktime(&local));
        EXPECT_EQ(PosixCalls.replacements, 1u);
    }
}

// Links planted where the run creates files are never followed: one under
// the entry's name is replaced by the file (what it names is untouched),
// and one under the temporary name the run picks makes it pick another.
std::string Planted;                    // the link's target, outside the destination
bool plantAtTemporaryName(const char* path, bool folder) {
    if (!folder && std::string(path).find("~qsfx") != std::string::npos && !Planted.empty()) {
        EXPECT_EQ(symlink(Planted.c_str(), path), 0);
        Planted.clear();                // once
    }
    return true;
}

TEST_F(SfxFixtureReplacement, PlantedLinksAreNotFollowed) {
    const std::string outside = root + "/c/outside.txt";
    writeFile(outside, "not yours");
    std::filesystem::create_directories(root + "/c/out");
    ASSERT_EQ(symlink(outside.c_str(), outPath("linked").c_str()), 0);
    writeFile(outPath("replaced"), Old);
    Builder zip;
    zip.file("linked", "new linked");
    zip.file("replaced", "new replaced");
    load(zip);
    OverwriteFiles = true;
    Planted = outside;
    PosixCreateObserver = plantAtTemporaryName;
    int result = run();
    PosixCreateObserver = nullptr;
    ASSERT_EQ(result, 0) << lastText();
    EXPECT_EQ(slurp(outside), "not yours");
    EXPECT_FALSE(std::filesystem::is_symlink(outPath("linked")));
    EXPECT_EQ(slurp(outPath("linked")), "new linked");
    EXPECT_EQ(slurp(outPath("replaced")), "new replaced");
    // The planted link stays (it is not the run's to remove), and is all
    // that is left beside the files.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(root + "/c/out"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], "linked");
    EXPECT_EQ(left[1], "replaced");
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/c/out/" + left[2])) << left[2];
    EXPECT_THAT(left[2], StartsWith("~qsfx"));
    EXPECT_EQ(slurp(outside), "not yours");
}

}  // namespace
