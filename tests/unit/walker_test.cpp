// The record walker: one run over the attached archive, front to back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/zipcrypt.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/sfx_fixture.h"
#include "support/system_state.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ziptest::Builder;

namespace {

// The walker's text for a record whose signature it does not accept; the BetweenRecords,
// descriptor and short-encrypted cases all expect it word for word.
const char BadHeaderText[] = "Invalid ZIP header.  Possible cause: file transfer error.";
// The box for a name over 200 bytes, in the local or the central header; the three string pieces
// join into one text with two embedded line breaks.
const char NameTooLongText[] =
    "Zip contains filenames longer than are allowed by\nWindows. Quobix Self-Extractor "
    "cannot process this\nZip file.";

// Plain fixture for single-scenario tests; each test builds an archive, loads it with load() and
// checks run()'s result, the boxes shown and the output tree.
class Walker : public SfxFixture {};

// The folder comes first so that its directory exists before its file is written; the tree is
// compared in sorted order, not archive order.
TEST_F(Walker, ExtractsFilesAndFoldersInArchiveOrder) {
    Builder zip;
    zip.folder("docs/");
    zip.file("docs/readme.txt", "read me\r\n");
    zip.file("data.bin", ziptest::noise(5000), 8);
    zip.file("empty.txt", "");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    // Three files: the folder entry creates a directory but is not counted, and the empty file
    // still is.
    EXPECT_EQ(ExtractRun.fileCount, 3u);
    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_THAT(tree(root + "/c"),
                ElementsAre("out/", "out/data.bin", "out/docs/", "out/docs/readme.txt", "out/empty.txt"));
    EXPECT_EQ(slurp(outPath("docs/readme.txt")), "read me\r\n");
    EXPECT_EQ(slurp(outPath("data.bin")), ziptest::noise(5000));
    EXPECT_FALSE(ExtractRun.running);
    EXPECT_EQ(PosixCursor, 1);
}

// An empty Builder gives only an end record, so the first signature the walker meets ends the
// walk: result 0, no box, not even the output folder.
TEST_F(Walker, EndRecordFirstMeansNoFiles) {
    load(Builder().build());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ExtractRun.fileCount, 0u);
    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_THAT(tree(root + "/c"), IsEmpty());
}

TEST_F(Walker, SmallRecordsComeFromOneReadAhead) {
    // Signatures, fixed parts, names, the data of small entries, the central
    // headers and the end record: one read, which meets the end of the file.
    Builder zip;
    zip.file("a.txt", "0123456789");
    zip.file("b/c.txt", ziptest::noise(3000), 8);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("b/c.txt")), ziptest::noise(3000));
    // A single read covers both small entries, the central directory and the end record, because
    // everything fits in the read-ahead.
    EXPECT_EQ(PosixCalls.reads, 1u);
}

TEST_F(Walker, SecondRunStartsAgainAtTheFirstRecord) {
    Builder zip;
    zip.file("a.txt", "first");
    load(zip);
    OverwriteFiles = true;
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(run(), 0) << lastText();
    // One, not two: the count starts again with each run, and the walk began again at the first
    // local header instead of going on from the end record.
    EXPECT_EQ(ExtractRun.fileCount, 1u);
    EXPECT_EQ(slurp(outPath("a.txt")), "first");
}

// ---- names -----------------------------------------------------------------------

struct NameLengthCase {
    size_t local;
    size_t central;
    int result;
};

void PrintTo(const NameLengthCase& c, std::ostream* os) {
    *os << "local " << c.local << ", central " << c.central;
}

class NameLength : public SfxFixture, public ::testing::WithParamInterface<NameLengthCase> {};

// The limit is inclusive: 200 passes in both headers, 201 in either is refused with result 2.
TEST_P(NameLength, Over200IsRefusedInLocalAndCentralHeaders) {
    const NameLengthCase& c = GetParam();
    Builder zip;
    // The local header gets c.local 'L's and the central header c.central 'C's, so each limit is
    // tested on its own.
    zip.file(std::string(c.local, 'L'), "x").withCentralName(std::string(c.central, 'C'));
    load(zip);
    EXPECT_EQ(run(), c.result);
    if (c.result == 0) {
        EXPECT_THAT(boxes, IsEmpty());
    } else {
        EXPECT_EQ(lastText(), NameTooLongText);
    }
    // A refused local name creates nothing; a central one comes after the data.
    EXPECT_EQ(exists(outPath(std::string(c.local, 'L'))), c.local <= 200);
}

// The last case pairs an accepted 200-byte local name with a refused central one, so the refusal
// comes after the data is written.
INSTANTIATE_TEST_SUITE_P(Cases, NameLength,
                         ::testing::Values(NameLengthCase{200, 200, 0}, NameLengthCase{201, 10, 2},
                                           NameLengthCase{10, 201, 2}, NameLengthCase{200, 201, 2}));

// ---- record signatures -----------------------------------------------------------

struct SignatureCase {
    const char* bytes;
    int result;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.bytes, 4));
}

class BetweenRecords : public SfxFixture, public ::testing::WithParamInterface<SignatureCase> {};

// Four bytes are put between two entries; only a marker the walker knows lets it go on to b.txt.
TEST_P(BetweenRecords, SingleFileArchive) {
    Builder zip;
    zip.file("a.txt", "first");
    // GetParam().bytes is always read as exactly four bytes, so the all-zero case keeps its NUL
    // bytes.
    zip.raw(std::string(GetParam().bytes, 4));
    zip.file("b.txt", "second");
    load(zip);
    EXPECT_EQ(run(), GetParam().result);
    EXPECT_EQ(slurp(outPath("a.txt")), "first");
    if (GetParam().result == 0) {
        EXPECT_EQ(slurp(outPath("b.txt")), "second");
    } else {
        // A refused signature stops the walk at once: the first entry stays written and the second
        // is never created.
        EXPECT_EQ(lastText(), BadHeaderText);
        EXPECT_FALSE(exists(outPath("b.txt")));
    }
}

