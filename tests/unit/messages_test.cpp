// Error reporting: the fatal-error box, the read error, the unwind to the
// innermost AbortPoint, and the bounded formatting of texts with values.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/startup_fixture.h"

using namespace startupfx;

namespace {

// The style every fatal-error box must carry; the tests compare it whole, so a box shown with any
// other flag set fails them.
const unsigned ErrorBox = BoxOk | BoxIconError;

// Each test runs between two resets of the process state, so the boxes and answers one test leaves
// cannot reach the next; the catalog must be ready before any text is looked up.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessState();
        ASSERT_TRUE(prepareCatalog());
    }
    void TearDown() override { resetProcessState(); }
};

TEST_F(Messages, ReadErrorNamesTheExecutableAndTheCode) {
    strcpy(OwnPath, "C:\\Program Files\\Setup\\SETUP.EXE");
    // Each code is printed as its number in angle brackets after the text, e.g. ReadErrorSignature
    // gives " <9>".
    struct { ReadErrorCode code; const char* suffix; } cases[] = {
        {ReadErrorSignature, " <9>"}, {ReadErrorEncryptionHeader, " <14>"}, {ReadErrorName, " <1>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Boxes.clear();
        ReadErrorCode code = c.code;
        // readError shows its box and unwinds with 2 to the point guarded armed, so guarded
        // returns 2.
        EXPECT_EQ(guarded([&] { readError(code); }), 2);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, std::string("Error reading C:\\Program Files\\Setup\\SETUP.EXE.  "
                                             "Possible cause: bad disk or file transfer error.") + c.suffix);
        EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
        EXPECT_EQ(Boxes[0].style, ErrorBox);
        EXPECT_TRUE(Boxes[0].owned);
    }
}

// The longest OwnPath still leaves room for the code.
TEST_F(Messages, ReadErrorWithTheLongestPath) {
    // 3 + 257 = 260 characters, one less than PathCapacity, so OwnPath is full with its
    // terminator; the text must still end with ReadErrorCentralHeader's " <6>".
    std::string path = "C:\\" + std::string(257, 'p');
    ASSERT_EQ(path.size(), PathCapacity - 1);
    strcpy(OwnPath, path.c_str());
    EXPECT_EQ(guarded([] { readError(ReadErrorCentralHeader); }), 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "Error reading " + path +
                                 ".  Possible cause: bad disk or file transfer error. <6>");
}

TEST_F(Messages, FatalErrorShowsAnErrorBoxAndUnwindsWithTwo) {
    // fatalError and headerCorrupt both show one box and unwind with 2, the same result as
    // readError.
    EXPECT_EQ(guarded([] { fatalError("Something broke"); }), 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "Something broke");
    EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
    EXPECT_EQ(Boxes[0].style, ErrorBox);
    EXPECT_TRUE(Boxes[0].owned);

    Boxes.clear();
    EXPECT_EQ(guarded([] { headerCorrupt(); }), 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, HeaderCorrupt);
    EXPECT_EQ(Boxes[0].style, ErrorBox);
}

// Texts with values are formatted into the 500 bytes of MessageBuffer (its
// exact size: AddressSanitizer sees one byte more) and cut at 499 characters.
TEST_F(Messages, FormattedErrorsStayInsideMessageBuffer) {
    // Static because the lambda passed to guarded captures nothing and can reach only statics.
    static std::string name;
    // With 400 the text is 17 + 400 + 29 = 446 characters and fits; with 600 it would be 646, so
    // it is cut to MessageBufferCapacity - 1.
    for (size_t length : {400, 600}) {
        SCOPED_TRACE(length);
        Boxes.clear();
        name = std::string(length, 'n');
        EXPECT_EQ(guarded([] { fatalMessage(MsgWriteError, name.c_str()); }), 2);
        ASSERT_EQ(Boxes.size(), 1u);
        std::string expected = "Error writing to " + name + ".  Possible cause: disk full.";
        EXPECT_EQ(Boxes[0].text, expected.substr(0, MessageBufferCapacity - 1));
        EXPECT_EQ(Boxes[0].style, ErrorBox);
    }

    Boxes.clear();
    EXPECT_EQ(guarded([] {
                  // The values are passed as unsigned long to match %08lx; 0xBEEF comes out
                  // zero-padded to eight digits.
                  fatalMessage(MsgBadCrc, "dir\\a.txt", static_cast<unsigned long>(0xBEEF),
                               static_cast<unsigned long>(0xDEADBEEF));
              }), 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "ZIP damaged: file dir\\a.txt: Bad CRC 0000beef (should be deadbeef).  "
                             "Possible cause: file transfer error.");
}

