// The start-up sequence: the command tail, the switches, the platform test,
// the strings block, and whole runs of sfxMain over finished files.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "startup/strings_block.h"
#include "startup/startup.h"
#include "support/startup_fixture.h"
#include "ui/installer.h"

using namespace startupfx;

namespace {

// The style every error box is expected to carry.
const unsigned ErrorBox = BoxOk | BoxIconError;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }
};

// True only for an existing regular file; a directory of that name does not count.
bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- the command tail ------------------------------------------------------------

struct TailCase {
    const char* name;
    const char* line;
    const char* tail;
};

// A quoted name's tail starts right after the closing quote and keeps the blank that follows it.
// An unquoted name's tail starts after its first blank and drops that one blank. An unclosed quote
// leaves no tail, and the search for the blank starts at the second character.
const TailCase TailCases[] = {
    {"QuotedNameKeepsTheBlank", "\"C:\\Program Files\\setup.exe\" /auto D:\\x", " /auto D:\\x"},
    {"QuotedNameWithoutArguments", "\"C:\\Program Files\\setup.exe\"", ""},
    {"QuotedNameGluedToArgument", "\"C:\\setup.exe\"-info", "-info"},
    {"EmptyQuotedName", "\"\" -info", " -info"},
    {"UnquotedNameDropsTheBlank", "setup.exe /auto x", "/auto x"},
    {"UnquotedNameTwoBlanks", "setup.exe  -info", " -info"},
    {"UnquotedWithoutArguments", "C:\\setup.exe", ""},
    {"UnclosedQuote", "\"C:\\Program Files\\setup.exe /auto", ""},
    {"SearchStartsAtSecondCharacter", " setup.exe /x", "/x"},
    {"SingleCharacter", "a", ""},
    {"EmptyLine", "", ""},
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, CutsTheProgramName) {
    const TailCase& c = GetParam();
    // The tail is a pointer into the line itself, never null here even when the tail is empty.
    const char* tail = cutCommandTail(c.line);
    ASSERT_NE(tail, nullptr);
    EXPECT_STREQ(tail, c.tail);
    // A tail is the rest of the line itself, not a copy.
    if (*c.tail) {
        // The position is compared only for a non-empty tail; an empty one is checked only by its
        // contents.
        EXPECT_EQ(tail, c.line + strlen(c.line) - strlen(c.tail));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTail, ::testing::ValuesIn(TailCases),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

// ---- the /AUTO and /NOAUTO switches ------------------------------------------------

const char StringOne[] = "C:\\From Strings";

struct SwitchCase {
    const char* name;
    const char* tail;
    bool autoBefore;
    bool autoAfter;
    const char* folderAfter;   // null: string 1 stays
};

// Only the first '/' or '-' in the tail counts. The word after it is compared with AUTO or NOAUTO
// as a prefix in any case, so fewer than four letters change nothing. After /AUTO, a quoted folder
// ends at its closing quote or at the end. An unquoted folder runs to the end, trailing blanks
// included, unless one of the file's switches follows. The rest of the first word past AUTO
// becomes the folder.
const SwitchCase SwitchCases[] = {
    {"QuotedFolderThenWords", " /AUTO \"C:\\My Files\\Out\" and more", false, true, "C:\\My Files\\Out"},
    {"QuotedFolderWithoutClosingQuote", " /AUTO \"C:\\My Files", false, true, "C:\\My Files"},
    {"EmptyQuotedFolder", " /AUTO \"\" x", false, true, ""},
    {"UnquotedFolderRunsToTheEnd", " /AUTO C:\\My Files\\Out and more ", false, true, "C:\\My Files\\Out and more "},
    {"BlanksBeforeTheFolder", " /AUTO    D:\\x", false, true, "D:\\x"},
    {"LowerCaseSwitchKeepsFolderCase", " /auto c:\\lower case", false, true, "c:\\lower case"},
    {"HyphenSwitch", " -Auto D:\\x", false, true, "D:\\x"},
    {"AutoWithoutFolder", " /AUTO", false, true, nullptr},
    {"AutoWithTrailingBlanks", " /AUTO   ", false, true, nullptr},
    {"AutoWhenAlreadySet", " /auto", true, true, nullptr},
    {"NoAutoClearsPreset", " /NOAUTO", true, false, nullptr},
    {"NoAutoLowerCasePrefix", " -noautoplay", true, false, nullptr},
    {"NoAutoIgnoresFolder", " /NOAUTO C:\\x", true, false, nullptr},
    {"AutomaticGivesFolderMatic", " /AUTOMATIC", false, true, "MATIC"},
    // The whole first word loses bit 5, letters or not: ':' becomes 0x1A.
    {"FolderGluedToTheWord", " /AUTOC:\\Dir", false, true, "C\x1A\\DIR"},
    {"ThreeCharactersDoNothing", " /AUT", false, false, nullptr},
    {"ThreeCharactersKeepPreset", " /AUT", true, true, nullptr},
    {"ThreeCharactersAndAFolder", " /AUT C:\\x", false, false, nullptr},
    {"OnlyTheFirstHyphenCounts", " x-y /NOAUTO", true, true, nullptr},
    {"SlashInAnEarlierWordHidesAuto", " C:/dir /AUTO D:\\x", false, false, nullptr},
    {"SwitchCharacterAlone", " /", true, true, nullptr},
    {"NoSwitchAtAll", " plain words", true, true, nullptr},
    {"EmptyTail", "", false, false, nullptr},
    {"OtherSwitch", " /OVERWRITE", false, false, nullptr},
    // The file's switches are switches wherever they stand, never the folder.
    {"SilentAfterAuto", " /AUTO /SILENT", false, true, nullptr},
    {"SilentAfterAutoAnyCase", " -auto -Silent   ", false, true, nullptr},
    {"SilentBetweenAutoAndFolder", " /AUTO /SILENT D:\\x", false, true, "D:\\x"},
    {"SilentAfterFolder", " /AUTO D:\\my files /silent", false, true, "D:\\my files"},
    {"SilentAfterQuotedFolder", " /AUTO \"D:\\x\" /SILENT", false, true, "D:\\x"},
    {"NoAutoAfterAuto", " /AUTO -NOAUTO", false, true, nullptr},
    {"AutoTwice", " /AUTO /AUTO D:\\x /AUTO", false, true, "D:\\x"},
    {"SwitchInsideQuotedFolder", " /AUTO \"D:\\x /SILENT\"", false, true, "D:\\x /SILENT"},
    {"SwitchInsideAWord", " /AUTO D:\\a/SILENT", false, true, "D:\\a/SILENT"},
    {"LongerWordIsAFolder", " /AUTO /SILENTLY", false, true, "/SILENTLY"},
    // The deployment tools' switches. /D= and /DIR= give the folder without
    // changing the mode; their folder is read as /AUTO's is.
    {"NsisFolderWithBlanks", " /S /D=C:\\Program Files\\My App", false, false, "C:\\Program Files\\My App"},
    {"NsisFolderKeepsPresetAuto", " /D=C:\\x", true, true, "C:\\x"},
    {"InnoFolderQuoted", " /VERYSILENT /DIR=\"C:\\My Files\" more", false, false, "C:\\My Files"},
    {"InnoFolderAnyCaseAndHyphen", " -dir=c:\\x", false, false, "c:\\x"},
    {"FolderSwitchThenAuto", " /DIR=C:\\x /AUTO", false, true, "C:\\x"},
    {"FolderSwitchThenNoAuto", " /D=C:\\x /NOAUTO", true, false, "C:\\x"},
    {"AutoThenFolderSwitch", " /AUTO /D=C:\\x y", false, true, "C:\\x y"},
    {"FolderEndsBeforeShortSilent", " /AUTO D:\\my files /S", false, true, "D:\\my files"},
    {"EmptyFolderSwitch", " /D=", false, false, nullptr},
    {"FolderSwitchNeedsTheEquals", " /DIRECTORY=C:\\x /AUTO", false, false, nullptr},
    {"HelpAndSilentBeforeAuto", " /? /VERYSILENT /AUTO D:\\x", false, true, "D:\\x"},
    {"LongerShortWordIsAFolder", " /AUTO /SX", false, true, "/SX"},
    // A switch glued to the word before it is part of that word: here of
    // /AUTO's first word, which loses bit 5 ('/' becomes 0x0F).
    {"GluedSwitchIsPartOfTheWord", " /AUTO/S", false, true, "\x0FS"},
};

class SwitchTest : public ::testing::Test {
protected:
    // DestinationFolder starts as string 1, so a case that sets no folder shows it left untouched.
    void SetUp() override {
        resetProcessState();
        ASSERT_TRUE(prepareCatalog());
        strcpy(DestinationFolder, StringOne);
    }
    void TearDown() override { resetProcessState(); }
};

class Switches : public SwitchTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, SetAutoModeAndFolder) {
    const SwitchCase& c = GetParam();
    // AutoMode is preset per case, so each case shows whether it was set, cleared or left alone.
    AutoMode = c.autoBefore;
    std::string tail = c.tail;
    parseSwitches(tail.c_str());
    EXPECT_EQ(AutoMode, c.autoAfter);
    EXPECT_STREQ(DestinationFolder, c.folderAfter ? c.folderAfter : StringOne);
}

INSTANTIATE_TEST_SUITE_P(Tails, Switches, ::testing::ValuesIn(SwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// Silence and help are looked for before anything else, as whole words
// anywhere in the tail.
TEST(SwitchWords, SilentAndHelpAnywhere) {
    struct {
        const char* tail;
        bool silent, help;
    } cases[] = {
        {" /SILENT", true, false},      {" -s", true, false},           {" /VerySilent", true, false},
        {" /AUTO D:\\x /S", true, false}, {"\"/S\"", true, false},       {" /SILENTLY /SX", false, false},
        {" /AUTO D:\\s/S", false, false}, {" /?", false, true},           {" -help /S", true, true},
        {" /HELPME /??", false, false},  {" /AUTO D:\\a/?", false, false}, {" /D=C:\\Help", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(hasSwitch(c.tail, isSilentSwitch), c.silent);
        EXPECT_EQ(hasSwitch(c.tail, isHelpSwitch), c.help);
    }
}

// The command line comes in UTF-8. A folder the code page can hold becomes
// code-page text like any other; one with letters it lacks is kept whole in
// CommandFolder, and DestinationFolder shows it with '?' for them.
TEST_F(SwitchTest, FolderBeyondTheCodePage) {
    struct {
        const char* tail;
        const char* destination;
        const char* command;
    } cases[] = {
        {" /AUTO C:\\M\xc3\xbcller", "C:\\M\xfcller", ""},
        {" /S /D=C:\\\xc5\x81ukasz \xe6\x97\xa5\xe6\x9c\xac\\out", "C:\\?ukasz ??\\out",
         "C:\\\xc5\x81ukasz \xe6\x97\xa5\xe6\x9c\xac\\out"},
        {" /DIR=\"\xc5\x81\" /AUTO", "?", "\xc5\x81"},
        // A later folder replaces the earlier one, and with it CommandFolder.
        {" /D=\xc5\x81 /AUTO D:\\x", "D:\\x", ""},
    };
    // Code page 1252 holds the first case's folder, which comes out as single-byte text with
    // CommandFolder empty. In the others, each character the code page lacks shows as a single
    // '?', while CommandFolder keeps the UTF-8 bytes.
    PosixCodePage = 1252;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // Each case starts from string 1 again, since every parse replaces the folder.
        strcpy(DestinationFolder, StringOne);
        parseSwitches(c.tail);
        EXPECT_STREQ(DestinationFolder, c.destination);
        EXPECT_STREQ(CommandFolder, c.command);
    }
}

TEST_F(SwitchTest, QuotedProgramNameThenAutoKeepsStringOne) {
    // The blank after the quoted program name stays in the tail, and /auto then has no folder
    // after it, so string 1 stays.
    parseSwitches(cutCommandTail("\"C:\\Program Files\\Setup\\setup.exe\" /auto"));
    EXPECT_TRUE(AutoMode);
    EXPECT_STREQ(DestinationFolder, StringOne);
}

// A folder that does not fit DestinationFolder is neither cut nor replaced:
// an error box, and the process ends with 2 before anything is extracted.
TEST_F(SwitchTest, FolderLongerThanAPathIsRefusedWhole) {
    // Up to 260 folder bytes are kept, quoted or not, since the quotes are not counted; 261 or
    // more are refused.
    struct { size_t length; bool quoted; bool kept; } cases[] = {
        {259, false, true}, {260, false, true}, {261, false, false}, {400, false, false},
        {260, true, true},  {261, true, false}, {2000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.quoted ? " quoted" : " unquoted"));
        strcpy(DestinationFolder, StringOne);
        AutoMode = false;
        std::string folder(c.length, 'f');
        folder[0] = 'C';
        folder[1] = ':';
        // The quoted form ends with a further word, so the folder must end at the closing quote.
        std::string tail = c.quoted ? " /AUTO \"" + folder + "\" x" : " /AUTO " + folder;
        Boxes.clear();
        // guarded returns 2 when the refusal ends the process.
        EXPECT_EQ(guarded([&] { parseSwitches(tail.c_str()); }), c.kept ? 0 : 2);
        // AutoMode is set even when the folder is refused.
        EXPECT_TRUE(AutoMode);
        EXPECT_EQ(std::string(DestinationFolder), c.kept ? folder : std::string(StringOne));
        if (!c.kept) {
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].text, FolderTooLongText);
            EXPECT_EQ(Boxes[0].style, ErrorBox);
        }
    }
}