// Only "PK00" passes between records; a descriptor signature, a near-miss local signature, zeros
// and a lowercase "pk" all end the run with result 2.
INSTANTIATE_TEST_SUITE_P(Cases, BetweenRecords,
                         ::testing::Values(SignatureCase{"PK00", 0},
                                           SignatureCase{"PK\x07\x08", 2},
                                           SignatureCase{"PK\x03\x05", 2},
                                           SignatureCase{"\0\0\0\0", 2},
                                           SignatureCase{"pk\x03\x04", 2}));

// The same marker at the very start of the archive is stepped over just as it is between records.
TEST_F(Walker, SpanMarkerAtTheStartIsSteppedOver) {
    Builder zip;
    zip.raw("PK00");
    zip.file("a.txt", "after the marker");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "after the marker");
}

// ---- folders, descriptors, skipping -----------------------------------------------

TEST_F(Walker, FolderEntryDataIsSkippedWhateverItsSizes) {
    Builder zip;
    // A folder whose stored bytes are the deflated empty string, with sizes 2 and 0; the walker
    // skips the 2 bytes without inflating them.
    zip.folder("empty-deflate/").withData(ziptest::deflateRaw("")).withSizes(2, 0);
    zip.folder("sized/").withData("ten bytes!").withSizes(10, 10);
    // A name ending in a backslash also counts as a folder, and its 3 bytes of data are skipped
    // even though its sizes are left at the builder's defaults.
    zip.folder("backslash\\").withData("abc");
    zip.file("after.txt", "after the folders");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.fileCount, 1u);
    EXPECT_THAT(tree(root + "/c/out"),
                ElementsAre("after.txt", "backslash/", "empty-deflate/", "sized/"));
    // Only after.txt is created as a file; none of the three folder entries opens a file for its
    // data.
    EXPECT_EQ(PosixCalls.createFiles, 1u);
}

TEST_F(Walker, DescriptorIsExactly16BytesAfterTheData) {
    Builder zip;
    // Flag bit 3 makes the builder write a 16-byte descriptor, with its signature, after the
    // deflated data; alphabet 4 gives noise that deflates well.
    zip.file("streamed.txt", ziptest::noise(3000, 3, 4), 8).withFlags(8);
    // A folder with flag bit 3 also has a descriptor, which the walker must skip before it reads
    // next.txt's header.
    zip.folder("dir/").withFlags(8);
    zip.file("next.txt", "next");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("streamed.txt")), ziptest::noise(3000, 3, 4));
    EXPECT_EQ(slurp(outPath("next.txt")), "next");
}

TEST_F(Walker, DescriptorOfAnotherSizeIsNotGuessed) {
    // A 12-byte descriptor (no signature): the walker skips 16 and lands
    // inside the next local header.
    Builder zip;
    zip.file("a.txt", "abc").withFlags(8);
    // build() writes the descriptor with its signature, so the first "PK\x07\x08" in the archive
    // is the descriptor's.
    std::string bytes = zip.build();
    size_t descriptor = bytes.find("PK\x07\x08");
    ASSERT_NE(descriptor, std::string::npos);
    // Removing the 4 signature bytes leaves a 12-byte descriptor, so the 16-byte skip ends 4 bytes
    // into next record's signature.
    bytes.erase(descriptor, 4);
    load(bytes);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), BadHeaderText);
}

TEST_F(Walker, ExtraFieldIsSkippedUnread) {
    Builder zip;
    // The extra field's bytes are opaque to the walker; it steps over them by length alone, so the
    // data that follows still reads as "payload".
    zip.file("a.txt", "payload").withExtra(std::string("UT\x05\0\x01\x02\x03\x04\x05", 9));
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "payload");
}

// Sizes to skip of 2 GiB and more are no negative seeks: as a 32-bit offset
// (what the platform's seek takes) 0xFFFFFFDE would be -34, back to the
// header's own signature, and the walker would read that header for ever.
// The 100th read fails so that such a loop ends.
TEST_F(Walker, HugeSizeBehindAFolderNeverSeeksBackwards) {
    Builder zip;
    // The folder's name "dir/" is 4 bytes, so header plus name is 34 bytes, and the size read as
    // signed 32-bit would point exactly back to the signature.
    zip.folder("dir/").withData("").withSizes(0xFFFFFFDEu, 0);       // header: 30 + 4
    load(zip);
    PosixFaults.failReadAt = 100;
    EXPECT_EQ(run(), 2);
    // Only two reads happen: the header read and one signature read past the end, so no backward
    // seek loops the walk.
    EXPECT_EQ(lastText(), readErrorText(9));
    // Read 2 is the signature read that lands past the end of the file and yields read error 9,
    // well before the 100th read fault.
    EXPECT_EQ(PosixCalls.reads, 2u);      // the header, then the signature past the end
}

TEST_F(Walker, HugeSizeOfADeclinedEntryNeverSeeksBackwards) {
    writeFile(outPath("a.txt"), "keep");
    Builder zip;
    // A declined entry takes the same skip: -35 as a signed offset equals the 30-byte header plus
    // the 5-byte name "a.txt".
    zip.file("a.txt", "").withData("").withSizes(0xFFFFFFDDu, 0);    // header: 30 + 5
    load(zip);
    PosixFaults.failReadAt = 100;
    answers = {AnswerNo};
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), readErrorText(9));
    // The user's No keeps the old file; the oversized skip fails as a read error instead of
    // rereading the header.
    EXPECT_EQ(slurp(outPath("a.txt")), "keep");
}

// ---- the overwrite question ---------------------------------------------------------

struct SkipCase {
    const char* what;
    uint16_t flags;
    const char* password;
    uint16_t method;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.what; }

class DeclinedEntry : public SfxFixture, public ::testing::WithParamInterface<SkipCase> {};

