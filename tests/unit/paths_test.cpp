// Target paths, folder creation and the path helpers: where an entry's file
// lands, which folders are created for it, and names that must never be
// written at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract/entry.h"
#include "extract/entry_names.h"
#include "extract/paths.h"
#include "extract/target.h"
#include "extract/walker.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/sfx_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Sets the global DestinationFolder, bounded by PathCapacity, which composeTargetPath and
// createFolders read.
void setDestination(const std::string& folder) {
    copyText(DestinationFolder, PathCapacity, folder.c_str());
}

// Sets the global Entry.name; composeTargetPath replaces it with the full target path, as the
// check on Entry.name after it shows.
void setName(const std::string& name) {
    copyText(Entry.name, sizeof Entry.name, name.c_str());
}

// Wrappers with no arguments for guarded(), which the tests expect to give 0 when the call returns
// and 2 when it stops with a message that lastText() reads.
void callCompose() { composeTargetPath(); }
void callCreateFolders() { createFolders(); }

// ---- composeTargetPath -------------------------------------------------------

struct ComposeCase {
    const char* destination;
    const char* name;
    const char* target;
};

// Lets gtest name a failing parameter as destination + name.
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << "\"" << c.destination << "\" + \"" << c.name << "\"";
}

class ComposeTargetPath : public SfxFixture,
                          public ::testing::WithParamInterface<ComposeCase> {};

// Drive names are kept as given; only the joining of the destination and the entry name is checked
// here.
TEST_P(ComposeTargetPath, JoinsDestinationAndName) {
    setDestination(GetParam().destination);
    setName(GetParam().name);
    ASSERT_EQ(guarded(callCompose), 0) << lastText();
    EXPECT_STREQ(Entry.name, GetParam().target);
}

// Both slash kinds become backslashes. One leading slash of the name is dropped, so "//a" keeps
// the second one. A trailing separator on the destination is not doubled, "C:" gains a backslash,
// and an empty destination adds no separator at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeTargetPath,
    ::testing::Values(
        ComposeCase{"C:\\out", "/docs/a.txt", "C:\\out\\docs\\a.txt"},
        ComposeCase{"C:\\out", "\\docs\\a.txt", "C:\\out\\docs\\a.txt"},
        ComposeCase{"C:\\out", "//a", "C:\\out\\\\a"},           // one slash only
        ComposeCase{"C:\\out\\", "a/b/c.txt", "C:\\out\\a\\b\\c.txt"},
        ComposeCase{"C:\\out/", "a.txt", "C:\\out\\a.txt"},
        ComposeCase{"C:", "a.txt", "C:\\a.txt"},
        ComposeCase{"C:\\", "a/b", "C:\\a\\b"},
        ComposeCase{"\\\\server\\share", "x/y.txt", "\\\\server\\share\\x\\y.txt"},
        ComposeCase{"", "a/b.txt", "a\\b.txt"},
        // Without a destination the name stays relative to the current
        // folder; a leading slash must not turn it into the drive's root.
        ComposeCase{"", "/a/b.txt", "a\\b.txt"},
        ComposeCase{"", "\\a.txt", "a.txt"}));

// The limit counts the whole target: 3 + 250 = 253 characters, plus the joining backslash, plus 6
// makes 260, which is accepted.
TEST_F(SfxFixture, TargetPathOfExactly260CharactersIsAccepted) {
    std::string destination = "C:\\" + std::string(250, 'd');     // 253 characters
    setDestination(destination);
    setName("123456");                                             // + "\\" + 6 = 260
    ASSERT_EQ(guarded(callCompose), 0) << lastText();
    EXPECT_EQ(std::string(Entry.name), destination + "\\123456");
}

// One more character of name makes 261; the refusal quotes the whole joined path and returns 2.
TEST_F(SfxFixture, TargetPathOver260CharactersIsRefusedWhole) {
    std::string destination = "C:\\" + std::string(250, 'd');
    setDestination(destination);
    setName("1234567");
    EXPECT_EQ(guarded(callCompose), 2);
    EXPECT_EQ(lastText(), "Can't create output file: " + destination + "\\1234567");
}

