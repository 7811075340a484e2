// Traditional ZIP decryption against archives that Info-ZIP zip and 7-Zip
// encrypt at test time: the 12-byte header check (both sources of the check
// byte), and the whole entry decrypted through the InputBuffer refill.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/zipcrypt.h"
#include "extract/archive_input.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/system_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Raw inflate with zlib, to keep these tests about decryption only.
Bytes zlibInflate(const Bytes& stream, size_t size) {
    Bytes out(size);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytes::value_type*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

class ZipCryptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SlideWindow)
            allocateSystemBuffers();
        resetSystemState();
        char pattern[] = "/tmp/zipcrypt_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        spannedSet = false;
    }
    void TearDown() override {
        resetSystemState();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    // Fills Entry from the archive's first local header and leaves
    // ArchiveStream at the start of the entry's data, as the walker does.
    void openFirstEntry(const std::string& archive) {
        const Bytes zip = readFile(archive);
        ASSERT_GE(zip.size(), 30u);
        ASSERT_EQ(le32(zip, 0), 0x04034B50u);
        Entry.flags = le16(zip, 6);
        Entry.method = le16(zip, 8);
        Entry.modTime = le16(zip, 10);
        Entry.modDate = le16(zip, 12);
        Entry.crc32 = le32(zip, 14);
        Entry.compressedSize = le32(zip, 18);
        Entry.uncompressedSize = le32(zip, 22);
        Entry.encrypted = (Entry.flags & 1) != 0;
        Entry.hasDescriptor = (Entry.flags & 8) != 0;
        dataOffset_ = 30 + le16(zip, 26) + le16(zip, 28);
        ArchiveStream = platformOpenRead(archive.c_str(), false);
        ASSERT_NE(ArchiveStream, NoFile);
        ASSERT_EQ(platformSeek(ArchiveStream, dataOffset_, SeekStart),
                  static_cast<long>(dataOffset_));
        // What the read-ahead holds is of the archive opened before.
        dropReadAhead();
    }

    // The rest of the entry's data through nextByte, decrypted by refill.
    Bytes pullEntryData() {
        InputBuffer.available = 0;
        Bytes data;
        uint16_t slot = 0;
        while (nextByte(slot) == 8)
            data.push_back(static_cast<uint8_t>(slot));
        return data;
    }

    std::string folder_;
    size_t dataOffset_ = 0;
};

struct ArchiveCase {
    const char* name;
    const char* tool;   // %s: password, archive, file
    std::string password;
    size_t size;        // of the content
    bool descriptor;    // what the tool writes: check byte from the time
};

std::string content(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i * 7919 % 1000) + " of the secret file\n";
    s.resize(n);
    return s;
}

