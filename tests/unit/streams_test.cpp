// The input and output streams: reads and writes of up to IoSize bytes,
// progress counted in whole pieces of 2048, write checks and the abort poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/zipcrypt.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/sfx_fixture.h"

using ziptest::Builder;

namespace {

class Streams : public SfxFixture {};

// ---- piece sizes -------------------------------------------------------------------

const uint32_t Io = IoSize;

struct SizeCase {
    uint32_t size;
    uint16_t method;
    unsigned writes;         // platform writes for the entry
    uint32_t bytesOut;       // the whole pieces of 2048 written
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes, method " << c.method;
}

class EntrySize : public SfxFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EntrySize, WritesWholePiecesAndCountsOnlyFlushedBytes) {
    const SizeCase& c = GetParam();
    std::string content = ziptest::noise(c.size, c.size + 1, c.method == 8 ? 5 : 256);
    Builder zip;
    zip.file("f.bin", content, c.method);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("f.bin")), content);
    EXPECT_EQ(PosixCalls.writes, c.writes);
    EXPECT_EQ(ExtractRun.bytesOut, c.bytesOut);
    EXPECT_EQ(ExtractRun.fileCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EntrySize,
    ::testing::Values(SizeCase{0, 0, 0, 0}, SizeCase{0, 8, 0, 0}, SizeCase{1, 0, 1, 0},
                      SizeCase{2047, 0, 1, 0}, SizeCase{2048, 0, 1, 2048},
                      SizeCase{2049, 0, 1, 2048}, SizeCase{2049, 8, 1, 2048},
                      SizeCase{4096, 0, 1, 4096}, SizeCase{4096, 8, 1, 4096},
                      SizeCase{Io - 1, 0, 1, Io - 2048}, SizeCase{Io, 0, 1, Io},
                      SizeCase{Io, 8, 1, Io}, SizeCase{Io + 1, 0, 2, Io},
                      SizeCase{70000, 8, 2, 69632}, SizeCase{3 * Io + 2049, 0, 4, 3 * Io + 2048},
                      SizeCase{3 * Io + 2049, 8, 4, 3 * Io + 2048}));

TEST_F(Streams, ProgressAddsUpOverEntriesWithoutTheirLastPieces) {
    Builder zip;
    zip.file("a", std::string(3000, 'a'));
    zip.file("b", std::string(5000, 'b'), 8);
    zip.file("c", std::string(2048, 'c'));
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.bytesOut, 2048u + 4096u + 2048u);
    EXPECT_EQ(PosixCalls.writes, 3u);
}

TEST_F(Streams, ReadsPiecesOfAtMostIoSize) {
    // 2 * IoSize + 5000 bytes of data: the read-ahead from the first
    // signature brings the header, the name and the data's first part; two
    // reads go straight into the input buffer (the rest of the first piece,
    // the second piece); the read-ahead again brings the last 5000 bytes and
    // the end record.
    Builder zip;
    zip.file("a", std::string(2 * IoSize + 5000, 'x'));
    zip.withoutCentral();
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a")), std::string(2 * IoSize + 5000, 'x'));
    EXPECT_EQ(PosixCalls.reads, 4u);
}

// A data read of a single-file archive that comes up short is read error 2,
// whichever piece it is; the pieces before it were written, and the
// unfinished file is then removed.
TEST_F(Streams, ShortDataReadIsReadError2AtEveryPiece) {
    const std::string content = ziptest::noise(3 * IoSize);
    for (uint16_t method : {0, 8}) {
        for (unsigned piece = 1; piece <= 3; piece++) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", piece " << piece);
            std::remove(outPath("a.bin").c_str());
            Builder zip;
            zip.file("a.bin", content, method);
            load(zip);
            // Reads: the read-ahead (the records and the first part of the
            // data), then each piece's rest straight into the input buffer.
            PosixFaults.shortReadAt = 1 + piece;
            PosixFaults.shortReadBy = 1;
            EXPECT_EQ(run(), 2);
            EXPECT_EQ(lastText(), readErrorText(2));
            if (method == 0) {
                EXPECT_EQ(PosixCalls.writes, piece - 1);
            }
            EXPECT_FALSE(exists(outPath("a.bin")));
        }
    }
}

TEST_F(Streams, EmptyEntryReadsNothing) {
    Entry.compressedSize = 0;
    InputBuffer.available = 0;
    uint16_t slot = 0x55;
    EXPECT_EQ(nextByte(slot), 0);
    EXPECT_EQ(nextByte(slot), 0);
    EXPECT_EQ(slot, 0x55);
    EXPECT_EQ(PosixCalls.reads, 0u);
}

TEST_F(Streams, MemoryModeEndsAtTheEndOfTheBlock) {
    static const uint8_t block[] = {1, 2, 3};
    InputBuffer.cursor = block;
    InputBuffer.available = 3;
    ExtractRun.memoryMode = true;
    Entry.compressedSize = 1000;             // never looked at in memory mode
    std::vector<int> got;
    uint16_t slot = 0;
    for (int i = 0; i < 5; i++)
        got.push_back(nextByte(slot) == 8 ? slot : -1);
    ExtractRun.memoryMode = false;
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, -1, -1}));
    EXPECT_EQ(PosixCalls.reads, 0u);
}