// 3 + 100 + 1 + 200 = 304 characters. Nothing appears under the tree that stands for C:, so the
// length is checked before any folder for the entry is made.
TEST_F(SfxFixture, OverlongTargetPathCreatesNothing) {
    ziptest::Builder zip;
    zip.file(std::string(200, 'n'), "x");
    load(zip);
    setDestination("C:\\" + std::string(100, 'o'));
    EXPECT_EQ(run(), 2);
    EXPECT_THAT(lastText(), ::testing::StartsWith("Can't create output file: C:\\ooo"));
    EXPECT_THAT(tree(root + "/c"), IsEmpty());
}

// A folder entry that is too long is refused with the folder message, and again no folder is made.
TEST_F(SfxFixture, OverlongFolderEntryIsRefusedWhole) {
    ziptest::Builder zip;
    zip.folder(std::string(199, 'f') + "/");
    load(zip);
    setDestination("C:\\" + std::string(100, 'o'));
    EXPECT_EQ(run(), 2);
    EXPECT_THAT(lastText(), ::testing::StartsWith("Could not create \"C:\\ooo"));
    EXPECT_THAT(tree(root + "/c"), IsEmpty());
}

// ---- createFolders -------------------------------------------------------------

TEST_F(SfxFixture, CreatesEveryMissingFolderOfTheTargetPath) {
    // PosixCalls.createFolders counts the creation calls: one each for out, a and b, and none for
    // c.txt, the file's own name.
    setName("C:\\out\\a\\b\\c.txt");
    ASSERT_EQ(guarded(callCreateFolders), 0) << lastText();
    EXPECT_EQ(PosixCalls.createFolders, 3u);
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/a/", "out/a/b/"));
}

// writeFile has already made out and out\a, so the only call left is for b.
TEST_F(SfxFixture, CreatesOnlyTheMissingComponents) {
    writeFile(outPath("a/keep"), "");
    setName("C:\\out\\a\\b\\c.txt");
    ASSERT_EQ(guarded(callCreateFolders), 0) << lastText();
    EXPECT_EQ(PosixCalls.createFolders, 1u);                 // only C:\out\a\b
    EXPECT_TRUE(exists(outPath("a/b")));
}

// The doubled backslash leaves an empty component, which is skipped rather than created.
TEST_F(SfxFixture, EmptyComponentsAreNotCreated) {
    setName("C:\\out\\\\a\\b.txt");
    ASSERT_EQ(guarded(callCreateFolders), 0) << lastText();
    EXPECT_EQ(PosixCalls.createFolders, 2u);                 // out and out\\a
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/a/"));
}

// The trailing slash marks "x/y/" as a folder entry. Each destination form must give the same
// tree, so the tree is cleared between the rounds.
TEST_F(SfxFixture, FolderEntryIsCreatedUnderTheDestination) {
    for (const char* destination : {"C:\\out", "C:\\out\\", "C:\\out/"}) {
        SCOPED_TRACE(destination);
        std::filesystem::remove_all(root + "/c/out");
        setDestination(destination);
        setName("x/y/");
        ASSERT_EQ(guarded(callCreateFolders), 0) << lastText();
        EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/x/", "out/x/y/"));
    }
}

// Runs with the fixture's own destination, C:\out as the tree shows; the leading slash does not
// move the folder to the drive root.
TEST_F(SfxFixture, FolderEntryWithLeadingSlashStaysUnderTheDestination) {
    setName("/x/");
    ASSERT_EQ(guarded(callCreateFolders), 0) << lastText();
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/x/"));
}

// The current folder is restored before any check, because a failed ASSERT would return early and
// leave later tests running in the wrong folder. The file entry creates only a, and the folder
// entry with a leading slash creates d and d\e relative to the current folder.
TEST_F(SfxFixture, WithoutDestinationFoldersAreRelativeToTheCurrentFolder) {
    char saved[1024];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((root + "/c").c_str()), 0);
    setDestination("");
    setName("a\\b.txt");
    int fileResult = guarded(callCreateFolders);
    setName("/d/e/");                       // a folder entry, leading slash
    int folderResult = guarded(callCreateFolders);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(fileResult, 0);
    EXPECT_EQ(folderResult, 0);
    EXPECT_THAT(tree(root + "/c"), ElementsAre("a/", "d/", "d/e/"));
}