// ---- the platform test ----------------------------------------------------------------

struct VersionCase {
    const char* name;
    uint32_t version;
    bool supported;
    bool versionFlag;
};

// In this table, the refused versions are exactly the three with bit 31 set and a low byte below
// 4. VersionFlag ends true exactly where the low byte is 4 or more.
const VersionCase VersionCases[] = {
    {"Nt351", 0x00003303, true, false},
    {"Nt310", 0x00000A03, true, false},
    {"Nt4", 0x05650004, true, true},
    {"Xp", 0x0A280105, true, true},
    {"Nt62", 0x23F00206, true, true},
    {"Nt10", 0x4A61000A, true, true},
    {"Windows95", 0xC3B60004, true, true},
    {"Windows98", 0xC0000A04, true, true},
    {"WindowsMe", 0xC0005A04, true, true},
    {"Win32s", 0x80000A03, false, false},
    {"Win32sMajor1", 0x80000001, false, false},
    {"Bit31MajorZero", 0x80000000, false, false},
};

class Platform : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Platform, RefusesOnlyWin32s) {
    const VersionCase& c = GetParam();
    // VersionFlag is preset to the opposite value, so the check after the call proves
    // platformSupported wrote it. For refused versions it is not checked.
    VersionFlag = !c.versionFlag;
    EXPECT_EQ(platformSupported(c.version), c.supported);
    if (c.supported) {
        EXPECT_EQ(VersionFlag, c.versionFlag);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Platform, ::testing::ValuesIn(VersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// ---- the strings block -----------------------------------------------------------------

class StringsBlock : public StartupTest {
protected:
    TempDir dir;
    // Length of the stub prefix; the strings block starts at this file offset.
    const uint32_t prefix = 300;

    // A file of the stub prefix, the block and a few archive bytes, opened as
    // ArchiveStream; the record points at the block.
    void prepare(const std::string& block, uint32_t flags, uint32_t archiveOffset = 0) {
        // File layout: 300 'S' bytes, the block, then "ARCHIVE".
        std::string file(prefix, 'S');
        file += block;
        file += "ARCHIVE";
        writeFile(dir.at("file.exe"), file);
        allocateTextBuffers();
        ConfigRecord.stringsOffset = prefix;
        // With the archive right after the block, the span from stringsOffset to archiveOffset is
        // the block's length. The damage cases move archiveOffset to make that span empty,
        // negative or longer than the file.
        ConfigRecord.archiveOffset = archiveOffset ? archiveOffset : prefix + uint32_t(block.size());
        ConfigRecord.configFlags = flags;
        ArchiveStream = platformOpenRead(dir.at("file.exe").c_str(), true);
        ASSERT_NE(ArchiveStream, NoFile);
        // Counters and faults are reset after the file is opened, so only readStrings' own reads,
        // seeks and allocations are counted.
        posixResetFaults();
    }
    int read() {
        return guarded([] { readStrings(); });
    }
};

struct StringsCase {
    const char* name;
    std::string block;
    uint32_t flags;
    const char* folder;
    const char* intro;   // null: IntroText stays none
    const char* caption;
    const char* info;
};

using namespace std::string_literals;

// Strings in order: folder, an unused second string, introduction, caption, information. An empty
// introduction leaves IntroText null, and the caption is taken only with SFX_CUSTOM_CAPTION.
// Strings the block never reaches stay empty. A last string without a terminator is still taken,
// as "e" in FourTerminators.
const StringsCase StringsCases[] = {
    {"AllFive", "C:\\Out\0reserved\0Welcome!\0My Caption\0-win32 -auto\0"s, SFX_CUSTOM_CAPTION,
     "C:\\Out", "Welcome!", "My Caption", "-win32 -auto"},
    {"FiveEmptyStrings", "\0\0\0\0\0"s, SFX_CUSTOM_CAPTION, "", nullptr, "", ""},
    {"IntroEmptyMeansNone", "C:\\Out\0r\0\0Cap\0info\0"s, SFX_CUSTOM_CAPTION, "C:\\Out", nullptr, "Cap", "info"},
    {"CaptionIgnoredWithoutFlag", "C:\\Out\0\0Hi\0Not Used\0info\0"s, SFX_TITLE_FROM_CAPTION, "C:\\Out", "Hi", "", "info"},
    {"DotFolder", ".\0\0\0\0\0"s, 0, ".", nullptr, "", ""},
    {"EndsInsideStringThree", "C:\\Out\0\0Welc"s, SFX_CUSTOM_CAPTION, "C:\\Out", "Welc", "", ""},
    {"NoTerminatorAtAll", "C:\\Out"s, SFX_CUSTOM_CAPTION, "C:\\Out", nullptr, "", ""},
    {"FourTerminators", "a\0b\0c\0d\0e"s, SFX_CUSTOM_CAPTION, "a", "c", "d", "e"},
    {"BytesAfterTheFifthIgnored", "a\0b\0c\0d\0e\0junk"s, SFX_CUSTOM_CAPTION, "a", "c", "d", "e"},
};

TEST_F(StringsBlock, OffsetZeroReadsNothing) {
    prepare("C:\\Out\0\0Hi\0Cap\0info\0"s, SFX_CUSTOM_CAPTION);
    // An offset of 0 means there is no block: no seek, no read, and every text stays empty.
    ConfigRecord.stringsOffset = 0;
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(PosixCalls.reads, 0u);
    EXPECT_EQ(PosixCalls.seeks, 0u);
    EXPECT_STREQ(DestinationFolder, "");
    EXPECT_EQ(IntroText, nullptr);
    EXPECT_STREQ(CaptionText, "");
    EXPECT_STREQ(InfoText, "");
}

TEST_F(StringsBlock, DistributesTheFiveStrings) {
    for (const StringsCase& c : StringsCases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        prepare(c.block, c.flags);
        ASSERT_EQ(read(), 0);
        EXPECT_TRUE(Boxes.empty());
        // The whole block is taken in a single read.
        EXPECT_EQ(PosixCalls.reads, 1u);
        EXPECT_STREQ(DestinationFolder, c.folder);
        if (c.intro) {
            EXPECT_STREQ(IntroText, c.intro);
        } else {
            EXPECT_EQ(IntroText, nullptr);
        }
        EXPECT_STREQ(CaptionText, c.caption);
        EXPECT_STREQ(InfoText, c.info);
    }
}

// Long strings are cut at their capacity and the walk goes on at the real
// terminator; the buffers are allocated to their exact sizes, so a byte too
// many is caught by AddressSanitizer.
TEST_F(StringsBlock, LongStringsAreCutAtCapacity) {
    // Capacities: folder 260, introduction 513, caption 64, information 511. The 300-byte folder
    // is cut to 260, and the walk resumes after its real terminator, so the caption still comes
    // out as "Cap".
    std::string block = std::string(300, 'F') + '\0' + '\0' + std::string(600, 'I') + '\0' +
                        "Cap" + '\0' + "Info" + '\0';
    prepare(block, SFX_CUSTOM_CAPTION);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(DestinationFolder), std::string(260, 'F'));
    ASSERT_NE(IntroText, nullptr);
    EXPECT_EQ(std::string(IntroText), std::string(513, 'I'));
    EXPECT_STREQ(CaptionText, "Cap");
    EXPECT_STREQ(InfoText, "Info");

    resetProcessState();
    block = "x"s + '\0' + '\0' + '\0' + std::string(100, 'C') + '\0' + std::string(700, 'N') + '\0';
    prepare(block, SFX_CUSTOM_CAPTION);
    ASSERT_EQ(read(), 0);
    EXPECT_STREQ(DestinationFolder, "x");
    EXPECT_EQ(IntroText, nullptr);
    EXPECT_EQ(std::string(CaptionText), std::string(64, 'C'));
    EXPECT_EQ(std::string(InfoText), std::string(511, 'N'));
}

TEST_F(StringsBlock, BlockOfExactly1256BytesIsRead) {
    std::string block = "a"s + '\0' + '\0' + '\0' + '\0';
    // 1256 bytes is the largest block allowed without the brand or licence bit; 1257 is refused in
    // DamageIsHeaderCorrupt.
    block += std::string(1256 - block.size() - 1, 'N') + '\0';
    ASSERT_EQ(block.size(), 1256u);
    prepare(block, 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(InfoText), std::string(511, 'N'));
}

TEST_F(StringsBlock, DamageIsHeaderCorrupt) {
    std::string good = "C:\\Out\0\0Hello\0Cap\0info\0"s;
    struct Case {
        const char* name;
        std::string block;
        uint32_t archiveOffset;       // 0: right after the block
        void (*damage)();
    } cases[] = {
        {"BlockOver1256Bytes", std::string(1257, 'x'), 0, nullptr},
        {"StringsAtArchiveOffset", good, prefix, nullptr},
        {"StringsAfterArchiveOffset", good, prefix - 1, nullptr},
        {"FileEndsInsideTheBlock", good, prefix + 600, nullptr},
        {"SeekFails", good, 0, [] { platformClose(ArchiveStream); ArchiveStream = NoFile; }},
        {"ReadFails", good, 0, [] { PosixFaults.failReadAt = 1; }},
        {"ReadOneByteShort", good, 0, [] { PosixFaults.shortReadAt = 1; PosixFaults.shortReadBy = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        prepare(c.block, SFX_CUSTOM_CAPTION, c.archiveOffset);
        if (c.damage)
            c.damage();
        EXPECT_EQ(read(), 2);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, HeaderCorrupt);
        // Before any block is read, boxes carry the default caption.
        EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
        EXPECT_EQ(Boxes[0].style, ErrorBox);
        // After a refusal, no partly read text remains.
        EXPECT_EQ(IntroText, nullptr);
        EXPECT_STREQ(InfoText, "");
    }
}

// The publisher's own brand: the title becomes every box's caption, and
// strings 6 and 7 are the texts of About and Help. Without the bit nothing
// past string 5 is read.
TEST_F(StringsBlock, OwnBrandTakesTheTitleAboutAndHelp) {
    // String 4, the title, becomes BoxCaption only with SFX_OWN_BRAND and only when it is not
    // empty. Strings 6 and 7 become AboutText and HelpText.
    const uint32_t Own = SFX_OWN_BRAND | SFX_CUSTOM_CAPTION;
    struct {
        const char* name;
        std::string block;
        uint32_t flags;
        const char* caption;    // of the boxes
        const char* about;
        const char* help;
    } cases[] = {
        {"Branded", "C:\\Out\0\0\0Widgetron Setup\0info\0About W\0Help W\0"s, Own,
         "Widgetron Setup", "About W", "Help W"},
        {"WithoutTheBit", "C:\\Out\0\0\0Widgetron Setup\0info\0About W\0Help W\0"s,
         SFX_CUSTOM_CAPTION, "Quobix Self-Extractor", "", ""},
        {"EmptyTitleKeepsTheCaption", "\0\0\0\0info\0A\0H\0"s, Own, "Quobix Self-Extractor", "A", "H"},
        {"EndsAfterAbout", "\0\0\0T\0info\0A"s, Own, "T", "A", ""},
        {"EndsAfterInfo", "\0\0\0T\0info\0"s, Own, "T", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        prepare(c.block, c.flags);
        ASSERT_EQ(read(), 0);
        EXPECT_STREQ(InfoText, "info");
        EXPECT_STREQ(BoxCaption, c.caption);
        EXPECT_STREQ(AboutText, c.about);
        EXPECT_STREQ(HelpText, c.help);
    }
}

// The two texts make a longer block possible; each is cut at its capacity.
TEST_F(StringsBlock, OwnBrandBlockHoldsTheLongerTexts) {
    const uint32_t Own = SFX_OWN_BRAND | SFX_CUSTOM_CAPTION;
    // With the bit, the block may reach BrandedBlockCapacity. Information (1100 bytes) and About
    // (600 bytes) are each cut to 511, and Help fills the rest and is cut to 1023.
    std::string five = "a"s + '\0' + '\0' + '\0' + "T" + '\0' + std::string(1100, 'N') + '\0';
    std::string block = five + std::string(600, 'A') + '\0';
    block += std::string(BrandedBlockCapacity - block.size() - 1, 'H') + '\0';
    ASSERT_EQ(block.size(), BrandedBlockCapacity);
    prepare(block, Own);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(InfoText), std::string(511, 'N'));
    EXPECT_EQ(std::string(AboutText), std::string(511, 'A'));
    EXPECT_EQ(std::string(HelpText), std::string(1023, 'H'));

    // One byte more, or the same block without the bit, is damage.
    for (uint32_t extra : {1u, 0u}) {
        SCOPED_TRACE(extra);
        resetProcessState();
        prepare(block + std::string(extra, 'x'), extra ? Own : SFX_CUSTOM_CAPTION);
        EXPECT_EQ(read(), 2);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{HeaderCorrupt});
        // A refused block leaves AboutText empty.
        EXPECT_STREQ(AboutText, "");
    }
}

// With SFX_LICENSE the licence follows the fifth string up to the archive,
// however long the block then is; it is read whole into a block of its own
// (allocated to its exact size, so AddressSanitizer sees a byte too many).
TEST_F(StringsBlock, LicenseFollowsTheFifthString) {
    const std::string five = "C:\\Out\0\0Hi\0Cap\0info\0"s;
    // A licence of exactly LicenseCapacity bytes is accepted; one byte more is refused in the next
    // test.
    const std::string longest(LicenseCapacity, 'L');
    // CR LF line ends and high bytes are kept byte for byte.
    for (const std::string& license : {"Terms\r\nCaf\xe9\r\n"s, longest}) {
        SCOPED_TRACE(license.size());
        resetProcessState();
        prepare(five + license + '\0', SFX_CUSTOM_CAPTION | SFX_LICENSE);
        ASSERT_EQ(read(), 0);
        EXPECT_STREQ(InfoText, "info");
        ASSERT_NE(LicenseText, nullptr);
        EXPECT_EQ(std::string(LicenseText), license);
    }
    // Without the bit, nothing after the fifth string is taken.
    resetProcessState();
    prepare(five + "Terms\0"s, SFX_CUSTOM_CAPTION);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(LicenseText, nullptr);
}

TEST_F(StringsBlock, MissingOrOverlongLicenseIsHeaderCorrupt) {
    const std::string five = "C:\\Out\0\0Hi\0Cap\0info\0"s;
    struct {
        const char* name;
        std::string block;
        uint32_t flags;
        void (*damage)();
    } cases[] = {
        {"NoLicenseAfterTheFifth", five, SFX_LICENSE, nullptr},
        {"OneByteOverCapacity", five + std::string(LicenseCapacity + 1, 'L') + '\0', SFX_LICENSE, nullptr},
        // The second read and the second allocation (after the intro's).
        {"ReadOfTheLicenseFails", five + "Terms\0"s, SFX_LICENSE, [] { PosixFaults.failReadAt = 2; }},
        {"NoMemoryForTheLicense", five + "Terms\0"s, SFX_LICENSE, [] { PosixFaults.failAllocAt = 2; }},
        // Without the bit a block over 1256 bytes stays refused.
        {"LongBlockWithoutTheBit", five + std::string(2000, 'L') + '\0', 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        prepare(c.block, c.flags);
        if (c.damage)
            c.damage();
        EXPECT_EQ(read(), 2);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{HeaderCorrupt});
    }
}

// ---- whole runs over finished files ----------------------------------------------------

class FinishedRun : public FinishedFiles {
protected:
    // The destination folder given to every file that make builds.
    std::string out = dir.at("out");
    // Numbers the patched copies, so each gets its own name; the first is patched1.exe.
    int copies = 0;

    // A finished file with the destination folder dir/out and the options.
    std::string make(std::vector<std::string> options, const std::string& name = "setup.exe") {
        options.insert(options.begin(), {"--folder", out});
        return makeFile(options, name);
    }
    // A copy of the file at path changed by patch.
    template <class Patch>
    std::string patched(const std::string& path, Patch patch) {
        Bytes bytes = readFile(path);
        patch(bytes);
        std::string copy = dir.at("patched" + std::to_string(++copies) + ".exe");
        writeFile(copy, bytes);
        return copy;
    }
    // A run counts as extracted only when both sample files are there.
    bool extracted() const { return isFile(out + "/" + SampleFiles[0]) && isFile(out + "/" + SampleFiles[1]); }
};

const char Info[] = "information line -win32";

TEST_F(FinishedRun, InfoAnywhereShowsStringFive) {
    std::string file = make({"--info", Info});
    // "-info" is found anywhere, even inside a quoted folder or a word such as "x-infoy", and it
    // wins over /AUTO. ConsoleRunResult -1 shows no run took place.
    const char* tails[] = {" -info", "-info", " /AUTO \"C:\\my-info folder\"", " /AUTO C:\\a-info",
                           " x-infoy", " -info /AUTO"};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        resetProcessState();
        runFinished(file, tail);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, Info);
        EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
        EXPECT_EQ(Boxes[0].style, unsigned(BoxOk));
        EXPECT_FALSE(Boxes[0].owned);
        EXPECT_EQ(ConsoleRunResult, -1);
        EXPECT_FALSE(extracted());
    }
}

