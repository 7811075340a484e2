// Texts the dialog composes: the current file's line fitted to the width of
// the status line or the meter, and the archiver's command line.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/posix_platform.h"
#include "support/startup_fixture.h"
#include "ui/shown_text.h"

using namespace startupfx;

namespace {

// Every byte 6 pixels wide; counts the measurements.
int measureFixed(const char*, int length, void* calls) {
    // calls points at the fixture's counter, passed through the opaque argument.
    ++*static_cast<int*>(calls);
    return length * 6;
}

class ShownText : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessState();
        // The fitted line starts with a catalogue message, so the catalogue must be prepared.
        ASSERT_TRUE(prepareCatalog());
    }
    void TearDown() override {
        // NeverSplitsADoubleByteCharacter switches to code page 932, so 1252 is restored here.
        PosixCodePage = 1252;
        resetProcessState();
    }
    std::string fit(const std::string& name, int width) {
        char text[292];
        // The buffer's size is passed along, so fitFileText knows how far it may write.
        fitFileText(name.c_str(), width, measureFixed, &calls, text, sizeof text);
        return text;
    }
    int calls = 0;
};

TEST_F(ShownText, LongNamesKeepTheirEnd) {
    std::string longName = std::string(150, 'a') + "-final-report.txt";
    // At 6 pixels a byte, "Unzipping short.txt" is 19 bytes, or 114 pixels. At 113 pixels the line
    // becomes "Unzipping ..." (13 bytes) plus the name's last 5 bytes, 108 pixels. At 300 pixels,
    // 50 bytes fit, leaving 37 for the tail. At 83 pixels only the 13-byte prefix fits.
    struct Case {
        const char* name;
        std::string file;
        int width;
        std::string shown;
    } cases[] = {
        {"Fits", "short.txt", 600, "Unzipping short.txt"},
        {"FitsExactly", "short.txt", 19 * 6, "Unzipping short.txt"},
        {"OneTooMany", "short.txt", 19 * 6 - 1, "Unzipping ...t.txt"},
        {"Long", longName, 300, "Unzipping ..." + longName.substr(longName.size() - 37)},
        {"NothingOfTheNameFits", longName, 13 * 6 + 5, "Unzipping ..."},
        {"NarrowerThanTheWord", longName, 10, "Unzipping ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit(c.file, c.width), c.shown);
    }
    // Halving, not a measurement per character.
    calls = 0;
    fit(std::string(250, 'b'), 300);
    // A 250-byte name takes about eight measurements when halving (log2 of 250), well under 12,
    // while one measurement per byte would take hundreds.
    EXPECT_LE(calls, 12);
}

TEST_F(ShownText, NeverSplitsADoubleByteCharacter) {
    // Code page 932 is a double-byte code page. There, a backslash can be the second byte of a
    // character, so the tail must not start on it.
    PosixCodePage = 932;
    // Ten two-byte characters, the second byte of each a backslash, then ".txt".
    std::string name;
    for (int i = 0; i < 10; i++)
        name += "\x95\x5C";
    name += ".txt";
    // Widths run from the prefix alone, 78 pixels, up to one byte short of the whole line.
    for (int width = 13 * 6; width < 34 * 6; width += 6) {  // the whole line is 34 bytes
        SCOPED_TRACE(width);
        std::string shown = fit(name, width);
        ASSERT_EQ(shown.compare(0, 13, "Unzipping ..."), 0) << shown;
        std::string tail = shown.substr(13);
        // The shown line never exceeds the width.
        ASSERT_LE(static_cast<int>(shown.size()) * 6, width);
        // The tail is the name's own end, byte for byte.
        EXPECT_EQ(name.compare(name.size() - tail.size(), std::string::npos, tail), 0);
        // The tail starts on a character: an even number of bytes before ".txt".
        if (tail.size() > 4) {
            EXPECT_EQ((tail.size() - 4) % 2, 0u) << shown;
        }
    }
}

TEST_F(ShownText, ArchiverCommandLine) {
    const char* path = "D:\\my files\\setup.exe";
    struct Case {
        const char* registered;
        size_t capacity;
        const char* command;   // null: refused
    } cases[] = {
        {"\"C:\\Program Files\\Quobix\\quobix.exe\" \"%1\"", 600,
         "\"C:\\Program Files\\Quobix\\quobix.exe\" \"D:\\my files\\setup.exe\""},
        {"\"C:\\Program Files\\Quobix\\quobix.exe\"", 600,
         "\"C:\\Program Files\\Quobix\\quobix.exe\" \"D:\\my files\\setup.exe\""},
        {"C:\\Quobix\\quobix.exe \"%1\" /open", 600, "C:\\Quobix\\quobix.exe \"D:\\my files\\setup.exe\""},
        {"C:\\Quobix\\quobix.exe", 600, "C:\\Quobix\\quobix.exe \"D:\\my files\\setup.exe\""},
        {"  C:\\q.exe %1", 600, "C:\\q.exe \"D:\\my files\\setup.exe\""},
        {"C:\\q.exe", 8 + 4 + 21, "C:\\q.exe \"D:\\my files\\setup.exe\""},
        {"C:\\q.exe", 8 + 4 + 20, nullptr},
        {"\"C:\\Program Files\\Quobix\\quobix.exe %1", 600, nullptr},
        {"\"\" \"%1\"", 600, nullptr},
        {"", 600, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        char command[600];
        // The capacity is given apart from the array size, so the limit can be tested. "C:\q.exe",
        // a blank, two quotes, the 21-byte path and the terminator make 8 + 4 + 21 = 33 bytes: 33
        // is accepted and 32 refused. A registered "%1" is replaced by the quoted path and
        // anything after it is dropped. Leading blanks are skipped, and an unclosed quote or an
        // empty name is refused.
        bool made = composeArchiverCommand(c.registered, path, command, c.capacity);
        EXPECT_EQ(made, c.command != nullptr);
        // The text is compared only when both the call and the case say the command was made.
        if (made && c.command) {
            EXPECT_STREQ(command, c.command);
        }
    }
}

}  // namespace