TEST_F(Messages, ConfirmOkCancel) {
    // Answers holds the reply the box hook gives; OK maps to true, Cancel to false, and the box
    // has no error icon.
    struct { int answer; bool result; } cases[] = {{AnswerOk, true}, {AnswerCancel, false}};
    for (const auto& c : cases) {
        Boxes.clear();
        Answers = {c.answer};
        EXPECT_EQ(confirmOkCancel("Insert the disk."), c.result);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, "Insert the disk.");
        EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
        EXPECT_EQ(Boxes[0].style, unsigned(BoxOkCancel));
        EXPECT_TRUE(Boxes[0].owned);
    }
}

// ---- AbortPoints ----------------------------------------------------------------------

// Arms the run's point around fn the way runExtraction does.
int runInRun(void (*fn)()) {
    // The macro yields 0 when the point is armed and the unwind's value when control comes back
    // through it; volatile keeps result readable after that return. The point is disarmed on both
    // paths, so later unwinds reach the outer point.
    volatile int result = ARM_ABORT_POINT(RunPoint);
    if (result == 0)
        fn();
    disarmAbortPoint(RunPoint);
    return result;
}

TEST_F(Messages, UnwindReachesTheInnermostPoint) {
    static int runResults[3];
    // Each run unwinds only to RunPoint and disarms it after; the last fatalError, with RunPoint
    // disarmed, goes to guarded's point, so startup is 2 and exactly two boxes were shown.
    int startup = guarded([] {
        runResults[0] = runInRun([] { unwind(1); });          // Cancel in the overwrite question
        runResults[1] = runInRun([] { fatalError("in a run"); });
        runResults[2] = runInRun([] {});                       // a run that ends normally
        fatalError("after the runs");                          // the start-up point again
    });
    EXPECT_EQ(runResults[0], 1);
    EXPECT_EQ(runResults[1], 2);
    EXPECT_EQ(runResults[2], 0);
    EXPECT_EQ(startup, 2);
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].text, "in a run");
    EXPECT_EQ(Boxes[1].text, "after the runs");
    EXPECT_FALSE(RunPoint.armed);
}

TEST_F(Messages, UnwindToStartupCarriesTheResult) {
    // unwind carries its value unchanged to guarded and shows no box.
    EXPECT_EQ(guarded([] { unwind(1); }), 1);
    EXPECT_EQ(guarded([] { unwind(2); }), 2);
    EXPECT_TRUE(Boxes.empty());
}

// Writes each box to stderr, style in decimal, so that EXPECT_EXIT can match the text after the
// process ends.
int printBox(const char* text, const char*, unsigned style, bool) {
    fprintf(stderr, "BOX[%u]:%s\n", style, text);
    return AnswerOk;
}

// With the main dialog's modal loop on the stack, or with no point armed, a
// fatal error ends the process with exit code 0 after its box.
TEST_F(Messages, FatalErrorOutsideARunEndsTheProcess) {
    // InsideDialogLoop is set inside the armed point, yet headerCorrupt must end the process with
    // code 2 after its box; "returned" and exit 3 would show if it came back instead.
    EXPECT_EXIT(
        {
            PosixMessageBoxHook = printBox;
            guarded([] {
                InsideDialogLoop = true;
                headerCorrupt();
            });
            fprintf(stderr, "returned\n");
            exit(3);
        },
        ::testing::ExitedWithCode(2), "BOX\\[16\\]:Quobix Self-Extractor header corrupt");
    // With no point armed at all, fatalError likewise ends the process after its box.
    EXPECT_EXIT(
        {
            PosixMessageBoxHook = printBox;
            fatalError("no point armed");
        },
        ::testing::ExitedWithCode(2), "BOX\\[16\\]:no point armed");
}

// ---- formatText ------------------------------------------------------------------------