// With the publisher's own brand every box is captioned with the title: the
// -info box, the overwrite question; a damaged file, before the title is
// read, has its own name as the caption and a text naming no product.
TEST_F(FinishedRun, OwnBrandBoxesNameNoProduct) {
    std::string file = make({"--own-brand", "--caption", "Widgetron Setup", "--info", Info});
    runFinished(file, " -info");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, "Widgetron Setup");

    resetProcessState();
    // This first run extracts the files. The next run finds them already there, and the two No
    // answers turn down both overwrites.
    ASSERT_EQ(runFinished(file, ""), 0);
    ASSERT_TRUE(extracted());
    resetProcessState();
    Answers = {AnswerNo, AnswerNo};
    runFinished(file, "");
    ASSERT_EQ(Boxes.size(), 3u);             // two questions and the report
    for (const Box& box : Boxes)
        EXPECT_EQ(box.caption, "Widgetron Setup") << box.text;
    EXPECT_NE(Boxes[0].text.find("already exists"), std::string::npos);

    PeImage image = readPe(readFile(file));
    ASSERT_TRUE(image.valid);
    // A bit changed in the code section is caught before the strings are read. The caption is then
    // the file's own name, and the text is HeaderCorrupt without its first seven characters.
    std::string damaged = patched(file, [&](Bytes& b) { b[image.section(".text")->rawOffset + 16] ^= 1; });
    resetProcessState();
    runFinished(damaged, "");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, std::string(HeaderCorrupt).substr(strlen("Quobix ")));
    EXPECT_EQ(Boxes[0].caption, "patched1.exe");
}