TEST_F(SfxFixture, UncServerAndShareAreNeverCreated) {
    // Only \\server\share\dir may be created; on this machine there is no
    // such share, so that one attempt fails and names the folder.
    setName("\\\\server\\share\\dir\\f.txt");
    // expectedRefusals names the one folder creation the fixture is told to expect to fail.
    expectedRefusals = {"folder //server/share/dir"};
    EXPECT_EQ(guarded(callCreateFolders), 2);
    EXPECT_EQ(PosixCalls.createFolders, 1u);
    EXPECT_EQ(lastText(), "Could not create \"\\\\server\\share\\dir\" - unzip operation cancelled.");
}

// A file directly in the share root needs no folder, so no folder is looked up (finds stays 0) and
// none is created.
TEST_F(SfxFixture, FileAtUncShareRootNeedsNoFolder) {
    setName("\\\\server\\share\\f.txt");
    EXPECT_EQ(guarded(callCreateFolders), 0);
    EXPECT_EQ(PosixCalls.createFolders, 0u);
    EXPECT_EQ(PosixCalls.finds, 0u);
}

// Q is not a mapped drive, so the run stops with the drive letter alone in the message, before any
// folder is created.
TEST_F(SfxFixture, DriveWithoutDriveIsReportedByItsLetterAlone) {
    setName("Q:\\out\\a\\b.txt");
    EXPECT_EQ(guarded(callCreateFolders), 2);
    EXPECT_EQ(lastText(), "Drive Q is not a valid drive, unzip operation cancelled.");
    EXPECT_EQ(PosixCalls.createFolders, 0u);
}

TEST_F(SfxFixture, BareDriveIsLookedUpButNeverCreated) {
    // E: is a drive whose root cannot be found: the search for "E:" fails,
    // and still only E:\x is created (which fails here and names it).
    posixMapDrive('E', (root + "/no-such-root").c_str());
    // E is mapped to a folder that does not exist. The file at its root gives one failed lookup of
    // "E:" and still succeeds.
    setName("E:\\a.txt");
    EXPECT_EQ(guarded(callCreateFolders), 0);
    EXPECT_EQ(PosixCalls.createFolders, 0u);
    EXPECT_EQ(PosixCalls.finds, 1u);

    // With E:\x needed, that folder is the only one attempted, and its failure is what the message
    // names.
    setName("E:\\x\\a.txt");
    EXPECT_EQ(guarded(callCreateFolders), 2);
    EXPECT_EQ(PosixCalls.createFolders, 1u);
    EXPECT_EQ(lastText(), "Could not create \"E:\\x\" - unzip operation cancelled.");
}

TEST_F(SfxFixture, FolderThatCannotBeCreatedEndsTheRun) {
    ziptest::Builder zip;
    zip.file("a/b/c.txt", "data");
    load(zip);
    // The second creation fails, so C:\out exists afterwards and C:\out\a does not.
    PosixFaults.failCreateFolderAt = 2;               // C:\out works, C:\out\a fails
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Could not create \"C:\\out\\a\" - unzip operation cancelled.");
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/"));
}

// A file named a stands where the folder is needed; even with OverwriteFiles set, the run fails on
// the output file and leaves that file's contents alone.
TEST_F(SfxFixture, FileWhereAFolderIsNeededMeansNoOutputFile) {
    writeFile(outPath("a"), "a file, not a folder");
    ziptest::Builder zip;
    zip.file("a/b.txt", "data");
    load(zip);
    OverwriteFiles = true;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Can't create output file: C:\\out\\a\\b.txt");
    EXPECT_EQ(slurp(outPath("a")), "a file, not a folder");
}

// ---- unsafe names ------------------------------------------------------------

class UnsafeName : public SfxFixture, public ::testing::WithParamInterface<std::string> {};

