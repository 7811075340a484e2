// CRC-32: the table, the register protocol of the users, and agreement with
// zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/crc32.h"

namespace {

// What every user does: preset, update in pieces, complement.
uint32_t crcOf(const std::vector<std::vector<uint8_t>>& pieces) {
    CrcRegister = 0xFFFFFFFF;
    for (const auto& piece : pieces)
        updateCrc(piece.data(), static_cast<uint32_t>(piece.size()));
    return ~CrcRegister;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class Crc32Test : public ::testing::Test {
protected:
    void SetUp() override { buildCrcTable(); }
};

TEST_F(Crc32Test, TableHasTheZipPolynomialEntries) {
    EXPECT_EQ(CrcTable[0], 0x00000000u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
    // Every entry as zlib's own table has it.
    const z_crc_t* zlibTable = get_crc_table();
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(CrcTable[i], static_cast<uint32_t>(zlibTable[i])) << "entry " << i;
}

TEST_F(Crc32Test, KnownValues) {
    struct Case { const char* text; uint32_t crc; };
    const Case cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crcOf({bytesOf(c.text)}), c.crc);
    }
}

TEST_F(Crc32Test, CountZeroLeavesTheRegister) {
    CrcRegister = 0x12345678u;
    uint8_t byte = 0xAB;
    updateCrc(&byte, 0);
    EXPECT_EQ(CrcRegister, 0x12345678u);
}

// Random data, whole and split at random points, against zlib.
TEST_F(Crc32Test, PiecesAgreeWithOneCallAndWithZlib) {
    std::mt19937 random(20240611);
    // Lengths around a word (4 or 8 bytes) and a block of five words.
    for (size_t size : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 19u, 20u, 21u, 39u, 40u, 41u, 47u, 48u, 79u, 80u,
                        81u, 2048u, 2049u, 100000u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));
        SCOPED_TRACE(size);
        EXPECT_EQ(crcOf({data}), expected);

        std::vector<std::vector<uint8_t>> pieces;
        size_t at = 0;
        while (at < size) {
            size_t piece = std::min<size_t>(size - at, random() % 3000);
            pieces.emplace_back(data.begin() + at, data.begin() + at + piece);
            at += piece;
        }
        EXPECT_EQ(crcOf(pieces), expected);
    }
}

#if defined(__x86_64__)
// Where the processor folds with carry-less multiplication, every length
// around the 64-byte and 16-byte steps, at every alignment and from any
// register, gives what the tables give.
TEST_F(Crc32Test, FoldingAgreesWithTheTables) {
    if (!CrcFolding)
        GTEST_SKIP() << "this processor has no PCLMULQDQ";
    std::mt19937 random(1951);
    std::vector<uint8_t> data(70000 + 16);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    auto registerAfter = [&](bool folding, uint32_t start, size_t offset, size_t size) {
        CrcFolding = folding;
        CrcRegister = start;
        updateCrc(data.data() + offset, static_cast<uint32_t>(size));
        CrcFolding = true;
        return CrcRegister;
    };
    std::vector<size_t> sizes;
    for (size_t size = 60; size <= 300; size++)
        sizes.push_back(size);
    for (size_t size : {1023u, 1024u, 65536u, 70000u})
        sizes.push_back(size);
    for (size_t size : sizes)
        for (size_t offset = 0; offset < 16; offset += size > 300 ? 5 : 1) {
            uint32_t start = static_cast<uint32_t>(random());
            ASSERT_EQ(registerAfter(true, start, offset, size), registerAfter(false, start, offset, size))
                << "size " << size << " offset " << offset;
        }
}
#endif

}  // namespace
