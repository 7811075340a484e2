// mksfx and the texts it writes for the stub: UTF-8 options converted to the
// code page of --codepage, text that code page cannot hold refused, and
// entry names that name devices refused at build time.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/mini_pe.h"
#include "fixtures/zip_builder.h"
#include "extract/config.h"

namespace fs = std::filesystem;
using minipe::Bytes;

namespace {

// Exit status of one mksfx run (-1 when the process did not exit normally, so such a run never
// matches the 0 or 1 the tests expect) and the whole of what it wrote to stderr.
struct Outcome {
    int status;
    std::string err;
};

// Each test gets a fresh temporary folder holding stub.exe, built by minipe from default options,
// and in.zip with one entry; a test may replace in.zip through zip() before calling mksfx(), and
// then reads out.exe back with record() and strings().
class MksfxText : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mksfx_text.XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is handed over
        // writable; a null result means no folder was made, and the test stops before anything is
        // written.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
        // Every mksfx() call names stub.exe and in.zip, so both must exist before any test body
        // runs.
        write(at("stub.exe"), minipe::makeImage(minipe::Options()));
        zip({zipbuild::Entry("a.txt", "a")});
    }
    // remove_all also takes err.txt, license.txt and any out.exe left by the test.
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Binary mode, so the bytes land exactly as given.
    static void write(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
    }
    // Each call overwrites in.zip, so only the last archive built is the one mksfx reads.
    void zip(const std::vector<zipbuild::Entry>& entries) {
        zipbuild::Archive a;
        a.entries = entries;
        write(at("in.zip"), zipbuild::build(a));
    }

    // mksfx with these options, the stub and the archive; stderr kept.
    Outcome mksfx(std::vector<std::string> options) {
        // The fixed arguments follow the test's own, so the command line is: options, --stub, the
        // archive, the output.
        options.insert(options.end(), {"--stub", at("stub.exe"), at("in.zip"), at("out.exe")});
        // MKSFX_PATH is a string literal joined to the quotes at compile time; each argument is
        // single-quoted for the shell, which holds because none of the texts used here contains a
        // quote.
        std::string command = "'" MKSFX_PATH "'";
        for (const std::string& o : options)
            command += " '" + o + "'";
        // Only stderr is redirected, into err.txt, which is read back once system() has returned.
        command += " 2>'" + at("err.txt") + "'";
        int status = system(command.c_str());
        std::ifstream err(at("err.txt"));
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string(std::istreambuf_iterator<char>(err), {})};
    }

    // The configuration record of the finished file.
    SfxConfigRecord record() {
        // Looks for the record's 8-byte marker in out.exe and copies the record from there; the
        // offsets that strings() reads are measured from the same spot, so the record starts with
        // the marker.
        std::ifstream in(at("out.exe"), std::ios::binary);
        std::string f((std::istreambuf_iterator<char>(in)), {});
        size_t at = f.find(std::string("VRQ\1sfx\2", 8));
        SfxConfigRecord r = {};
        // With no marker, or a record cut short by the end of the file, r stays zeroed, so every
        // flag reads as clear.
        if (at != std::string::npos && at + sizeof r <= f.size())
            memcpy(&r, f.data() + at, sizeof r);
        return r;
    }

    // The strings of the finished file (five, and the licence).
    std::vector<std::string> strings() {
        std::ifstream in(at("out.exe"), std::ios::binary);
        std::string f((std::istreambuf_iterator<char>(in)), {});
        size_t record = f.find(std::string("VRQ\1sfx\2", 8));
        EXPECT_NE(record, std::string::npos);
        // Reads a 32-bit field at the given offset inside the record through minipe::get32.
        auto field = [&](size_t offset) {
            Bytes b(f.begin() + record + offset, f.begin() + record + offset + 4);
            return minipe::get32(b, 0);
        };
        // stringsOffset and archiveOffset are file offsets, and the strings block runs from the
        // first up to the start of the archive; for example 0x400 and 0x480 give a block of 128
        // bytes.
        uint32_t from = field(offsetof(SfxConfigRecord, stringsOffset));
        uint32_t to = field(offsetof(SfxConfigRecord, archiveOffset));
        std::vector<std::string> out;
        std::string block = f.substr(from, to - from);
        // Each string ends in a NUL and p jumps to the byte after the next one, so two NULs in a
        // row give an empty string, like the empty second string the tests expect.
        for (size_t p = 0; p < block.size(); p = block.find('\0', p) + 1)
            out.push_back(block.c_str() + p);
        return out;
    }

    // Absolute path of the folder made by SetUp.
    std::string dir;
};

