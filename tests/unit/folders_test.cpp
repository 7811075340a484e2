// The proposed destination folder and the folder-name test for double-byte
// code pages: TMP, TEMP and the Windows folder's TEMP in turn, each refused
// when unset, empty, overlong or split by a double-byte character.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/sfx_fixture.h"
#include "ui/folders.h"

namespace {

// Code page 932: 0x95 0x5C is one character whose trail byte is a
// backslash, 0x82 0xA0 one whose bytes are both harmless.
struct CharCase {
    const char* path;
    unsigned codePage;
    bool unsupported;
};

class UnsupportedChars : public ::testing::TestWithParam<CharCase> {
protected:
    void TearDown() override { PosixCodePage = 1252; }
};

TEST_P(UnsupportedChars, DependsOnTheCodePage) {
    const CharCase& c = GetParam();
    PosixCodePage = c.codePage;
    EXPECT_EQ(HasUnsupportedChars(c.path), c.unsupported) << (c.path ? c.path : "(null)");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnsupportedChars,
    ::testing::Values(CharCase{nullptr, 932, false}, CharCase{"", 932, false},
                      CharCase{"C:\\plain\\folder/x", 932, false},
                      CharCase{"C:\\a\x95\x5C" "b", 932, true},
                      CharCase{"C:\\a\x95\x5C" "b", 1252, false},
                      CharCase{"C:\\a\x95\x2F" "b", 932, true},
                      CharCase{"C:\\\x82\xA0\\x", 932, false},
                      // a lead byte at the very end has no trail to test
                      CharCase{"C:\\a\x95", 932, false},
                      // the lead byte range differs between the code pages
                      CharCase{"C:\\\xE0\x5C", 932, true},
                      CharCase{"C:\\\xA0\x5C", 932, false},
                      CharCase{"C:\\\xA0\x5C", 936, true},
                      CharCase{"C:\\\x81\x5C", 949, true},
                      CharCase{"C:\\\x81\x5C", 950, true}));

class DefaultTempFolderTest : public SfxFixture {
protected:
    void SetUp() override {
        SfxFixture::SetUp();
        unsetenv("TMP");
        unsetenv("TEMP");
        std::filesystem::create_directories(native("C:\\windows"));
        snprintf(PosixWindowsFolder, sizeof PosixWindowsFolder, "%s", "C:\\windows");
    }
    void TearDown() override {
        unsetenv("TMP");
        unsetenv("TEMP");
        SfxFixture::TearDown();
    }
    // The proposal, or "(none)" when DefaultTempFolder declined, in which
    // case the buffer must be untouched.
    std::string proposal() {
        char output[PathCapacity];
        memset(output, '#', sizeof output);
        output[PathCapacity - 1] = '\0';
        std::string before = output;
        if (DefaultTempFolder(output))
            return output;
        EXPECT_EQ(std::string(output), before) << "the buffer was written";
        return "(none)";
    }
};

struct EnvCase {
    const char* tmp;     // null: unset
    const char* temp;
    unsigned codePage;
    std::string expected;
};

class DefaultTempFolderCases : public DefaultTempFolderTest,
                               public ::testing::WithParamInterface<EnvCase> {};

TEST_P(DefaultTempFolderCases, TakesTheFirstCandidateThatPasses) {
    const EnvCase& c = GetParam();
    if (c.tmp)
        setenv("TMP", c.tmp, 1);
    if (c.temp)
        setenv("TEMP", c.temp, 1);
    PosixCodePage = c.codePage;
    EXPECT_EQ(proposal(), c.expected);
}

const std::string Long260 = "C:\\" + std::string(257, 'x');
const std::string Long261 = "C:\\" + std::string(258, 'x');

INSTANTIATE_TEST_SUITE_P(
    Environment, DefaultTempFolderCases,
    ::testing::Values(
        EnvCase{"C:\\tmpa", "C:\\tempb", 1252, "C:\\tmpa"},
        // one trailing backslash goes, unless it follows a colon or another one
        EnvCase{"C:\\tmpa\\", nullptr, 1252, "C:\\tmpa"},
        EnvCase{"C:\\", nullptr, 1252, "C:\\"},
        EnvCase{"C:\\tmpa\\\\", nullptr, 1252, "C:\\tmpa\\\\"},
        EnvCase{"\\\\", nullptr, 1252, "\\\\"},
        // TMP and TEMP are taken as they are, existing or not
        EnvCase{"relative", nullptr, 1252, "relative"},
        EnvCase{"", "C:\\tempb\\", 1252, "C:\\tempb"},
        EnvCase{nullptr, "C:\\tempb", 1252, "C:\\tempb"},
        // a value that fills the buffer is taken; one more character and it
        // is refused rather than cut
        EnvCase{Long260.c_str(), "C:\\tempb", 1252, Long260},
        EnvCase{Long261.c_str(), "C:\\tempb", 1252, "C:\\tempb"},
        EnvCase{"C:\\a\x95\x5C" "b", "C:\\tempb", 932, "C:\\tempb"},
        EnvCase{"C:\\a\x95\x5C" "b", "C:\\tempb", 1252, "C:\\a\x95\x5C" "b"},
        EnvCase{"C:\\a\x95\x5C" "b", "C:\\b\x95\x2F", 932, "C:\\windows\\TEMP"},
        EnvCase{"C:\\\x82\xA0", "C:\\tempb", 932, "C:\\\x82\xA0"}));

TEST_F(DefaultTempFolderTest, CreatesTheWindowsTempFolderWhenMissing) {
    ASSERT_FALSE(exists(native("C:\\windows\\TEMP")));
    EXPECT_EQ(proposal(), "C:\\windows\\TEMP");
    EXPECT_TRUE(std::filesystem::is_directory(native("C:\\windows\\TEMP")));
    // and takes it as it is the next time
    EXPECT_EQ(proposal(), "C:\\windows\\TEMP");
}

TEST_F(DefaultTempFolderTest, WindowsFolderWithItsOwnBackslash) {
    snprintf(PosixWindowsFolder, sizeof PosixWindowsFolder, "%s", "C:\\windows\\");
    EXPECT_EQ(proposal(), "C:\\windows\\TEMP");
}

TEST_F(DefaultTempFolderTest, AFileNamedTempIsNoFolder) {
    writeFile(native("C:\\windows\\TEMP"), "not a folder");
    EXPECT_EQ(proposal(), "(none)");
}

TEST_F(DefaultTempFolderTest, TempThatCannotBeCreated) {
    PosixFaults.failCreateFolderAt = 1;
    EXPECT_EQ(proposal(), "(none)");
}

TEST_F(DefaultTempFolderTest, NoWindowsFolder) {
    PosixWindowsFolder[0] = '\0';
    EXPECT_EQ(proposal(), "(none)");
    // Nor is a Windows folder longer than the 250 bytes asked for, also
    // when an earlier candidate failed on its characters.
    snprintf(PosixWindowsFolder, sizeof PosixWindowsFolder, "C:\\%s", std::string(300, 'w').c_str());
    setenv("TMP", "C:\\a\x95\x5C" "b", 1);
    PosixCodePage = 932;
    EXPECT_EQ(proposal(), "(none)");
}

TEST_F(DefaultTempFolderTest, WindowsTempUnderADoubleByteFolderName) {
    snprintf(PosixWindowsFolder, sizeof PosixWindowsFolder, "%s", "C:\\w\x95\x5C");
    std::filesystem::create_directories(native("C:\\w\x95\\"));
    PosixCodePage = 932;
    EXPECT_EQ(proposal(), "(none)");
}

}  // namespace