TEST_F(FinishedRun, InfoIsCaseSensitiveAndWhole) {
    std::string file = make({"--info", Info});
    // Only the exact lower-case word "-info" counts, so each of these tails runs a normal
    // extraction.
    for (const char* tail : {" -INFO", " -inf", " /info", " -Info"}) {
        SCOPED_TRACE(tail);
        resetProcessState();
        runFinished(file, tail);
        for (const Box& box : Boxes)
            EXPECT_NE(box.text, Info);
        EXPECT_EQ(ConsoleRunResult, 0);
    }
    EXPECT_TRUE(extracted());
}

// The integrity checks run first: a file that fails one never answers -info.
TEST_F(FinishedRun, InfoOnlyAfterTheIntegrityChecks) {
    std::string file = make({"--info", Info});
    // The record and the image are taken from the unchanged file; all patched copies are made
    // before the loop.
    SfxConfigRecord record = recordOf(readFile(file));
    PeImage image = readPe(readFile(file));
    ASSERT_TRUE(image.valid);
    const PeSection* text = image.section(".text");
    ASSERT_NE(text, nullptr);
    struct {
        const char* name;
        std::string file;
        const char* shown;
    } cases[] = {
        {"CodeByteChanged", patched(file, [&](Bytes& b) { b[text->rawOffset + 16] ^= 1; }), HeaderCorrupt},
        {"EndRecordSignatureChanged", patched(file, [&](Bytes& b) { b[record.endRecordOffset + 3] = 7; }), Damaged},
        {"ExpectedEntryPointChanged", patched(file, [&](Bytes& b) {
             SfxConfigRecord r = recordOf(b);
             r.expectedEntryPoint += 4;
             putRecord(b, r);
             refreshStubCrc(b);
         }), Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        runFinished(c.file, " -info");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.shown});
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes[0].style, ErrorBox);
        EXPECT_EQ(ConsoleRunResult, -1);
    }
}