// One conversion: the code page given (or the default), the option text in UTF-8 and the bytes
// expected in out.exe.
struct Conversion {
    const char* codePage;   // null: the default
    const char* text;       // UTF-8
    const char* written;    // in the code page
};

TEST_F(MksfxText, OptionsAreWrittenInTheCodePage) {
    // The literals are split where a hex escape would otherwise swallow the next letter (as in
    // "\x9f" "e"). The four text options all get the same text, and the block must hold five
    // strings: that text in four of them and an empty second one.
    const Conversion cases[] = {
        {nullptr, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "Gr\xfc\xdf" "e \x80"},   // Grüße €
        {"1252", "C:\\Programme\\\xc3\x9c" "bersicht", "C:\\Programme\\\xdc" "bersicht"},
        {"1250", "\xc5\x81\xc3\xb3" "d\xc5\xba", "\xa3\xf3" "d\x9f"},                // Łódź
        {"1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {"932", "C:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "C:\\\x93\xfa\x96\x7b\x8c\xea"},   // 日本語
        {"936", "\xe4\xb8\xad\xe6\x96\x87", "\xd6\xd0\xce\xc4"},                     // 中文
        {"949", "\xed\x95\x9c\xea\xb5\xad", "\xc7\xd1\xb1\xb9"},                     // 한국
        {"950", "\xe4\xb8\xad\xe6\x96\x87", "\xa4\xa4\xa4\xe5"},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.codePage ? c.codePage : "default");
        std::vector<std::string> options = {"--folder", c.text, "--intro", c.text,
                                            "--caption", c.text, "--info", c.text};
        // --codepage goes first. The null case runs with mksfx's default, which the refusal
        // messages below show to be 1252.
        if (c.codePage)
            options.insert(options.begin(), {"--codepage", c.codePage});
        Outcome r = mksfx(options);
        // A failed run leaves the previous case's out.exe in place, so the test stops here rather
        // than let strings() read that stale file.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(strings(), (std::vector<std::string>{c.written, "", c.written, c.written, c.written}));
    }
}

// A refused run: its options and the exact text expected on stderr.
struct Refusal {
    std::vector<std::string> options;
    const char* error;   // the whole of stderr
};