// Five kinds of entry are declined; each must be skipped by exactly its stored size so that
// new.txt's header is found.
TEST_P(DeclinedEntry, IsSkippedAndTheNextEntryIsReadCorrectly) {
    const SkipCase& c = GetParam();
    writeFile(outPath("old.txt"), "existing");
    Builder zip;
    // 4100 bytes of noise, deflated or stored, with or without a descriptor and encryption;
    // withPassword("") leaves the entry unencrypted.
    zip.file("old.txt", ziptest::noise(4100), c.method).withFlags(c.flags).withPassword(c.password);
    zip.file("new.txt", "fresh");
    load(zip);
    answers = {AnswerNo};
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File C:\\out\\old.txt already exists.  Overwrite file?");
    EXPECT_EQ(boxes[0].caption, "Quobix Self-Extractor");
    // The low byte of the style holds the button set; other style bits are ignored by the mask.
    EXPECT_EQ(boxes[0].style & 0xFF, static_cast<unsigned>(BoxYesNoCancel));
    EXPECT_EQ(slurp(outPath("old.txt")), "existing");
    EXPECT_EQ(slurp(outPath("new.txt")), "fresh");
    // Only new.txt counts; the declined entry is not a file written.
    EXPECT_EQ(ExtractRun.fileCount, 1u);
    // A plain entry tries its name as a new file and finds it taken; an
    // encrypted one looks it up before its password is checked. Neither
    // opens the existing file (its content above is intact).
    EXPECT_EQ(PosixCalls.createFiles, c.password[0] ? 1u : 2u);
}

// The last case pairs a descriptor with stored, encrypted data, so the skip must cover the 12-byte
// encryption header as well.
INSTANTIATE_TEST_SUITE_P(Cases, DeclinedEntry,
                         ::testing::Values(SkipCase{"stored", 0, "", 0},
                                           SkipCase{"deflated", 0, "", 8},
                                           SkipCase{"descriptor", 8, "", 8},
                                           SkipCase{"encrypted", 0, "secret", 8},
                                           SkipCase{"encrypted with descriptor", 8, "secret", 0}),
                         [](const auto& info) {
                             // Spaces become underscores because gtest parameter names may hold
                             // only letters, digits and underscores.
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

TEST_F(Walker, YesOverwritesTheExistingFile) {
    // The old contents are longer than the new, so any stale bytes left past the end would show in
    // the slurp below.
    writeFile(outPath("a.txt"), "old contents, longer than the new");
    Builder zip;
    zip.file("a.txt", "new");
    load(zip);
    answers = {AnswerYes};
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "new");
    EXPECT_EQ(ExtractRun.fileCount, 1u);
}

// Cancel on the second entry's question stops the run: the first file stays written, the existing
// one keeps its contents and the third is never made.
TEST_F(Walker, CancelEndsTheRunWithResult1) {
    writeFile(outPath("b.txt"), "existing");
    Builder zip;
    zip.file("a.txt", "first");
    zip.file("b.txt", "second");
    zip.file("c.txt", "third");
    load(zip);
    answers = {AnswerCancel};
    EXPECT_EQ(run(), 1);
    // Only the overwrite question is shown; Cancel adds no error box.
    EXPECT_EQ(boxes.size(), 1u);                      // no error box after Cancel
    EXPECT_EQ(slurp(outPath("a.txt")), "first");
    EXPECT_EQ(slurp(outPath("b.txt")), "existing");
    EXPECT_FALSE(exists(outPath("c.txt")));
    EXPECT_FALSE(ExtractRun.running);
    EXPECT_EQ(PosixCursor, 1);
}

TEST_F(Walker, OverwriteOptionReplacesWithoutAsking) {
    writeFile(outPath("a.txt"), "old contents");
    Builder zip;
    zip.file("a.txt", "new");
    load(zip);
    OverwriteFiles = true;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_EQ(slurp(outPath("a.txt")), "new");
}

// A folder already holds the file's name; Yes cannot replace it, so the run ends with the create
// error.
TEST_F(Walker, ExistingFolderOfTheSameNameIsAskedAbout) {
    std::filesystem::create_directories(outPath("a.txt"));
    Builder zip;
    zip.file("a.txt", "new");
    load(zip);
    answers = {AnswerYes};
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Can't create output file: C:\\out\\a.txt");
}

// ---- passwords ---------------------------------------------------------------------

TEST_F(Walker, EncryptedEntriesAreDecryptedWithThePassword) {
    Builder zip;
    // The stored entry is encrypted without a descriptor; the next one is deflated with flag bit
    // 3, so the check bytes of both kinds are exercised.
    zip.file("s.bin", ziptest::noise(7000), 0).withPassword("pw");
    zip.file("d.bin", ziptest::noise(9000, 5, 3), 8).withPassword("pw").withFlags(8);
    zip.file("plain.txt", "plain");
    load(zip);
    char password[] = "pw";
    CurrentPassword = password;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("s.bin")), ziptest::noise(7000));
    EXPECT_EQ(slurp(outPath("d.bin")), ziptest::noise(9000, 5, 3));
    EXPECT_EQ(slurp(outPath("plain.txt")), "plain");
}

// The check byte is the last of the 12 decrypted header bytes. With a data
// descriptor (flag bit 3) it is the high byte of the DOS time, else the high
// byte of the CRC. Each case makes the header with one of the two and runs
// with a given password (null: none); text is the box, empty for success.
enum CheckFrom { FromTime, FromCrc };

struct PasswordCase {
    const char* what;
    uint16_t flags;
    CheckFrom check;
    const char* given;
    const char* text;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.what; }