TEST_F(FinishedRun, Win32sIsRefusedWithAPlainBox) {
    std::string file = make({"--info", Info});
    // This version is refused by platformSupported.
    PosixVersion = 0x80000A03;
    runFinished(file, "");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{NeedsWin32});
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
    EXPECT_EQ(Boxes[0].style, unsigned(BoxOk));
    EXPECT_FALSE(Boxes[0].owned);
    EXPECT_EQ(ConsoleRunResult, -1);
    EXPECT_FALSE(extracted());

    // -info comes before the platform test; the integrity checks before both.
    resetProcessState();
    PosixVersion = 0x80000A03;
    runFinished(file, " -info");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{Info});

    resetProcessState();
    PosixVersion = 0x80000A03;
    PeImage image = readPe(readFile(file));
    // A bit flipped in the first section's data makes the integrity check fail before the platform
    // test runs.
    runFinished(patched(file, [&](Bytes& b) { b[image.sections.at(0).rawOffset + 1] ^= 0x40; }), "");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{HeaderCorrupt});
}

TEST_F(FinishedRun, IncompleteFileStopsAfterInfoAndPlatform) {
    std::string incomplete = patched(make({"--info", Info}), [](Bytes& b) {
        SfxConfigRecord r = recordOf(b);
        // buildComplete is cleared and the stub checksum recomputed, so only the completeness
        // check fails. It comes after both -info and the platform test.
        r.buildComplete = 0;
        putRecord(b, r);
        refreshStubCrc(b);
    });
    runFinished(incomplete, "");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{Incomplete});
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, "Quobix Self-Extractor");
    EXPECT_EQ(Boxes[0].style, ErrorBox);
    EXPECT_EQ(ConsoleRunResult, -1);

    resetProcessState();
    runFinished(incomplete, " -info");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{Info});

    resetProcessState();
    PosixVersion = 0x80000A03;
    runFinished(incomplete, "");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{NeedsWin32});
}