TEST_F(Streams, EncryptedPiecesAreHandedOutPlain) {
    // Several pieces, so the keys must carry over from piece to piece.
    std::string content = ziptest::noise(10000, 11);
    Builder zip;
    zip.file("s.bin", content, 0).withPassword("k3y");
    zip.file("d.bin", content, 8).withPassword("k3y");
    load(zip);
    char password[] = "k3y";
    CurrentPassword = password;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("s.bin")), content);
    EXPECT_EQ(slurp(outPath("d.bin")), content);
}

// ---- the meter -----------------------------------------------------------------------

TEST_F(Streams, MeterMovesAfterEvery64KiBCounted) {
    Builder zip;
    zip.file("a", std::string(200000, 'm'), 8);
    load(zip);
    ExtractRun.meterShown = true;
    ASSERT_EQ(run(), 0) << lastText();
    // 97 pieces (198656 bytes) are flushed: updates at 65536, 131072, 196608.
    EXPECT_EQ(ConsoleMeterUpdates, 3u);
    EXPECT_EQ(ConsoleMeterPercent, 196608 * 100 / 200000);
}

TEST_F(Streams, OutputBelow64KiBNeverMovesTheMeter) {
    Builder zip;
    zip.file("a", std::string(30000, 'a'));
    zip.file("b", std::string(30000, 'b'));
    load(zip);
    ExtractRun.meterShown = true;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ConsoleMeterUpdates, 0u);
    EXPECT_EQ(ConsoleMeterPercent, -1);
}

TEST_F(Streams, PercentStaysRightPast42949672FlushedBytes) {
    // 50,000,000 zero bytes: the last update comes at 762 * 65536 bytes, 99
    // per cent; a 32-bit product bytesOut * 100 would have wrapped to 13.
    Builder zip;
    zip.file("zeros", std::string(50000000, '\0'), 8);
    load(zip);
    ExtractRun.meterShown = true;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.bytesOut, 24414u * 2048u);
    EXPECT_EQ(ConsoleMeterPercent, 99);
}

struct PercentCase {
    uint32_t bytesOut;
    uint32_t totalSize;
    uint16_t percent;
};

TEST(ProgressPercent, NeverOverflows) {
    const PercentCase cases[] = {
        {0, 100, 0},
        {42949672, 42949672, 100},
        {42949673, 42949673, 100},
        {50000000, 100000000, 50},
        {3000000000u, 4000000000u, 75},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
        {65536, 0xFFFFFFFFu, 0},
    };
    for (const PercentCase& c : cases)
        EXPECT_EQ(progressPercent(c.bytesOut, c.totalSize), c.percent)
            << c.bytesOut << " of " << c.totalSize;
}

// ---- writes ------------------------------------------------------------------------

struct WriteFault {
    const char* what;
    uint32_t size;
    unsigned failAt;
    unsigned shortAt;
};

void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.what; }

class WriteFailure : public SfxFixture, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFailure, IsMessage35AndThePartialFileIsRemoved) {
    const WriteFault& c = GetParam();
    Builder zip;
    zip.file("sub/a.bin", ziptest::noise(c.size), 8);
    zip.file("b.bin", "never reached");
    load(zip);
    PosixFaults.failWriteAt = c.failAt;
    PosixFaults.shortWriteAt = c.shortAt;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{
                                "Error writing to C:\\out\\sub\\a.bin.  Possible cause: disk full."});
    EXPECT_FALSE(exists(outPath("sub/a.bin")));
    EXPECT_EQ(PosixCalls.removedFiles, 1u);
    EXPECT_FALSE(exists(outPath("b.bin")));
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFailure,
    ::testing::Values(WriteFault{"first_piece_fails", 2 * IoSize + 5000, 1, 0},
                      WriteFault{"first_piece_short", 2 * IoSize + 5000, 0, 1},
                      WriteFault{"second_piece_fails", 2 * IoSize + 5000, 2, 0},
                      WriteFault{"last_partial_fails", 2 * IoSize + 5000, 3, 0},
                      WriteFault{"last_partial_short", 2 * IoSize + 5000, 0, 3},
                      WriteFault{"only_partial_short", 100, 0, 1}),
    [](const auto& info) { return std::string(info.param.what); });

int AbortPolls;
int AbortAtPoll;
bool abortAtNthPoll() { return ++AbortPolls == AbortAtPoll; }

TEST_F(Streams, AbortAfterAWriteEndsTheRunWithoutAMessage) {
    Builder zip;
    zip.file("a.bin", ziptest::noise(3 * IoSize + 1000));
    zip.file("b.bin", "never reached");
    load(zip);
    AbortPolls = 0;
    AbortAtPoll = 2;
    ConsoleAbortHook = abortAtNthPoll;
    EXPECT_EQ(run(), 1);                                 // the user's choice, not an error
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(PosixCalls.writes, 2u);                    // polled after every write
    EXPECT_FALSE(exists(outPath("a.bin")));              // unfinished: removed
    EXPECT_FALSE(exists(outPath("b.bin")));
}

TEST_F(Streams, AbortPollFollowsTheLastPartialWriteToo) {
    Builder zip;
    zip.file("a.bin", "short");
    load(zip);
    AbortPolls = 0;
    AbortAtPoll = 1;
    ConsoleAbortHook = abortAtNthPoll;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(AbortPolls, 1);
}

}  // namespace