const PasswordCase PasswordCases[] = {
    {"descriptor, time byte", 8, FromTime, "right", ""},
    {"no descriptor, crc byte", 0, FromCrc, "right", ""},
    {"descriptor, but crc byte", 8, FromCrc, "right", "Incorrect password specified"},
    {"no descriptor, but time byte", 0, FromTime, "right", "Incorrect password specified"},
    {"wrong password", 0, FromCrc, "wrong", "Incorrect password specified"},
    {"wrong password, descriptor", 8, FromTime, "wrong", "Incorrect password specified"},
    {"no password", 0, FromCrc, nullptr, "No password specified"},
    {"no password, descriptor", 8, FromTime, nullptr, "No password specified"},
};

class PasswordCheck : public SfxFixture, public ::testing::WithParamInterface<PasswordCase> {};

// Each case builds the encryption header with a chosen check byte and expects success only when
// that byte matches what the flags call for.
TEST_P(PasswordCheck, ChecksTheRightByteBeforeTheOutputFileIsCreated) {
    const PasswordCase& c = GetParam();
    const std::string secret = ziptest::noise(3000, 11, 4);
    Builder zip;
    ziptest::Entry& entry = zip.file("dir/secret.txt", secret, 8).withFlags(c.flags);
    // Taken from the entry before encryption, so it holds the builder's default time, the same
    // value the local header carries.
    const uint8_t timeByte = static_cast<uint8_t>(entry.modTime >> 8);
    const uint8_t crcByte = static_cast<uint8_t>(entry.trueCrc() >> 24);
    // If the time byte and the CRC byte were equal, the mismatch cases would pass for the wrong
    // reason; this guard makes the case meaningful.
    ASSERT_NE(timeByte, crcByte) << "the case cannot tell the two bytes apart";
    // The data is the deflated secret encrypted under "right", with the check byte picked by
    // c.check.
    entry.withPassword("right").withData(ziptest::encryptTraditional(
        "right", ziptest::deflateRaw(secret), c.check == FromTime ? timeByte : crcByte));
    zip.file("after.txt", "plain");
    load(zip);
    // Stays unset for the no-password cases, where CurrentPassword is left as it is.
    char password[32];
    if (c.given) {
        // snprintf copies the given password into a writable buffer, which CurrentPassword then
        // points to.
        snprintf(password, sizeof password, "%s", c.given);
        CurrentPassword = password;
    }
    if (c.text[0] == '\0') {
        ASSERT_EQ(run(), 0) << lastText();
        EXPECT_EQ(slurp(outPath("dir/secret.txt")), secret);
        EXPECT_EQ(slurp(outPath("after.txt")), "plain");
        return;
    }
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), c.text);
    // The folder "dir/" is made from the entry's path before the password check fails; the file
    // itself is never created and after.txt is never reached.
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/dir/"));   // folders stay
    EXPECT_EQ(ExtractRun.fileCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordCheck, ::testing::ValuesIn(PasswordCases));

// An encrypted entry shorter than its 12-byte header is damaged, whatever
// the password; its header is never read out of the record behind it.
struct ShortEntryCase {
    size_t size;
    const char* given;       // null: none
};

void PrintTo(const ShortEntryCase& c, std::ostream* os) {
    *os << c.size << " bytes, " << (c.given ? c.given : "no password");
}

class ShortEncryptedEntry : public SfxFixture, public ::testing::WithParamInterface<ShortEntryCase> {};

// Any stored size below the 12-byte encryption header is a damaged entry, with or without a
// password; the next record is never read as the header.
TEST_P(ShortEncryptedEntry, IsAnInvalidHeader) {
    Builder zip;
    // The content is empty but the data is given raw, so the builder writes exactly
    // GetParam().size bytes.
    zip.file("a.txt", "").withPassword("pw").withData(std::string(GetParam().size, 'x'));
    zip.file("b.txt", "behind");
    load(zip);
    char password[] = "pw";
    CurrentPassword = GetParam().given ? password : nullptr;
    EXPECT_EQ(run(), 2);
    // Exactly one error text, so no second box follows the header error.
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"Invalid ZIP header.  Possible cause: file transfer error."});
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/"));
    EXPECT_EQ(ExtractRun.fileCount, 0u);
}

// Sizes 0, 1 and 11 cover nothing at all, one byte, and one byte short of the 12 header bytes; the
// last case has no password at all.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortEncryptedEntry,
                         ::testing::Values(ShortEntryCase{0, "pw"}, ShortEntryCase{1, "pw"},
                                           ShortEntryCase{11, "pw"}, ShortEntryCase{11, nullptr}));

// An encrypted empty file stores only its 12-byte header; once the check byte passes, an empty
// file is written and counted.
TEST_F(Walker, EncryptedEmptyFileIsItsHeaderOnly) {
    Builder zip;
    zip.file("empty.txt", "").withPassword("pw");
    load(zip);
    char password[] = "pw";
    CurrentPassword = password;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("empty.txt")), "");
    EXPECT_EQ(ExtractRun.fileCount, 1u);
}

// Both entries are declined before any password is needed, so an unset CurrentPassword ends no
// run.
TEST_F(Walker, DecliningEveryEncryptedFileNeedsNoPassword) {
    writeFile(outPath("a.txt"), "keep a");
    writeFile(outPath("b.txt"), "keep b");
    Builder zip;
    zip.file("a.txt", "secret a").withPassword("pw");
    zip.file("b.txt", "secret b", 8).withPassword("pw");
    load(zip);
    answers = {AnswerNo, AnswerNo};
    // Result 0 with nothing written: the question comes before the password lookup.
    EXPECT_EQ(run(), 0) << lastText();
    EXPECT_EQ(ExtractRun.fileCount, 0u);
}

// ---- read errors -------------------------------------------------------------------

struct ReadFault {
    unsigned read;           // the read that comes up short, counted from 1
    int code;
};

void PrintTo(const ReadFault& c, std::ostream* os) {
    *os << "read " << c.read << ", code " << c.code;
}

class ShortRead : public SfxFixture, public ::testing::WithParamInterface<ReadFault> {};