TEST_F(FinishedRun, IntroductoryBox) {
    struct {
        const char* name;
        std::vector<std::string> options;
        int answer;
        const char* caption;
        unsigned style;
        bool goesOn;
    } cases[] = {
        {"OkOnly", {}, AnswerOk, "Quobix Self-Extractor", BoxOk | BoxTaskModal, true},
        {"YesNoYes", {"--intro-yesno"}, AnswerYes, "Quobix Self-Extractor", BoxYesNo | BoxTaskModal, true},
        {"YesNoNo", {"--intro-yesno"}, AnswerNo, "Quobix Self-Extractor", BoxYesNo | BoxTaskModal, false},
        {"OkCancelOk", {"--intro-okcancel"}, AnswerOk, "Quobix Self-Extractor", BoxOkCancel | BoxTaskModal, true},
        {"OkCancelCancel", {"--intro-okcancel"}, AnswerCancel, "Quobix Self-Extractor", BoxOkCancel | BoxTaskModal, false},
        {"CustomCaption", {"--caption", "Installer of Things"}, AnswerOk, "Installer of Things", BoxOk | BoxTaskModal, true},
        {"EmptyCustomCaption", {"--caption", ""}, AnswerOk, "Quobix Self-Extractor", BoxOk | BoxTaskModal, true},
        {"OkCancelFlagAloneIsOkOnly", {"--flags", "100000"}, AnswerOk, "Quobix Self-Extractor", BoxOk | BoxTaskModal, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        std::vector<std::string> options = c.options;
        // Every case has an introduction, so the first box is always the introduction.
        options.insert(options.end(), {"--intro", "Please read this first."});
        // Each case gets its own file name, since all files are made in the same folder.
        std::string file = make(options, std::string(c.name) + ".exe");
        Answers = {c.answer};
        runFinished(file, "");
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes[0].text, "Please read this first.");
        EXPECT_EQ(Boxes[0].caption, c.caption);
        EXPECT_EQ(Boxes[0].style, c.style);
        EXPECT_FALSE(Boxes[0].owned);
        if (c.goesOn) {
            EXPECT_EQ(ConsoleRunResult, 0);
            EXPECT_EQ(IntroText, nullptr);
            EXPECT_TRUE(extracted());
        } else {
            EXPECT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(ConsoleRunResult, -1);
            EXPECT_FALSE(extracted());
        }
        // The output folder is removed after each run that extracted, so the next case's
        // extracted() check sees only its own run.
        if (c.goesOn) {
            // The next case checks its own folder.
            std::string command = "rm -rf '" + out + "'";
            ASSERT_EQ(system(command.c_str()), 0);
        }
    }
}