// Entries come before and after the bad one. Only first.txt is written (createFiles is 1), so the
// refusal comes when the bad entry is reached and last.txt is never started; root/d still holds
// only setup.exe.
TEST_P(UnsafeName, IsRefusedBeforeAnythingIsCreated) {
    const std::string& name = GetParam();
    ziptest::Builder zip;
    zip.file("first.txt", "before");
    zip.file(name, "payload");
    zip.file("last.txt", "after");
    load(zip);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), "Unsafe file name in Zip file: " + name + " - unzip operation cancelled.");
    EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/first.txt"));
    EXPECT_THAT(tree(root + "/d"), ElementsAre("setup.exe"));
    EXPECT_EQ(PosixCalls.createFiles, 1u);
}

// Parent steps anywhere, UNC starts, mixed leading slashes, drive letters, a colon anywhere,
// components of dots alone or dots with blanks, and the empty name.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeName,
    ::testing::Values("../x", "a/../b", "/../x", "..", "a/..", "..\\x", "a\\..\\..\\b",
                      "//server/x", "\\\\x", "/\\x", "\\/x", "C:x", "C:/x", "c:\\x", "a:b",
                      "x:", "a/.../b", "...", ".. /x", "x/. .", "", "../d/", "..\\", "/../",
                      "a/b/../../../x"));

// Device names, in any folder, with an extension, trailing dots or blanks.
INSTANTIATE_TEST_SUITE_P(
    Devices, UnsafeName,
    ::testing::Values("NUL", "nul", "Con", "AUX.txt", "sub/nul.txt", "prn.", "nul. .",
                      "con .txt", "a/b/COM1", "com9.log", "LPT1", "lpt5.tar.gz", "sub/aux/x.txt",
                      "Nul ", "sub\\con", "CONIN$", "conout$.txt", "sub/Conin$.log",
                      "conout$ .x", "COM\xB9", "lpt\xB3.txt", "a/Com\xB2/b.txt"));

// The superscript digits of a UTF-8 name count as digits too.
TEST_F(SfxFixture, DeviceNamesWithUtf8SuperscriptsAreRefused) {
    // Flag 0x800 marks each name as UTF-8. Only the start of the message is checked, because the
    // name is shown converted; the out tree is cleared between rounds.
    for (const std::string name : {"COM\xC2\xB9", "sub/lpt\xC2\xB2.txt", "Com\xC2\xB3.log/x"}) {
        SCOPED_TRACE(name);
        ziptest::Builder zip;
        zip.file("first.txt", "before");
        zip.file(name, "payload").withFlags(0x800);
        load(zip);
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(lastText().rfind("Unsafe file name in Zip file: ", 0), 0u) << lastText();
        EXPECT_THAT(tree(root + "/c"), ElementsAre("out/", "out/first.txt"));
        std::filesystem::remove_all(root + "/c/out");
    }
}

// The literal "LPT\xB9" "0" is split so that the 0 does not become part of the hex escape. Each
// name must be written under its own name, with its name as its contents.
TEST_F(SfxFixture, DeviceLookalikesAreExtracted) {
    const std::vector<std::string> names = {"NULL", "nul2", "com0", "COM10", "lpt", "console.txt",
                                            "xaux", "prn_", "a.nul", "sub/connect/aux1", "CONIN",
                                            "conin$x", "CONOUT", "x.conout$", "com\xB4", "LPT\xB9" "0"};
    ziptest::Builder zip;
    for (const std::string& name : names)
        zip.file(name, name);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    for (const std::string& name : names)
        EXPECT_EQ(slurp(outPath(name)), name);
}

// ---- Unicode names -------------------------------------------------------------

// A Unicode Path extra field: version 1, the CRC-32 of the header's name, the
// UTF-8 name.
std::string unicodePath(const std::string& headerName, const std::string& utf8, int crcChange = 0) {
    // The body is a version byte of 1, the CRC-32 of the header name (crcChange skews it to make
    // it mismatch) and the UTF-8 name; in front go the tag 0x7075 and the body's 16-bit length.
    std::string body = std::string(1, '\1') + ziptest::le32(ziptest::crc32Of(headerName) + crcChange) + utf8;
    return ziptest::le16(0x7075) + ziptest::le16(uint16_t(body.size())) + body;
}

struct UnicodeCase {
    const char* what;
    std::string name;         // in the header
    uint16_t flags;
    std::string extra;
    std::vector<std::string> created;   // what is on disk (Linux names are UTF-8 bytes)
};