// Reads of a one-entry archive whose 40,000 bytes of data outgrow the
// read-ahead: 1 the read-ahead from the first signature (the header, the
// name and the first part of the data), 2 the rest of the data straight into
// the input buffer, 3 the read-ahead from the next signature to the end.
const std::string LargeData(40000, 'x');
// Read 1 and read 3 are read-ahead reads and fail with code 9; read 2 is the data read straight to
// the buffer and fails with code 2.
const ReadFault PlainReads[] = {{1, 9}, {2, 2}, {3, 9}};

// Each case makes one read fail and checks that the code in the one error box names that read's
// part.
TEST_P(ShortRead, FailedReadIsReportedByTheCodeOfThePartRead) {
    Builder zip;
    zip.file("a.txt", LargeData);
    load(zip);
    PosixFaults.failReadAt = GetParam().read;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{readErrorText(GetParam().code)});
    // The 0xF0 mask keeps only the icon bits of the style.
    EXPECT_EQ(boxes.back().style & 0xF0, static_cast<unsigned>(BoxIconError));
    EXPECT_EQ(ExtractRun.outputFile, NoFile);
    EXPECT_EQ(PosixCursor, 1);
}

INSTANTIATE_TEST_SUITE_P(Reads, ShortRead, ::testing::ValuesIn(PlainReads));

// A read that brings fewer bytes than asked before the end of the file: a
// part read straight to its place is a read error; the read-ahead holds what
// came and the next read goes on from there.
TEST_F(Walker, ShortReadsOfTheReadAheadAreReadOn) {
    // A short read-ahead (reads 1 and 3, one byte less) is read on from where it stopped, so the
    // run still succeeds.
    for (unsigned read : {1u, 3u}) {
        SCOPED_TRACE(read);
        Builder zip;
        zip.file("a.txt", LargeData);
        load(zip);
        OverwriteFiles = true;
        PosixFaults.shortReadAt = read;
        PosixFaults.shortReadBy = 1;
        ASSERT_EQ(run(), 0) << lastText();
        EXPECT_EQ(slurp(outPath("a.txt")), LargeData);
    }
    Builder zip;
    zip.file("a.txt", LargeData);
    load(zip);
    OverwriteFiles = true;
    // The second read moves data straight into place, so coming up one byte short there is read
    // error 2.
    PosixFaults.shortReadAt = 2;
    PosixFaults.shortReadBy = 1;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), readErrorText(2));
}

TEST_F(Walker, ShortEncryptionHeaderIsReadError14) {
    Builder zip;
    zip.file("a.txt", "0123456789").withPassword("pw");
    // The local header (30), the name (5), then 6 of the 12 header bytes.
    load(zip.build().substr(0, 41));
    char password[] = "pw";
    CurrentPassword = password;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), readErrorText(14));
}

struct Truncation {
    const char* what;
    size_t keep;             // bytes of the archive left
    int code;
};

void PrintTo(const Truncation& c, std::ostream* os) { *os << c.keep << " bytes kept"; }

class TruncatedArchive : public SfxFixture, public ::testing::WithParamInterface<Truncation> {};

// The archive is 5111 bytes: local header 30, name 5, data 5000 (to 5035), central header 46, name
// 5, comment "c!c" 3 (to 5089), end record 22.
TEST_P(TruncatedArchive, EndsWithTheReadErrorOfThePartCut) {
    Builder zip;
    zip.file("a.txt", std::string(5000, 'a'));
    std::string bytes = zip.build();
    // Each case keeps the first keep bytes; the cut lands in a different part and the code names
    // that part.
    load(bytes.substr(0, GetParam().keep));
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), readErrorText(GetParam().code));
}

// Cuts at 20 and 32 fall in the local header and name; 5050 is 15 bytes into the central header;
// 5084 is 3 bytes into its name; 5100 is 11 bytes into the end record.
INSTANTIATE_TEST_SUITE_P(
    Cases, TruncatedArchive,
    ::testing::Values(Truncation{"empty", 0, 9}, Truncation{"signature", 2, 9},
                      Truncation{"header", 20, 4}, Truncation{"name", 32, 1},
                      Truncation{"first_piece", 1000, 2}, Truncation{"last_piece", 4100, 2},
                      Truncation{"before_central", 5035, 9}, Truncation{"central_header", 5050, 6},
                      Truncation{"central_name", 5084, 1}, Truncation{"end_record", 5100, 7}),
    [](const auto& info) { return std::string(info.param.what); });

// Seeks are full-width: an archive offset of 2 GiB is a position past the
// end of the file, where the first signature cannot be read.
TEST_F(Walker, ArchiveOffsetPastTheFileIsAReadError) {
    Builder zip;
    zip.file("a.txt", "x");
    load(zip);
    // 0x80000000 is 2 GiB, far past this small file, so the first signature read fails with code
    // 9.
    ConfigRecord.archiveOffset = 0x80000000u;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), readErrorText(9));
}