std::string format(size_t capacity, const char* pattern, ...) {
    // Filled with 'X' so that any byte written at or past capacity shows up; capacity must stay
    // within these 128 bytes.
    char buffer[128];
    memset(buffer, 'X', sizeof buffer);
    va_list args;
    va_start(args, pattern);
    size_t length = formatTextV(buffer, capacity, pattern, args);
    va_end(args);
    // The returned length must match what was written and stay below capacity, leaving room for
    // the terminator.
    EXPECT_EQ(length, strlen(buffer));
    EXPECT_LT(length, capacity);
    // Nothing written after the terminator.
    for (size_t i = capacity; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 'X') << "byte " << i;
    return buffer;
}

TEST(FormatText, Conversions) {
    EXPECT_EQ(format(64, "Unzipping %s", "a\\b.txt"), "Unzipping a\\b.txt");
    // A null %s prints nothing rather than failing.
    EXPECT_EQ(format(64, "[%s]", static_cast<const char*>(nullptr)), "[]");
    EXPECT_EQ(format(64, "%d file(s)", 0), "0 file(s)");
    EXPECT_EQ(format(64, "%d", -42), "-42");
    // The most negative int must print in full, sign and all.
    EXPECT_EQ(format(64, "%d", INT_MIN), "-2147483648");
    EXPECT_EQ(format(64, "%d", INT_MAX), "2147483647");
    EXPECT_EQ(format(64, "%u", 4294967295u), "4294967295");
    EXPECT_EQ(format(64, "%x", 0xABCDEFu), "abcdef");
    EXPECT_EQ(format(64, "%08lx", 0xBEEFul), "0000beef");
    EXPECT_EQ(format(64, "%08lx", 0xDEADBEEFul), "deadbeef");
    EXPECT_EQ(format(64, "%08lx", 0ul), "00000000");
    EXPECT_EQ(format(64, "%lu", 4000000000ul), "4000000000");
    EXPECT_EQ(format(64, "%ld", -7l), "-7");
    EXPECT_EQ(format(64, "%5d|", 42), "   42|");
    // The zero flag pads after the sign: -42 in width 5 gives "-0042".
    EXPECT_EQ(format(64, "%05d", -42), "-0042");
    EXPECT_EQ(format(64, "100%% sure"), "100% sure");
    EXPECT_EQ(format(64, "%%%d%%", 5), "%5%");
    // A % at the very end of the pattern is dropped.
    EXPECT_EQ(format(64, "lone %"), "lone ");
    EXPECT_EQ(format(64, " <%d>", 14), " <14>");
    EXPECT_EQ(format(64, "Please insert disk %d in drive %s.", 3, "A:"), "Please insert disk 3 in drive A:.");
}

TEST(FormatText, CutsAtCapacity) {
    // Capacity 8 keeps 7 characters and the terminator; a number is cut mid-digits, e.g. "ab" plus
    // "12345" of 123456.
    EXPECT_EQ(format(8, "abcdefghij"), "abcdefg");
    EXPECT_EQ(format(8, "%s", "abcdefghij"), "abcdefg");
    EXPECT_EQ(format(8, "ab%dcd", 123456), "ab12345");
    EXPECT_EQ(format(8, "%08lx%08lx", 0x1ul, 0x2ul), "0000000");
    EXPECT_EQ(format(8, "%%%%%%%%%%%%%%%%%%"), "%%%%%%%");
    // Capacity 1 leaves only the terminator; capacity 0 writes nothing at all and returns 0.
    EXPECT_EQ(format(1, "anything %d", 5), "");

    char untouched[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(formatText(untouched, 0, "text"), 0u);
    EXPECT_EQ(untouched[0], 'X');
}

TEST(FormatText, CopyAndAppendAreBounded) {
    char buffer[8];
    // Both return the length now in the buffer: appending "cdefghij" to "ab" keeps five of its
    // bytes for 7, and appending to a full buffer adds nothing.
    EXPECT_EQ(copyText(buffer, sizeof buffer, "abcdefghij"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(copyText(buffer, sizeof buffer, "ab"), 2u);
    EXPECT_EQ(appendText(buffer, sizeof buffer, "cdefghij"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(appendText(buffer, sizeof buffer, "x"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
}

}  // namespace
