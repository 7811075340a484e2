// LZMA entries (method 14) in a whole run: the end marker or the header's
// size ends the stream, passwords, properties the stub refuses before it
// writes anything, and streams that are cut or damaged.
#include <gtest/gtest.h>

#include <string>

#include "codecs/zipcrypt.h"
#include "extract/streams.h"
#include "extract/zip_format.h"
#include "platform/posix/posix_platform.h"
#include "support/lzma_reference.h"
#include "support/sfx_fixture.h"

using ziptest::Builder;

namespace {

const char DamagedText[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char UnsupportedText[] = "Unsupported compression method";

// Text that LZMA shrinks well, over several output pieces of 64 KiB.
const std::string Text = ziptest::noise(300000, 11, 12);

// The entry's data as liblzma encodes it for ZIP.
std::string lzmaData(const std::string& content, bool endMarker,
                     lzma_reference::Properties p = lzma_reference::Properties()) {
    lzma_reference::Bytes in(content.begin(), content.end());
    lzma_reference::Bytes out = lzma_reference::encodeEntry(in, p, endMarker);
    return std::string(out.begin(), out.end());
}

class LzmaEntry : public SfxFixture {};

// How the stream ends: by the header's size, or by its end marker (flag
// bit 1), with a data descriptor after the data or not.
TEST_F(LzmaEntry, EndsByItsSizeOrItsMarker) {
    Builder zip;
    zip.file("sized.txt", Text, MethodLzma).withData(lzmaData(Text, false));
    zip.file("marked.txt", Text, MethodLzma).withData(lzmaData(Text, true)).withFlags(FlagLzmaEndMarker);
    // liblzma may leave the marker out although the flag announces it.
    zip.file("flag without marker.txt", Text, MethodLzma).withData(lzmaData(Text, false)).withFlags(FlagLzmaEndMarker);
    zip.file("described.txt", Text, MethodLzma).withData(lzmaData(Text, true))
        .withFlags(FlagLzmaEndMarker | FlagDescriptor);
    zip.file("after.txt", "plain");
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    for (const char* name : {"sized.txt", "marked.txt", "flag without marker.txt", "described.txt"})
        EXPECT_TRUE(slurp(outPath(name)) == Text) << name;
    EXPECT_EQ(slurp(outPath("after.txt")), "plain");
    EXPECT_EQ(ExtractRun.fileCount, 5u);
}

// Traditional encryption covers the LZMA header as well; the check byte
// comes from the CRC, or from the time with a descriptor.
TEST_F(LzmaEntry, EncryptedEntriesAreDecryptedFirst) {
    const std::string data = lzmaData(Text, true);
    Builder zip;
    ziptest::Entry& a = zip.file("a.txt", Text, MethodLzma);
    a.withFlags(FlagEncrypted | FlagLzmaEndMarker)
        .withData(ziptest::encryptTraditional("pw", data, static_cast<uint8_t>(a.trueCrc() >> 24)));
    ziptest::Entry& b = zip.file("b.txt", Text, MethodLzma);
    b.withFlags(FlagEncrypted | FlagLzmaEndMarker | FlagDescriptor)
        .withData(ziptest::encryptTraditional("pw", data, static_cast<uint8_t>(b.modTime >> 8), 5));
    load(zip);
    char password[] = "pw";
    CurrentPassword = password;
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_TRUE(slurp(outPath("a.txt")) == Text);
    EXPECT_TRUE(slurp(outPath("b.txt")) == Text);
}

// Properties the stub does not take: refused as an unknown method is, the
// entry's file left empty, nothing written and no window allocated.
struct RefusedCase {
    const char* what;
    std::string data;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

std::string withByte(std::string data, size_t at, uint8_t value) {
    data[at] = static_cast<char>(value);
    return data;
}

class RefusedProperties : public SfxFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedProperties, BeforeAnythingIsWritten) {
    Builder zip;
    zip.file("first.txt", "first");
    zip.file("big.txt", Text, MethodLzma).withData(GetParam().data);
    zip.file("never.txt", "not reached");
    load(zip);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lastText(), UnsupportedText);
    EXPECT_EQ(slurp(outPath("big.txt")), "");
    EXPECT_EQ(PosixCalls.writes, 1u) << "only first.txt";
    EXPECT_FALSE(exists(outPath("never.txt")));
    EXPECT_EQ(ExtractRun.fileCount, 1u);
}

const std::string Good = lzmaData(Text, false);
lzma_reference::Properties dictionary(uint32_t size) {
    lzma_reference::Properties p;
    p.dictionary = size;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Lzma, RefusedProperties,
    ::testing::Values(
        // 64 MiB + 1: one byte over what a 32-bit stub may take.
        RefusedCase{"dictionary_over_64_MiB", lzmaData(Text, false, dictionary((64u << 20) + 1))},
        RefusedCase{"dictionary_4_GiB", withByte(withByte(withByte(withByte(Good, 5, 0xFF), 6, 0xFF), 7, 0xFF), 8, 0xFF)},
        // (pb * 5 + lp) * 9 + lc: 225 and above name no split at all.
        RefusedCase{"properties_byte_225", withByte(Good, 4, 225)},
        RefusedCase{"lc_plus_lp_over_4", withByte(Good, 4, (0 * 5 + 2) * 9 + 3)},
        RefusedCase{"properties_size_4", withByte(Good, 2, 4)}),
    [](const auto& info) { return std::string(info.param.what); });

// The largest dictionary works: the window is no larger than the entry.
TEST_F(LzmaEntry, DictionaryOf64MiBOnASmallEntry) {
    Builder zip;
    zip.file("a.txt", Text, MethodLzma).withData(lzmaData(Text, false, dictionary(64u << 20)));
    load(zip);
    ASSERT_EQ(run(), 0) << lastText();
    EXPECT_TRUE(slurp(outPath("a.txt")) == Text);
}

// Cut or changed streams end the run with the damage message or a bad
// CRC; no run reads past the entry into the next record.
struct DamageCase {
    const char* what;
    std::string data;
    uint16_t flags;
    bool eitherMessage;   // changed data: the decoder or the CRC check finds it
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedLzma : public SfxFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedLzma, EndsTheRun) {
    Builder zip;
    zip.file("a.txt", Text, MethodLzma).withData(GetParam().data).withFlags(GetParam().flags);
    zip.file("next.txt", "next");
    load(zip);
    EXPECT_EQ(run(), 2);
    bool badCrc = lastText().rfind("ZIP damaged: file C:\\out\\a.txt: Bad CRC", 0) == 0;
    if (GetParam().eitherMessage)
        EXPECT_TRUE(badCrc || lastText() == DamagedText) << lastText();
    else
        EXPECT_EQ(lastText(), DamagedText);
    EXPECT_LE(slurp(outPath("a.txt")).size(), Text.size());
    EXPECT_FALSE(exists(outPath("next.txt")));
}

std::string cut(const std::string& data, size_t keep) { return data.substr(0, keep); }
std::string flipped(std::string data, size_t at) {
    data[at] ^= 0x40;
    return data;
}

const std::string Marked = lzmaData(Text, true);

INSTANTIATE_TEST_SUITE_P(
    Lzma, DamagedLzma,
    ::testing::Values(
        DamageCase{"ends_early", cut(Good, Good.size() / 2), 0, false},
        DamageCase{"ends_in_the_header", cut(Good, 6), 0, false},
        DamageCase{"header_alone", cut(Good, 9), 0, false},
        DamageCase{"marker_stream_ends_early", cut(Marked, Marked.size() - 20), FlagLzmaEndMarker, false},
        DamageCase{"changed_in_the_middle", flipped(Good, Good.size() / 2), 0, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Out of memory for the window: the fatal error, and the run ends.
TEST_F(LzmaEntry, WindowThatCannotBeAllocated) {
    Builder zip;
    zip.file("a.txt", Text, MethodLzma).withData(Good);
    load(zip);
    PosixFaults.failAllocAt = 1;
    EXPECT_EQ(run(), 2);
    EXPECT_NE(lastText().find("not enough memory"), std::string::npos) << lastText();
    EXPECT_EQ(slurp(outPath("a.txt")), "");
}

}  // namespace