TEST_F(FinishedRun, NoIntroductionWithoutStringThree) {
    runFinished(make({}), "");
    // Without an introduction, the only box is the completion report.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, "2 file(s) unzipped successfully");
    EXPECT_EQ(ConsoleRunResult, 0);
    EXPECT_TRUE(extracted());
}

// The licence page: after the introduction, before the run; only an
// explicit accept goes on. Unattended and silent runs never show it.
struct LicenseCall {
    std::string text;
    size_t boxesBefore;
};
std::vector<LicenseCall> LicenseCalls;
bool LicenseAnswer;
// Records the text and how many boxes came before it, so the test can tell the introduction was
// shown first.
bool answerLicense(const char* text) {
    LicenseCalls.push_back({text, Boxes.size()});
    return LicenseAnswer;
}

TEST_F(FinishedRun, LicensePage) {
    writeFile(dir.at("license.txt"), "First line\nCaf\xc3\xa9 \xc3\xbcnd more\n"s);
    // The licence file is UTF-8 with LF line ends; it is shown as code-page text with CR LF.
    const std::string shown = "First line\r\nCaf\xe9 \xfcnd more\r\n";
    std::vector<std::string> options = {"--intro", "Hello", "--license", dir.at("license.txt")};
    std::string plain = make(options, "plain.exe");
    options.push_back("--auto");
    std::string automatic = make(options, "auto.exe");
    options.back() = "--silent";
    // Erasing the first two options removes --intro and its text, leaving the licence and
    // --silent.
    options.erase(options.begin(), options.begin() + 2);     // --silent takes no --intro
    std::string silent = make(options, "silent.exe");
    struct {
        const char* name;
        std::string file;
        const char* tail;
        bool hooked;       // false: no one at the terminal
        bool answer;
        bool shown;
        int code;
    } cases[] = {
        {"Accepted", plain, "", true, true, true, 0},
        {"Declined", plain, "", true, false, true, 1},
        {"NobodyToAccept", plain, "", false, false, false, 1},
        {"AutoSwitch", plain, " /AUTO", true, false, false, 0},
        {"SilentSwitch", plain, " /SILENT", true, false, false, 0},
        {"AutoBuild", automatic, "", true, false, false, 0},
        {"AutoBuildNoAutoAccepted", automatic, " /NOAUTO", true, true, true, 0},
        {"AutoBuildNoAutoDeclined", automatic, " /NOAUTO", true, false, true, 1},
        {"SilentBuild", silent, "", true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        std::string command = "rm -rf '" + out + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        LicenseCalls.clear();
        LicenseAnswer = c.answer;
        // Without the hook there is no one to accept, and the run ends with 1.
        if (c.hooked)
            ConsoleLicenseHook = answerLicense;
        EXPECT_EQ(runFinished(c.file, c.tail), c.code);
        EXPECT_EQ(extracted(), c.code == 0);
        if (c.shown) {
            ASSERT_EQ(LicenseCalls.size(), 1u);
            EXPECT_EQ(LicenseCalls[0].text, shown);
            // The introduction came first.
            EXPECT_EQ(LicenseCalls[0].boxesBefore, 1u);
        } else {
            EXPECT_TRUE(LicenseCalls.empty());
        }
        if (c.code == 1) {
            // Declined: the introduction alone, and no run.
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"Hello"});
            EXPECT_EQ(ConsoleRunResult, -1);
        }
    }
}