TEST_F(MksfxText, TextTheCodePageCannotHoldIsRefused) {
    // Each message names the option and the first character the code page lacks, in its UTF-8
    // bytes. A byte that is not UTF-8 is reported by position counted from 1: "C:\" fills bytes 1
    // to 3, so the stray byte is byte 4. Code page 65001 and a non-number are both refused with
    // the list of supported pages.
    const Refusal cases[] = {
        {{"--intro", "\xe6\x97\xa5\xe6\x9c\xac"},
         "mksfx: --intro: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {{"--codepage", "932", "--caption", "Gr\xc3\xbc\xc3\x9f" "e"},
         "mksfx: --caption: code page 932 has no character for \"\xc3\xbc\"\n"},
        {{"--codepage", "1251", "--folder", "C:\\\xc3\x9c"},
         "mksfx: --folder: code page 1251 has no character for \"\xc3\x9c\"\n"},
        {{"--info", "smile \xf0\x9f\x98\x80"},
         "mksfx: --info: code page 1252 has no character for \"\xf0\x9f\x98\x80\"\n"},
        {{"--folder", "C:\\\xdc" "bersicht"}, "mksfx: --folder: the text is not UTF-8 (byte 4)\n"},
        // The own brand's texts, given or composed from the version options.
        {{"--own-brand", "--caption", "T", "--about-text", "\xe6\x97\xa5"},
         "mksfx: --about-text: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {{"--own-brand", "--caption", "T", "--help-text", "\xe6\x97\xa5"},
         "mksfx: --help-text: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {{"--own-brand", "--product-name", "\xe6\x97\xa5"},
         "mksfx: --product-name: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {{"--own-brand", "--caption", "T", "--company", "\xe6\x97\xa5"},
         "mksfx: --company: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {{"--codepage", "65001"},
         "mksfx: --codepage: \"65001\" is not a supported code page (1250-1258, 874, 932, 936, "
         "949, 950)\n"},
        {{"--codepage", "12x"},
         "mksfx: --codepage: \"12x\" is not a supported code page (1250-1258, 874, 932, 936, "
         "949, 950)\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.error);
        Outcome r = mksfx(c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        // No case in this test succeeds and SetUp writes no out.exe, so any out.exe here must come
        // from the refused run itself.
        EXPECT_FALSE(fs::exists(at("out.exe")));
    }
}

// --license: the file's UTF-8 text in the code page, line ends made CRLF
// (the edit control shows nothing else as a line break), a byte-order mark
// dropped; string 6, with the licence bit.
TEST_F(MksfxText, LicenseIsWrittenInTheCodePageWithCrlf) {
    // LicenseCapacity - 2 letters and an LF; once the LF becomes CRLF the text fills exactly
    // LicenseCapacity bytes.
    const std::string longest = std::string(LicenseCapacity - 2, 'x') + "\n";
    // LF, CRLF and a lone CR all come out as CRLF, and a leading byte-order mark is dropped.
    const Conversion cases[] = {
        {nullptr, "Terms\nCaf\xc3\xa9 \xe2\x82\xac\r\nold Mac\rlast", "Terms\r\nCaf\xe9 \x80\r\nold Mac\r\nlast"},
        {nullptr, "\xef\xbb\xbfWith a mark\n\n", "With a mark\r\n\r\n"},
        {"932", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n", "\x93\xfa\x96\x7b\x8c\xea\r\n"},
        // Exactly the capacity once the line end is CRLF.
        {nullptr, longest.c_str(), nullptr},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(std::string(c.text).substr(0, 40));
        // Written in binary mode, so mksfx reads exactly the bytes of c.text.
        std::ofstream(at("license.txt"), std::ios::binary) << c.text;
        std::vector<std::string> options = {"--license", at("license.txt")};
        if (c.codePage)
            options.insert(options.begin(), {"--codepage", c.codePage});
        Outcome r = mksfx(options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> s = strings();
        // A licence adds a sixth string after the usual five.
        ASSERT_EQ(s.size(), 6u);
        // The capacity case has no written text, so its expected bytes are built here: the same
        // letters, ending in CRLF.
        std::string expected = c.written ? c.written : std::string(LicenseCapacity - 2, 'x') + "\r\n";
        EXPECT_EQ(s[5], expected);
        EXPECT_TRUE(record().configFlags & SFX_LICENSE);
        // Removed so that each later run is judged only by the file it writes itself.
        fs::remove(at("out.exe"));
    }
    // The same fixture without --license: back to five strings, and the licence bit clear.
    Outcome r = mksfx({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strings().size(), 5u);
    EXPECT_FALSE(record().configFlags & SFX_LICENSE);
}

TEST_F(MksfxText, UnfitLicenseIsRefused) {
    const std::string path = at("license.txt");
    // Each case is named for SCOPED_TRACE. The byte positions count from 1 and include any mark:
    // in "Utf16" the zero after T is byte 4, and in "NotUtf8" the three mark bytes and "Caf" put
    // the stray byte at 7.
    struct {
        const char* name;
        std::string contents;   // null-free unless said; "" with missing: no file
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {"Missing", "", {"--license", at("missing.txt")},
         "mksfx: --license: cannot open " + at("missing.txt") + ": No such file or directory\n"},
        {"Folder", "", {"--license", dir}, "mksfx: --license: cannot read " + dir + "\n"},
        {"Empty", "", {"--license", path}, "mksfx: --license: " + path + " is empty\n"},
        {"OnlyAMark", "\xef\xbb\xbf", {"--license", path}, "mksfx: --license: " + path + " is empty\n"},
        {"Utf16", std::string("\xff\xfeT\0e\0", 6), {"--license", path},
         "mksfx: --license: " + path + " is not UTF-8 text (byte 4 is zero)\n"},
        {"NotUtf8", "\xef\xbb\xbf" "Caf\xe9", {"--license", path},
         "mksfx: --license: the text is not UTF-8 (byte 7)\n"},
        {"CodePageLacks", "Terms \xe6\x97\xa5", {"--license", path},
         "mksfx: --license: code page 1252 has no character for \"\xe6\x97\xa5\"\n"},
        {"OneByteOver", std::string(LicenseCapacity + 1, 'x'), {"--license", path},
         "mksfx: --license: " + path + " takes more than 65536 bytes in code page 1252 with CRLF line ends\n"},
        // The line ends that CRLF doubles count.
        {"OverOnceCrlf", std::string(LicenseCapacity - 1, 'x') + "\n", {"--license", path},
         "mksfx: --license: " + path + " takes more than 65536 bytes in code page 1252 with CRLF line ends\n"},
        // Far beyond what was read at all.
        {"Huge", std::string(5 * LicenseCapacity, 'x'), {"--license", path},
         "mksfx: --license: " + path + " takes more than 65536 bytes in code page 1252 with CRLF line ends\n"},
        {"BitWithoutLicense", "", {"--flags", "20000000"},
         "mksfx: --flags: bit 0x20000000 needs --license: there is no licence to show\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // license.txt is rewritten for every case, even those that never name it; missing.txt is
        // never created.
        std::ofstream(path, std::ios::binary) << c.contents;
        Outcome r = mksfx(c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_FALSE(fs::exists(at("out.exe")));
    }
}

// Builds fail for each device name in any folder, with an extension, a trailing dot or blank, or a
// superscript digit. The second loop shows that near misses still build: a zero digit, two-digit
// numbers, a different byte after the prefix, two superscripts, or extra letters.
TEST_F(MksfxText, DeviceNamesAreRefused) {
    // COM and LPT take a superscript 1, 2 or 3 as a digit, in UTF-8 or (in
    // a name that is not UTF-8) as the byte of code page 1252.
    const char* names[] = {"NUL", "sub/nul.txt", "con .txt", "COM1.log", "lpt9", "aux.", "a/PRN/b.txt",
                           "COM\xC2\xB9", "lpt\xC2\xB3.txt", "a/Com\xC2\xB2/b.txt", "com\xB2",
                           "CONIN$", "conout$.log", "x/CONIN$ .txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // An ordinary entry comes first, so the check is not limited to the first entry of the
        // archive.
        zip({zipbuild::Entry("ok.txt", "ok"), zipbuild::Entry(name, "x")});
        Outcome r = mksfx({});
        EXPECT_EQ(r.status, 1);
        // Only this part of stderr is fixed, so the test looks for it anywhere in the output.
        EXPECT_NE(r.err.find(std::string("entry \"") + name + "\": the name holds a reserved device name"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(at("out.exe")));
    }
    for (const char* name : {"null.txt", "com0", "console", "lpt10", "nul2/x", "CONIN", "conout$x.txt",
                             "COM\xC2\xB4", "LPT\xC2\xB9\xC2\xB9", "COMx"}) {
        SCOPED_TRACE(name);
        zip({zipbuild::Entry(name, "x")});
        Outcome r = mksfx({});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
