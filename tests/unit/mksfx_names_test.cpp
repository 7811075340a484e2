// The rules for entry names that mksfx and the stub share (extract/names.h),
// as one table: each name, read as UTF-8 or as ANSI bytes, with its fault
// and the part at fault. The names the stub accepted before these rules
// (one leading slash, dots inside names, empty parts, COM0, names near a
// device's) must stay safe.
#include <gtest/gtest.h>

#include <string>

#include "extract/names.h"

namespace {

struct NameCase {
    const char* name;
    bool utf8;
    NameFault fault;
    const char* part;   // the part at fault; for whole-name faults the name
};

const NameCase nameCases[] = {
    {"a.txt", false, NameSafe, ""},
    {"/etc/fine.txt", false, NameSafe, ""},
    {"\\fine.txt", false, NameSafe, ""},
    {"dir/", false, NameSafe, ""},
    {"a//b.txt", false, NameSafe, ""},
    {"a..b/..c/d../...txt", false, NameSafe, ""},
    {".hidden/x", false, NameSafe, ""},
    {" lead/trail .txt", false, NameSafe, ""},
    {"com0/lpt0.txt", false, NameSafe, ""},
    {"console/nul2/lpt10/COMx", false, NameSafe, ""},
    {"CONIN/conout$x.txt", false, NameSafe, ""},
    {"COM\xC2\xB4", true, NameSafe, ""},                 // superscript four
    {"LPT\xC2\xB9\xC2\xB9", true, NameSafe, ""},
    {"\x81\x7C.txt", false, NameSafe, ""},               // a double-byte character
    {"Gr\xC3\xB6\xC3\x9F" "e.txt", true, NameSafe, ""},

    {"", false, NameEmpty, ""},
    {"C:\\x.txt", false, NameColon, "C:\\x.txt"},
    {"a.txt:stream", true, NameColon, "a.txt:stream"},
    {"//server/share", false, NameRooted, "//server/share"},
    {"/\\x", false, NameRooted, "/\\x"},

    {"a<b", false, NameForbiddenCharacter, "a<b"},
    {"d>/x", false, NameForbiddenCharacter, "d>"},
    {"say \"hi\"", false, NameForbiddenCharacter, "say \"hi\""},
    {"x/a|b", true, NameForbiddenCharacter, "a|b"},
    {"what?", false, NameForbiddenCharacter, "what?"},
    {"*.txt", false, NameForbiddenCharacter, "*.txt"},
    {"a\x01" "b", false, NameForbiddenCharacter, "a\x01" "b"},
    {"d\x1F/x", true, NameForbiddenCharacter, "d\x1F"},
    {"\xE2\x80\x94|", true, NameForbiddenCharacter, "\xE2\x80\x94|"},   // UTF-8 is read byte by byte
    {"\xC3|.txt", false, NameSafe, ""},                                  // an ANSI byte pair

    {"..", false, NameDotsAndBlanks, ".."},
    {"../evil", false, NameDotsAndBlanks, ".."},
    {"a/../../evil", false, NameDotsAndBlanks, ".."},
    {".../x", false, NameDotsAndBlanks, "..."},
    {".. /x", false, NameDotsAndBlanks, ".. "},
    {". ./x.txt", false, NameDotsAndBlanks, ". ."},
    {"./x.txt", false, NameDotsAndBlanks, "."},
    {"a/./b", false, NameDotsAndBlanks, "."},
    {"a/  /b", false, NameDotsAndBlanks, "  "},
    {"a/.", false, NameDotsAndBlanks, "."},

    {"NUL", false, NameDevice, "NUL"},
    {"sub/nul.txt", false, NameDevice, "nul.txt"},
    {"con .txt", false, NameDevice, "con .txt"},
    {"aux.", false, NameDevice, "aux."},
    {"a/PRN/b", false, NameDevice, "PRN"},
    {"COM1.log", false, NameDevice, "COM1.log"},
    {"lpt9", false, NameDevice, "lpt9"},
    {"COM\xC2\xB9", true, NameDevice, "COM\xC2\xB9"},
    {"x/lpt\xC2\xB2.txt", true, NameDevice, "lpt\xC2\xB2.txt"},
    {"Com\xC2\xB3 .a.b", true, NameDevice, "Com\xC2\xB3 .a.b"},
    {"com\xB2", false, NameDevice, "com\xB2"},
    {"LPT\xB9.txt", false, NameDevice, "LPT\xB9.txt"},
    {"CONIN$", false, NameDevice, "CONIN$"},
    {"conout$.log", true, NameDevice, "conout$.log"},
    {"x/Conin$ .txt/y", false, NameDevice, "Conin$ .txt"},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"' << (c.utf8 ? " (UTF-8)" : ""); }

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, FaultAndPart) {
    const NameCase& c = GetParam();
    const char *start = nullptr, *end = nullptr;
    EXPECT_EQ(entryNameFault(c.name, c.utf8, &start, &end), c.fault);
    if (c.fault != NameSafe && c.fault != NameEmpty) {
        EXPECT_EQ(std::string(start, end), c.part);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, Names, ::testing::ValuesIn(nameCases));

// The superscript digits are read as the text is written: the UTF-8 bytes
// in an ANSI name are two other characters, the lone byte in a UTF-8 name is
// no character at all.
TEST(NameRules, SuperscriptsFollowTheCoding) {
    const char utf8Form[] = "COM\xC2\xB9";
    const char ansiForm[] = "COM\xB9";
    EXPECT_TRUE(isReservedDeviceName(utf8Form, utf8Form + 5, true));
    EXPECT_FALSE(isReservedDeviceName(utf8Form, utf8Form + 5, false));
    EXPECT_TRUE(isReservedDeviceName(ansiForm, ansiForm + 4, false));
    EXPECT_FALSE(isReservedDeviceName(ansiForm, ansiForm + 4, true));
}

}  // namespace