// Cases differ only in tool, password and size.
const ArchiveCase archiveCases[] = {
    {"Info-ZIP stored", "zip -q -0 -P '%s' '%s' '%s'", "secret", 5000, true},
    {"Info-ZIP deflated", "zip -q -9 -P '%s' '%s' '%s'", "secret", 70000, true},
    {"Info-ZIP empty file", "zip -q -P '%s' '%s' '%s'", "secret", 0, true},
    {"Info-ZIP password above 0x7F", "zip -q -0 -P '%s' '%s' '%s'", "caf\xe9\xff", 3000, true},
    {"7-Zip stored", "7z a -bd -tzip -mem=ZipCrypto -mx=0 -p'%s' '%s' '%s' >/dev/null", "secret", 5000, false},
    {"7-Zip deflated", "7z a -bd -tzip -mem=ZipCrypto -mx=9 -p'%s' '%s' '%s' >/dev/null", "secret", 70000, false},
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class ZipCryptArchive : public ZipCryptTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ZipCryptArchive, DecryptsWithThePasswordOnly) {
    const ArchiveCase& c = GetParam();
    const std::string file = folder_ + "/content.txt", archive = folder_ + "/a.zip";
    const std::string text = content(c.size);
    std::ofstream(file, std::ios::binary) << text;
    char command[1024];
    std::snprintf(command, sizeof command, c.tool, c.password.c_str(), archive.c_str(), file.c_str());
    ASSERT_EQ(std::system(command), 0) << command;

    openFirstEntry(archive);
    ASSERT_TRUE(Entry.encrypted);
    ASSERT_EQ(Entry.hasDescriptor, c.descriptor) << "the case no longer covers its check byte";
    const uint32_t storedSize = Entry.compressedSize;

    std::string password = c.password;
    CurrentPassword = &password[0];
    ASSERT_TRUE(readEncryptionHeader());
    EXPECT_EQ(Entry.compressedSize, storedSize - 12);

    // The keys run on from the header into the data.
    Bytes data = pullEntryData();
    ASSERT_EQ(data.size(), storedSize - 12);
    Bytes plain = Entry.method == 8 ? zlibInflate(data, c.size) : data;
    EXPECT_TRUE(plain == Bytes(text.begin(), text.end()));
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size()))), Entry.crc32);

    // The same password with the top bit of its last byte flipped: a signed
    // or 7-bit view of the bytes would not tell the two apart. One wrong
    // password in 256 passes the one-byte check; its data never decrypts.
    if (c.size == 0)
        return;
    platformClose(ArchiveStream);
    openFirstEntry(archive);
    password.back() = static_cast<char>(password.back() ^ 0x80);
    if (readEncryptionHeader()) {
        data = pullEntryData();
        plain = Entry.method == 8 ? zlibInflate(data, c.size) : data;
        EXPECT_FALSE(plain == Bytes(text.begin(), text.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ZipCryptArchive, ::testing::ValuesIn(archiveCases),
                         [](const testing::TestParamInfo<ArchiveCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST_F(ZipCryptTest, KeyStreamByteDoesNotAdvanceTheKeys) {
    initZipKeys("secret");
    const ZipKeyState before = ZipKeys;
    const uint8_t first = keyStreamByte();
    EXPECT_EQ(keyStreamByte(), first);
    EXPECT_EQ(ZipKeys.key0, before.key0);
    EXPECT_EQ(ZipKeys.key1, before.key1);
    EXPECT_EQ(ZipKeys.key2, before.key2);
    // Decryption does advance them, with the plain byte.
    decryptZipByte(0x55);
    EXPECT_NE(ZipKeys.key0, before.key0);
}

TEST_F(ZipCryptTest, NoPasswordReadsNothing) {
    const std::string archive = folder_ + "/x";
    std::ofstream(archive, std::ios::binary) << std::string(40, 'x');
    ArchiveStream = platformOpenRead(archive.c_str(), false);
    ASSERT_EQ(platformSeek(ArchiveStream, 5, SeekStart), 5);
    Entry.compressedSize = 30;
    CurrentPassword = nullptr;
    EXPECT_FALSE(readEncryptionHeader());
    EXPECT_EQ(platformSeek(ArchiveStream, 0, SeekCurrent), 5);
    EXPECT_EQ(Entry.compressedSize, 30u);
}

std::vector<std::string> boxTexts;
int recordBox(const char* text, const char*, unsigned, bool) {
    boxTexts.push_back(text);
    return AnswerOk;
}

TEST_F(ZipCryptTest, ShortHeaderIsReadErrorFourteen) {
    PosixMessageBoxHook = recordBox;
    boxTexts.clear();
    const std::string archive = folder_ + "/x";
    std::ofstream(archive, std::ios::binary) << std::string(11, 'x');
    ArchiveStream = platformOpenRead(archive.c_str(), false);
    Entry.compressedSize = 30;
    char password[] = "secret";
    CurrentPassword = password;
    int result = ARM_ABORT_POINT(RunPoint);
    if (result == 0) {
        readEncryptionHeader();
        ADD_FAILURE() << "a short header returned";
    }
    disarmAbortPoint(RunPoint);
    EXPECT_EQ(result, 2);
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_NE(boxTexts[0].find("<14>"), std::string::npos) << boxTexts[0];
}

}  // namespace