// The switches are applied after the introductory box, over SFX_AUTO.
TEST_F(FinishedRun, AutoModeFromFlagAndSwitches) {
    std::string other = dir.at("other");
    std::string automatic = make({"--auto"}, "auto.exe");
    std::string interactive = make({}, "plain.exe");
    // The tail points into a string literal and is copied into a std::string.
    std::string quotedTail = cutCommandTail("\"C:\\Program Files\\setup.exe\" /auto");
    std::string otherTail = " /AUTO \"" + other + "\" -x";
    struct {
        const char* name;
        std::string file;
        std::string tail;
        bool autoMode;
        std::string folder;
    } cases[] = {
        {"FlagAlone", automatic, "", true, out},
        {"FlagAndNoAuto", automatic, " /NOAUTO", false, out},
        {"FlagAndNoAutoAfterHyphen", automatic, " x-y /NOAUTO", true, out},
        {"SwitchAlone", interactive, " /AUTO", true, out},
        {"QuotedProgramNameThenAuto", interactive, quotedTail, true, out},
        {"SwitchWithFolder", interactive, otherTail, true, other},
        {"Neither", interactive, "", false, out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProcessState();
        // Both folders are removed, so each case's extraction is its own.
        std::string command = "rm -rf '" + out + "' '" + other + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        runFinished(c.file, c.tail.c_str());
        EXPECT_EQ(AutoMode, c.autoMode);
        EXPECT_EQ(std::string(DestinationFolder), c.folder);
        EXPECT_EQ(ConsoleRunResult, 0);
        EXPECT_TRUE(isFile(c.folder + "/" + SampleFiles[0]));
    }
}

// The reads of start-up in their order: the stub prefix, the strings block,
// the table of archive checksums, the end record, then the entry-point
// test's two. Each one failing ends start-up with the report of the step
// that made it.
TEST_F(FinishedRun, EveryFailedReadIsReported) {
    std::string file = make({"--info", Info});
    runFinished(file, " -info");
    ASSERT_EQ(boxTexts(), std::vector<std::string>{Info});
    // A clean -info run makes exactly six reads.
    ASSERT_EQ(PosixCalls.reads, 6u);
    // The stub prefix, the strings block and the checksum table give HeaderCorrupt; the end record
    // and the entry-point test's two reads give Damaged.
    const char* expected[] = {HeaderCorrupt, HeaderCorrupt, HeaderCorrupt, Damaged, Damaged, Damaged};
    for (unsigned read = 1; read <= 6; read++) {
        for (bool shortRead : {false, true}) {
            SCOPED_TRACE(testing::Message() << "read " << read << (shortRead ? " short" : " failed"));
            resetProcessState();
            // A read one byte short and a read that fails outright must give the same report.
            if (shortRead) {
                PosixFaults.shortReadAt = read;
                PosixFaults.shortReadBy = 1;
            } else {
                PosixFaults.failReadAt = read;
            }
            runFinished(file, " -info");
            EXPECT_EQ(boxTexts(), std::vector<std::string>{expected[read - 1]});
        }
    }
}

// Every allocation of start-up failing in turn, in their order: CaptionText,
// InfoText and MessageBuffer before the abort point end the process without
// a word; then the stub prefix, SlideWindow, the two stream buffers and the
// unpacking buffer (header corrupt), the decoder's tables ("not enough
// memory"), the catalogue block and IntroText (header corrupt again).
TEST_F(FinishedRun, EveryFailedAllocationEndsQuietlyOrWithAnErrorBox) {
    std::string file = make({"--info", Info, "--intro", "Hello"});
    runFinished(file, " -info");
    ASSERT_EQ(boxTexts(), std::vector<std::string>{Info});
    const unsigned allocations = PosixCalls.allocs;
    ASSERT_GE(allocations, 11u);
    // Allocations 1 to 3 are CaptionText, InfoText and MessageBuffer, and 4 to 8 are the stub
    // prefix, SlideWindow, the stream buffers and the unpacking buffer. The decoder's tables run
    // from 9 to the third-to-last, and the last two are the catalogue block and IntroText.
    const unsigned firstTable = 9, lastTable = allocations - 2;
    for (unsigned failing = 1; failing <= allocations; failing++) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " of " << allocations);
        resetProcessState();
        PosixFaults.failAllocAt = failing;
        // LeakSanitizer is paused around the decoder's failures, so the buffers they leave until
        // the process ends are not reported as leaks.
        bool inDecoder = failing >= firstTable && failing <= lastTable;
        // The decoder's fatal error leaves the unpacking buffer to the end of
        // the process, as every start-up error leaves what it holds.
        if (inDecoder)
            __lsan_disable();
        runFinished(file, " -info");
        if (inDecoder)
            __lsan_enable();
        // The first three failures end the run before any box can be shown.
        if (failing <= 3) {
            EXPECT_TRUE(Boxes.empty());
            continue;
        }
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].style, ErrorBox);
        EXPECT_EQ(Boxes[0].text, inDecoder ? "not enough memory" : HeaderCorrupt);
    }
}

}  // namespace