TEST_F(Walker, ErrorBoxesHaveTheCaptionAndTheErrorIcon) {
    Builder zip;
    // Four bytes that match no signature, with no entry at all, give exactly one error box.
    zip.raw("JUNK");
    load(zip);
    EXPECT_EQ(run(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quobix Self-Extractor");
    // The whole style, with no mask: just the OK button and the error icon.
    EXPECT_EQ(boxes[0].style, static_cast<unsigned>(BoxOk | BoxIconError));
    EXPECT_TRUE(boxes[0].owned);
}

// ---- spanned sets ------------------------------------------------------------------

// A set of disks in drive A:, one at a time. Disk n holds SETUP.ZIP (or
// SETUP.EXE) and the label "PKBACK# 00n"; the message boxes that ask for a
// disk swap it in before they are answered.
class Spanned : public SfxFixture {
protected:
    // Drive A: is mapped to a folder under root; onBox swaps in nextDisk whenever a box asks for a
    // disk, before its answer is read.
    void SetUp() override {
        SfxFixture::SetUp();
        drive = root + "/a";
        std::filesystem::create_directories(drive);
        posixMapDrive('A', drive.c_str());
        onBox = [this](const ShownBox& box) {
            if (box.text.find("Please insert disk") == 0 || box.text.find("The disk in the drive") == 0)
                insert(nextDisk);
        };
    }

    // Opens A:\SETUP.EXE as the running program with the spanned flags, then puts disk 1 in the
    // drive and clears the faults set up so far.
    void setUpSet(const std::vector<std::string>& volumes, bool exe = false) {
        disks = volumes;
        exeVolumes_ = exe;
        // SFX_EXE_VOLUMES is added only for sets whose volumes are named SETUP.EXE; insert()
        // follows the same choice.
        uint32_t flags = exe ? SFX_SPANNED | SFX_EXE_VOLUMES : SFX_SPANNED;
        ASSERT_TRUE(openFinishedFile("A:\\SETUP.EXE", 0, 1000, flags));
        insert(1);
        posixResetFaults();
    }

    // Disk numbers count from 1; disks.at throws if a test asks for a disk beyond the set.
    void insert(size_t disk) {
        // Both volume names are removed first, so the drive never holds the previous disk's file
        // next to the new one.
        std::filesystem::remove(drive + "/SETUP.ZIP");
        std::filesystem::remove(drive + "/SETUP.EXE");
        writeFile(drive + (exeVolumes_ ? "/SETUP.EXE" : "/SETUP.ZIP"), disks.at(disk - 1));
        char label[32];
        // The label is "PKBACK# " and the disk number padded to three digits, e.g. disk 2 gives
        // "PKBACK# 002".
        snprintf(label, sizeof label, "PKBACK# %03zu", disk);
        writeFile(drive + "/.windows-label", label);
    }

    // Writes a label that may belong to no disk, without changing the volume file in the drive.
    void label(const std::string& text) { writeFile(drive + "/.windows-label", text); }

    std::string drive;
    std::vector<std::string> disks;
    // The disk onBox inserts when asked; tests set it to 1 to answer a wrong or missing label with
    // disk 1.
    size_t nextDisk = 2;
    bool exeVolumes_ = false;
};

TEST_F(Spanned, VolumeEndingInsideEntryDataContinuesOnTheNextDisk) {
    Builder zip;
    // The set opens with a descriptor signature, which the spanned walk steps over.
    zip.raw("PK\x07\x08");
    zip.file("a.bin", ziptest::noise(6000), 0);
    zip.file("b.txt", "on disk two");
    std::string all = zip.build();
    // 4 marker bytes, 30 header bytes and the 5-byte name come before a.bin's data, so the cut
    // falls 2148 bytes into the stored data.
    size_t cut = 4 + 30 + 5 + 2148;         // 100 bytes into the second piece of a.bin
    setUpSet({all.substr(0, cut), all.substr(cut)});
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please insert disk 2 in drive A:.");
    // The low four bits of the style hold the button set: OK and Cancel.
    EXPECT_EQ(boxes[0].style & 0xF, static_cast<unsigned>(BoxOkCancel));
    EXPECT_EQ(currentDisk, 2u);
    EXPECT_EQ(slurp(outPath("a.bin")), ziptest::noise(6000));
    EXPECT_EQ(slurp(outPath("b.txt")), "on disk two");
}

// A volume may end anywhere inside an entry's data: inside a piece the
// refill reads, exactly at its end (the next read finds nothing and reads
// again from the new disk), or one byte before the entry's end.
struct VolumeCut {
    const char* what;
    uint16_t method;
    size_t into;             // bytes of the entry's data on disk 1
};

void PrintTo(const VolumeCut& c, std::ostream* os) { *os << c.what; }

class SpannedCut : public Spanned, public ::testing::WithParamInterface<VolumeCut> {};

// The entry's data is cut at a chosen point; the run asks once for disk 2 and both files come out
// whole.
TEST_P(SpannedCut, EntryGoesOnOnTheNextDisk) {
    const VolumeCut& c = GetParam();
    // Three IoSize of noise; a 16-letter alphabet when deflated, so the stream is smaller than the
    // content.
    const std::string content = ziptest::noise(3 * IoSize, 5, c.method == 8 ? 16 : 256);
    Builder zip;
    zip.raw("PK\x07\x08");
    zip.file("a.bin", content, c.method);
    zip.file("b.txt", "on disk two");
    std::string all = zip.build();
    // The marker (4), the local header (30) and the 5-byte name come before a.bin's data.
    const size_t start = 4 + 30 + 5;
    // The data ends where b.txt's local header begins, which also takes in the 0 or 8 method's
    // stored size.
    const size_t dataSize = all.find("PK\x03\x04", start) - start;
    // into 0 stands for one byte before the end of the data.
    size_t into = c.into == 0 ? dataSize - 1 : c.into;
    ASSERT_LT(into, dataSize);
    setUpSet({all.substr(0, start + into), all.substr(start + into)});
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please insert disk 2 in drive A:.");
    EXPECT_EQ(slurp(outPath("a.bin")), content);
    EXPECT_EQ(slurp(outPath("b.txt")), "on disk two");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SpannedCut,
    ::testing::Values(VolumeCut{"stored_inside_the_first_piece", 0, 100},
                      VolumeCut{"stored_at_the_end_of_a_piece", 0, IoSize},
                      VolumeCut{"stored_inside_the_second_piece", 0, IoSize + 100},
                      VolumeCut{"stored_one_byte_before_the_end", 0, 0},
                      VolumeCut{"deflated_inside_the_first_piece", 8, 100},
                      VolumeCut{"deflated_at_the_end_of_a_piece", 8, IoSize},
                      VolumeCut{"deflated_inside_the_second_piece", 8, IoSize + 100},
                      VolumeCut{"deflated_one_byte_before_the_end", 8, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Spanned, DeclinedEntryIsSkippedOnToTheNextDisk) {
    // The data of a file the user keeps goes on onto disk 2: the skip
    // continues there and the walk finds the next header.
    Builder zip;
    zip.raw("PK\x07\x08");
    zip.file("a.bin", ziptest::noise(6000), 0);
    zip.file("b.txt", "on disk two");
    std::string all = zip.build();
    // Here the cut falls 3000 bytes into a.bin's data, and a.bin is declined, so the skip itself
    // must continue on disk 2.
    size_t cut = 4 + 30 + 5 + 3000;
    setUpSet({all.substr(0, cut), all.substr(cut)});
    writeFile(outPath("a.bin"), "keep me");
    // No to the overwrite question, then OK to the insert-disk box that the skip brings up.
    answers = {AnswerNo, AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Please insert disk 2 in drive A:.");
    EXPECT_EQ(slurp(outPath("a.bin")), "keep me");
    EXPECT_EQ(slurp(outPath("b.txt")), "on disk two");
}

// An encrypted entry cut `into` bytes after its local header: the 12-byte
// encryption header and the data go on onto disk 2 alike.
class SpannedEncrypted : public Spanned {
protected:
    void cutAt(size_t into) {
        Builder zip;
        zip.raw("PK\x07\x08");
        zip.file("s.bin", ziptest::noise(3000), 8).withPassword("pw");
        zip.file("b.txt", "on disk two");
        std::string all = zip.build();
        size_t cut = 4 + 30 + 5 + into;
        setUpSet({all.substr(0, cut), all.substr(cut)});
        CurrentPassword = password;
        answers = {AnswerOk};
        ASSERT_EQ(run(), 0) << lastText();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(slurp(outPath("s.bin")), ziptest::noise(3000));
        EXPECT_EQ(slurp(outPath("b.txt")), "on disk two");
    }
    // Three bytes with a terminating NUL, so CurrentPassword reads "pw".
    char password[3] = {'p', 'w', 0};
};

// 5 bytes into the 12-byte encryption header.
TEST_F(SpannedEncrypted, VolumeEndingInsideTheEncryptionHeader) { cutAt(5); }
// 500 bytes into the encrypted data, after the whole encryption header.
TEST_F(SpannedEncrypted, VolumeEndingInsideEncryptedData) { cutAt(12 + 500); }

TEST_F(Spanned, VolumeEndingBetweenRecordsReadsTheSignatureOnTheNextDisk) {
    Builder zip;
    zip.file("a.txt", "disk one");
    zip.file("b.txt", "disk two", 8);
    std::string all = zip.build();
    // a.txt's 30-byte header, 5-byte name and 8 stored bytes, so disk 1 ends right after the first
    // record and disk 2 starts with b.txt's signature.
    size_t cut = 30 + 5 + 8;
    setUpSet({all.substr(0, cut), all.substr(cut)});
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "disk one");
    EXPECT_EQ(slurp(outPath("b.txt")), "disk two");
}

TEST_F(Spanned, VolumeEndingInsideALocalHeaderRereadsItWhole) {
    // The fixed part does not straddle volumes: the bytes of the short read
    // are dropped and the whole header is read from the next disk.
    Builder zip;
    zip.file("a.txt", "one");
    ziptest::Entry b;
    b.name = "b.txt";
    b.content = "two";
    // b's local header without its 4 signature bytes, then its 3 stored bytes.
    std::string second = ziptest::localHeader(b).substr(4) + "two";
    // Disk 1 ends with b's signature and only 10 bytes of its fixed header; disk 2 begins again
    // with the whole fixed header.
    std::string first = zip.local() + "PK\x03\x04" + second.substr(0, 10);
    Builder rest;
    // An empty Builder adds only an end record after b's data on disk 2.
    setUpSet({first, second + rest.build()});
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("b.txt")), "two");
}

TEST_F(Spanned, UnknownBytesAreSteppedOverAndTheCentralDirectoryEndsTheWalk) {
    Builder zip;
    zip.raw("PK00");
    zip.file("a.txt", "one");
    // Four unknown bytes, four letters and a descriptor signature between the entries; in a
    // spanned set all of them are stepped over.
    zip.raw("\x01\x02\x03\x04" "abcd" "PK\x07\x08");
    zip.file("b.txt", "two");
    std::string bytes = zip.build();
    // Whatever follows the first central header is never read.
    size_t central = bytes.find("PK\x01\x02");
    // The archive is cut 4 bytes after the first central header's signature; the walk must stop at
    // that signature, since the bytes after it are garbage.
    bytes = bytes.substr(0, central + 4) + "garbage that is never read";
    setUpSet({bytes});
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_THAT(tree(root + "/c/out"), ElementsAre("a.txt", "b.txt"));
}

TEST_F(Spanned, ExeVolumesAreSoughtToTheArchiveOffset) {
    Builder zip;
    zip.file("a.txt", "in the exe");
    // 700 bytes with no ZIP signature come before the archive, matched by archiveOffset below.
    std::string volume = ziptest::stubPrefix(700) + zip.build();
    setUpSet({volume}, true);
    ConfigRecord.archiveOffset = 700;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "in the exe");
}

TEST_F(Spanned, WrongDiskIsAskedForAgain) {
    Builder zip;
    zip.file("a.txt", "one");
    setUpSet({zip.build(), "unused"});
    // The volume file is disk 1's, but the label names disk 2, so the walk asks for disk 1; onBox
    // then inserts disk 1 with the right label.
    label("PKBACK# 002");
    nextDisk = 1;
    answers = {AnswerOk};
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please insert disk 1 in drive A:.");
}

TEST_F(Spanned, CancelInTheInsertDiskQuestionEndsTheRun) {
    Builder zip;
    zip.file("a.txt", "one");
    setUpSet({zip.build()});
    label("PKBACK# 002");
    // onBox is cleared below, so the disk labelled 2 stays in the drive when the box is answered.
    nextDisk = 2;                            // the "wrong" disk stays in
    onBox = nullptr;
    answers = {AnswerCancel};
    EXPECT_EQ(run(), 1);                     // the user's choice
    EXPECT_EQ(boxes.size(), 1u);             // no further message
    EXPECT_THAT(tree(root + "/c"), IsEmpty());
}

struct LabelCase {
    const char* label;
    uint16_t disk;           // 0xFFFF: not a disk of the set
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << '"' << c.label << '"'; }

class DiskLabel : public Spanned, public ::testing::WithParamInterface<LabelCase> {};

// readDiskNumber reads the label through the mapped drive; the cases show the prefix matched
// case-sensitively, one non-digit after '#', then decimal digits, with trailing letters ignored.
TEST_P(DiskLabel, GivesTheDiskNumber) {
    label(GetParam().label);
    EXPECT_EQ(readDiskNumber("A:"), GetParam().disk);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, DiskLabel,
    ::testing::Values(LabelCase{"PKBACK# 001", 1}, LabelCase{"PKBACK# 003A", 3},
                      LabelCase{"PKBACK#.004", 4}, LabelCase{"PKBACK# 12", 12},
                      LabelCase{"PKBACK#001", 0xFFFF}, LabelCase{"pkback# 001", 0xFFFF},
                      LabelCase{"PKBACK# ", 0xFFFF}, LabelCase{"PKBACK# x", 0xFFFF},
                      LabelCase{"", 0xFFFF}, LabelCase{"SETUP", 0xFFFF},
                      LabelCase{"PKBACK", 0xFFFF}));

// B: is never mapped, so no label can be read and the result is the not-in-set value.
TEST_F(Spanned, UnreadableDriveIsNoDiskOfTheSet) {
    EXPECT_EQ(readDiskNumber("B:"), 0xFFFF);
}

struct MissingDiskCase {
    int answer;
    int result;
};

void PrintTo(const MissingDiskCase& c, std::ostream* os) {
    *os << (c.answer == AnswerAbort ? "Abort" : c.answer == AnswerRetry ? "Retry" : "Ignore");
}

class MissingDisk : public Spanned, public ::testing::WithParamInterface<MissingDiskCase> {};

// A lowercase label belongs to no disk, which gives the Abort/Retry/Ignore box; Abort ends with 1,
// while Retry (disk 1 inserted by onBox) and Ignore both finish with 0.
TEST_P(MissingDisk, Message4AbortRetryIgnore) {
    Builder zip;
    zip.file("a.txt", "one");
    setUpSet({zip.build()});
    label("pkback# 001");
    nextDisk = 1;                            // Retry finds disk 1 inserted
    answers = {GetParam().answer};
    EXPECT_EQ(run(), GetParam().result);
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
              "Insert disk number 1.");
    EXPECT_EQ(boxes[0].style & 0xFF, static_cast<unsigned>(BoxAbortRetryIgnore | BoxIconQuestion));
    // a.txt is written only when the run succeeds.
    EXPECT_EQ(exists(outPath("a.txt")), GetParam().result == 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, MissingDisk,
                         ::testing::Values(MissingDiskCase{AnswerAbort, 1},
                                           MissingDiskCase{AnswerRetry, 0},
                                           MissingDiskCase{AnswerIgnore, 0}));

// The label matches no disk of the set and nothing is inserted; Ignore accepts the disk in the
// drive as disk 1.
TEST_F(Spanned, IgnoreTakesTheDiskAsTheWantedOne) {
    Builder zip;
    zip.file("a.txt", "one");
    setUpSet({zip.build()});
    label("no label of the set");
    onBox = nullptr;
    answers = {AnswerIgnore};
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(currentDisk, 1u);
}

TEST_F(Spanned, MissingVolumeFileIsHeaderCorrupt) {
    Builder zip;
    zip.file("a.txt", "one");
    setUpSet({zip.build()});
    // The right label stays, but there is no volume file left to open.
    std::filesystem::remove(drive + "/SETUP.ZIP");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(),
              "Quobix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
}

struct VolumeNameCase {
    const char* ownPath;
    const char* expected;    // native path relative to drive A:
};

void PrintTo(const VolumeNameCase& c, std::ostream* os) { *os << c.ownPath; }

class VolumeName : public Spanned, public ::testing::WithParamInterface<VolumeNameCase> {};

// The volume name is OwnPath with everything from its last dot replaced by ".ZIP", even when that
// dot is in a folder name.
TEST_P(VolumeName, ReplacesEverythingFromTheLastDot) {
    const VolumeNameCase& c = GetParam();
    label("PKBACK# 001");
    writeFile(drive + "/" + c.expected, "volume");
    // OwnPath stands for the running program's path; the volume name is made from it.
    copyText(OwnPath, PathCapacity, c.ownPath);
    // The label already reads disk 1, so askForDisk asks nothing and opens the volume in
    // ArchiveStream.
    ASSERT_EQ(guarded([] { askForDisk(1, false); }), 0) << lastText();
    ASSERT_NE(ArchiveStream, NoFile);
    // Seven bytes with a zero at the end, so six bytes read from the volume form a C string.
    char bytes[7] = {0};
    EXPECT_EQ(platformRead(ArchiveStream, bytes, 6), 6);
    EXPECT_STREQ(bytes, "volume");
}

// "A:\\dir.v1\\SETUP" has its last dot in the folder name, so the volume is dir.ZIP at the top of
// the drive.
INSTANTIATE_TEST_SUITE_P(Names, VolumeName,
                         ::testing::Values(VolumeNameCase{"A:\\SETUP.EXE", "SETUP.ZIP"},
                                           VolumeNameCase{"A:\\dir.v1\\SETUP", "dir.ZIP"},
                                           VolumeNameCase{"A:\\x.y.exe", "x.y.ZIP"},
                                           // found whatever the case of its name
                                           VolumeNameCase{"A:\\app.exe", "app.zip"}));

}  // namespace