void PrintTo(const UnicodeCase& c, std::ostream* os) { *os << c.what; }

class UnicodeName : public SfxFixture, public ::testing::WithParamInterface<UnicodeCase> {};

// The file is created under whichever name wins, and the whole out tree is compared with the
// expected list.
TEST_P(UnicodeName, IsCreatedWithItsName) {
    const UnicodeCase& c = GetParam();
    ziptest::Builder zip;
    zip.file(c.name, "data").withFlags(c.flags).withExtra(c.extra);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(tree(root + "/c/out"), c.created);
}

const std::string Uebersicht = "\xc3\x9c" "bersicht.txt";          // U+00DC
const std::string Nihongo = "\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt";   // 日本/語.txt

// The flag uses the header name as UTF-8, also through folders. The extra field is found even
// after another block, but it is ignored when its CRC does not match or its name is not UTF-8, and
// a flagged name that is not UTF-8 is kept as raw bytes. Each instance is named by its what.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeName,
    ::testing::Values(
        UnicodeCase{"flag_bit_11", Uebersicht, 0x800, "", {Uebersicht}},
        UnicodeCase{"flag_bit_11_in_folders", Nihongo, 0x800, "",
                    {"\xe6\x97\xa5\xe6\x9c\xac/", Nihongo}},
        UnicodeCase{"extra_field", "Ubersicht.txt", 0, unicodePath("Ubersicht.txt", Uebersicht),
                    {Uebersicht}},
        UnicodeCase{"extra_field_after_another_block", "U.txt", 0,
                    ziptest::le16(0x5455) + ziptest::le16(5) + "\1abcd" + unicodePath("U.txt", Uebersicht),
                    {Uebersicht}},
        UnicodeCase{"extra_field_of_another_name", "Ubersicht.txt", 0,
                    unicodePath("Ubersicht.txt", Uebersicht, 1), {"Ubersicht.txt"}},
        UnicodeCase{"extra_field_not_utf8", "Ubersicht.txt", 0,
                    unicodePath("Ubersicht.txt", "\xff.txt"), {"Ubersicht.txt"}},
        UnicodeCase{"flag_bit_11_not_utf8", "\xdc.txt", 0x800, "", {"\xdc.txt"}}),
    [](const auto& info) { return std::string(info.param.what); });

// What a box shows of a Unicode name: the ANSI code page, '?' for what it lacks.
TEST_F(SfxFixture, UnicodeNamesAreShownInTheCodePage) {
    // The "/../" makes the name unsafe, so the refusal message shows how the rest of the name is
    // converted.
    const std::string name = "\xc3\x9c" "ber/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80/../x";
    // Each character the page lacks becomes one '?', whatever its UTF-8 length; the "?" "?/" split
    // in the literal keeps the compiler from reading a trigraph.
    struct {
        unsigned codePage;
        std::string shown;
    } cases[] = {
        {1252, "\xdc" "ber/?" "?/?/../x"},
        {932, "?ber/\x93\xfa\x96\x7b/?/../x"},
    };
    for (const auto& c : cases) {
        ziptest::Builder zip;
        zip.file(name, "data").withFlags(0x800);
        load(zip);
        // The code page is set before each run, so both cases refuse the same archive.
        PosixCodePage = c.codePage;
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(lastText(), "Unsafe file name in Zip file: " + c.shown + " - unzip operation cancelled.")
            << c.codePage;
    }
}

// The question box shows the name converted into the fixture's default code page; answering No
// leaves the old file untouched and the run still succeeds.
TEST_F(SfxFixture, UnicodeNameInTheOverwriteQuestion) {
    ziptest::Builder zip;
    zip.file(Uebersicht, "new").withFlags(0x800);
    load(zip);
    std::filesystem::create_directories(outPath(""));
    writeFile(outPath(Uebersicht), "old");
    answers.push_back(AnswerNo);
    ASSERT_EQ(run(), 0) << lastText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File C:\\out\\\xdc" "bersicht.txt already exists.  Overwrite file?");
    EXPECT_EQ(slurp(outPath(Uebersicht)), "old");
}

// A "./" step and a leading slash are dropped ("./top" lands at top, "a/./b" at a/b, "/lead" at
// lead), while names that merely contain dots keep them.
TEST_F(SfxFixture, SafeLookalikesAreExtracted) {
    const std::vector<std::string> names = {"a..b", ".x", "x/.y", "./top", "...a", "a/./b",
                                            "b..", "/lead"};
    ziptest::Builder zip;
    for (const std::string& name : names)
        zip.file(name, name);
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_EQ(slurp(outPath("a..b")), "a..b");
    EXPECT_EQ(slurp(outPath(".x")), ".x");
    EXPECT_EQ(slurp(outPath("x/.y")), "x/.y");
    EXPECT_EQ(slurp(outPath("top")), "./top");
    EXPECT_EQ(slurp(outPath("...a")), "...a");
    EXPECT_EQ(slurp(outPath("a/b")), "a/./b");
    EXPECT_EQ(slurp(outPath("b..")), "b..");
    EXPECT_EQ(slurp(outPath("lead")), "/lead");
}

TEST_F(SfxFixture, NameWithEmbeddedNulIsNotTakenForAFolder) {
    // The name "x/y" NUL "/" ends in a slash only past its terminator: it is
    // the file x/y under the destination, never a relative folder path.
    char saved[1024];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Working in root/d means that a name wrongly taken as a relative folder would appear there,
    // beside setup.exe.
    ASSERT_EQ(chdir((root + "/d").c_str()), 0);
    ziptest::Builder zip;
    zip.file(std::string("x/y\0/", 5), "data");
    load(zip);
    int result = run();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, 0) << lastText();
    EXPECT_EQ(slurp(outPath("x/y")), "data");
    EXPECT_THAT(tree(root + "/d"), ElementsAre("setup.exe"));
}

// ---- small helpers -------------------------------------------------------------

struct TextCase {
    const char* in;
    const char* out;
};

// namePart returns the text after the last slash or backslash, but a separator at the very start
// does not split: "\file" and "/" come back whole, while "//x" gives x, and a trailing separator
// gives "".
TEST(PathHelpers, NamePart) {
    const TextCase cases[] = {
        {"\\file", "\\file"}, {"dir\\file", "file"}, {"file", "file"}, {"a/b", "b"},
        {"C:\\x\\y.txt", "y.txt"}, {"C:\\x\\", ""}, {"", ""}, {"/", "/"}, {"//x", "x"},
    };
    for (const TextCase& c : cases)
        EXPECT_STREQ(namePart(c.in), c.out) << c.in;
}

// A backslash is added unless the text already ends in either separator; the empty text becomes a
// lone backslash.
TEST(PathHelpers, AppendSlash) {
    const TextCase cases[] = {
        {"", "\\"}, {"C:", "C:\\"}, {"a", "a\\"}, {"a\\", "a\\"}, {"a/", "a/"},
        {"C:\\out", "C:\\out\\"},
    };
    for (const TextCase& c : cases) {
        char path[16];
        copyText(path, sizeof path, c.in);
        appendSlash(path, sizeof path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
}

// "abc" fills all four bytes with its terminator, so there is no room for the slash and the text
// is left as it was.
TEST(PathHelpers, AppendSlashStaysInItsBuffer) {
    char path[4] = "abc";
    appendSlash(path, sizeof path);
    EXPECT_STREQ(path, "abc");
}

// Only a trailing backslash is removed, and not in every case: "ab\" and "C:\out\" lose it, while
// "C:\", "a\", "a\\" and "\\" keep it, and a trailing forward slash stays.
TEST(PathHelpers, StripSlash) {
    const TextCase cases[] = {
        {"C:\\out\\", "C:\\out"}, {"C:\\", "C:\\"}, {"ab\\", "ab"}, {"a\\", "a\\"},
        {"a\\\\", "a\\\\"}, {"\\\\", "\\\\"}, {"x", "x"}, {"", ""}, {"C:\\out/", "C:\\out/"},
    };
    for (const TextCase& c : cases) {
        char path[16];
        copyText(path, sizeof path, c.in);
        stripSlash(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
}

}  // namespace
