// The Deflate decoder: hand-made streams for each rule of the format and each
// limit, window flushing into OutputBuffer in memory and file mode, truncated
// input, and round trips of zlib's raw deflate at every level and strategy.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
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

// ---- writing streams by hand -------------------------------------------------

// Bits in stream order: fields go least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    // Writes the low n bits of value, least significant first. Bits at positions 32 and above come
    // out as zero rather than as a shift by 32 or more, which C++ leaves undefined. That lets
    // calls such as field(0, 19 * 3) or field(0, 64) pad a stream with long runs of zeros.
    BitWriter& field(uint32_t value, unsigned n) {   // n may exceed 32: zeros follow
        for (unsigned i = 0; i < n; i++)
            bit(i < 32 ? (value >> i) & 1 : 0);
        return *this;
    }
    // Sends the top bit of the code first, as Huffman codes go in a Deflate stream. For example,
    // code 6 with length 3 writes 1, 1, 0.
    BitWriter& code(uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;)
            bit((code >> i) & 1);
        return *this;
    }
    // Pads with zero bits up to the next byte boundary. A stored block's LEN field has to start on
    // a byte, so every stored header calls this before LEN. It does nothing when the writer is
    // already aligned.
    BitWriter& alignToByte() {
        while (used_ % 8)
            bit(0);
        return *this;
    }
    // Each byte goes in as an 8-bit field. Once the writer is aligned, the bytes therefore land in
    // the output exactly as they are.
    BitWriter& bytes(const Bytes& data) {
        for (uint8_t b : data)
            field(b, 8);
        return *this;
    }
    // The bytes written so far. A last byte that is only partly filled has its unused high bits at
    // zero.
    const Bytes& result() const { return out_; }

private:
    // A fresh zero byte is appended whenever used_ reaches a multiple of 8, and the bit is then
    // ORed in at position used_ % 8. For example, fixedHeader(w, true) writes 1 and then the two
    // bits of 1 (1, 0), which makes the first byte 0b011 = 3.
    void bit(uint32_t b) {
        if (used_ % 8 == 0)
            out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << (used_ % 8));
        used_++;
    }
    // The stream's bytes, filled from bit 0 upward.
    Bytes out_;
    // The number of bits written. used_ % 8 is where the next bit goes inside out_.back().
    size_t used_ = 0;
};

// A Huffman code from its lengths, with canonical code values.
struct Code {
    // The length of each symbol's code, indexed by symbol. A length of 0 means the symbol has no
    // code.
    std::vector<int> lengths;
    // The code value for each symbol with a nonzero length. It is left 0 for symbols without a
    // code.
    std::vector<uint32_t> codes;

    // Zero lengths are never counted, so count[0] stays 0 and the shortest codes start at value 0.
    // Example for lengths {2, 1, 3, 3}: next[1] = 0, next[2] = 2, next[3] = 6. Symbol 1 gets 0,
    // symbol 0 gets 10, and symbols 2 and 3 get 110 and 111. Lengths are not checked for
    // completeness, so the tests can also build over-subscribed or incomplete codes.
    explicit Code(std::vector<int> lens) : lengths(std::move(lens)), codes(lengths.size()) {
        // RFC 1951, 3.2.2.
        uint32_t count[17] = {0}, next[17] = {0};
        for (int len : lengths)
            if (len) count[len]++;
        uint32_t value = 0;
        for (int len = 1; len <= 16; len++) {
            value = (value + count[len - 1]) << 1;
            next[len] = value;
        }
        for (size_t sym = 0; sym < lengths.size(); sym++)
            if (lengths[sym]) codes[sym] = next[lengths[sym]]++;
    }
    // Throws for a symbol that has no code, so a test cannot quietly send a symbol its own code
    // doesn't cover.
    void write(BitWriter& w, int sym) const {
        if (sym >= static_cast<int>(lengths.size()) || lengths[sym] == 0)
            throw std::logic_error("symbol without a code");
        w.code(codes[sym], static_cast<unsigned>(lengths[sym]));
    }
};

// n symbols with a complete code of two neighbouring lengths (n = 1: one
// code of length 1).
std::vector<int> completeLengths(int n) {
    // For n >= 2, the loop leaves shorter = floor(log2 n). Then (2 << shorter) - n symbols get
    // that length and the rest get one more. Example n = 257: shorter = 8, so 255 codes have
    // length 8 and 2 have length 9. That gives 255/256 + 2/512 = 1, a complete code. For n = 30 it
    // gives two codes of 4 and 28 of 5, and for a power of two all codes share one length.
    if (n == 1)
        return {1};
    int shorter = 0;
    while ((2 << shorter) <= n)
        shorter++;
    int shortCodes = (2 << shorter) - n;
    std::vector<int> lengths(n, shorter + 1);
    std::fill(lengths.begin(), lengths.begin() + shortCodes, shorter);
    return lengths;
}

// The lengths and distances of RFC 1951 as (symbol, extra bits, base).
struct Bucket { int symbol; int extra; int base; };
// Walks down from the last entry to the largest base that is no more than the length. Example: 257
// finds base 227 at index 27, which is symbol 284 with 5 extra bits carrying 30. 258 finds index
// 28, which is symbol 285 with no extra bits.
Bucket lengthBucket(int length) {
    static const int base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (base[i] > length) i--;
    return {257 + i, extra[i], base[i]};
}
// Extra bits are 0 for the first four distance symbols and i / 2 - 1 after that. Example: 32768
// finds base 24577 at index 29, which gives 13 extra bits carrying 8191. 5 finds index 4, which
// gives 1 extra bit carrying 0.
Bucket distanceBucket(int distance) {
    static const int base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                               8193, 12289, 16385, 24577};
    int i = 29;
    while (base[i] > distance) i--;
    return {i, i < 4 ? 0 : i / 2 - 1, base[i]};
}

// The fixed code.
const Code& fixedLiterals() {
    // The fixed literal/length lengths: 8 bits for 0-143, 9 for 144-255, 7 for 256-279 and 8 for
    // 280-287. Symbols 286 and 287 get codes here too, so a test can send them even though a
    // decoder must refuse them.
    static const Code code([] {
        std::vector<int> lens(288);
        for (int s = 0; s < 288; s++)
            lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return lens;
    }());
    return code;
}
const Code& fixedDistances() {
    // All 32 fixed distance codes are 5 bits long, including symbols 30 and 31, which are not
    // valid distances.
    static const Code code(std::vector<int>(32, 5));
    return code;
}

// Writes literals, back-references and the end of block through two codes.
struct BlockBody {
    // References only: both codes and the writer have to outlive the BlockBody. The tests use it
    // as a temporary inside one expression, or as a local next to its codes.
    const Code& literals;
    const Code& distances;
    BitWriter& w;

    BlockBody& literal(int byte) { literals.write(w, byte); return *this; }
    BlockBody& text(const std::string& s) {
        for (unsigned char c : s) literal(c);
        return *this;
    }
    // Sends the length symbol and its extra bits, then the distance symbol and its extra bits, in
    // the order Deflate reads them. Example: copy(4, 2) sends literal/length symbol 258 and
    // distance symbol 1, both without extra bits.
    BlockBody& copy(int length, int distance) {
        Bucket l = lengthBucket(length);
        literals.write(w, l.symbol);
        w.field(static_cast<uint32_t>(length - l.base), static_cast<unsigned>(l.extra));
        Bucket d = distanceBucket(distance);
        distances.write(w, d.symbol);
        w.field(static_cast<uint32_t>(distance - d.base), static_cast<unsigned>(d.extra));
        return *this;
    }
    // Symbol 256 ends the block. Every code passed in as literals must have a code for it.
    void end() { literals.write(w, 256); }
};

// BFINAL, then BTYPE 1 (fixed Huffman) in two bits.
void fixedHeader(BitWriter& w, bool last) {
    w.field(last, 1).field(1, 2);
}

// One item of the run-length coded list of lengths: a length 0..15, or a
// repeat symbol 16..18 with its extra-bit value.
struct LengthItem { int symbol; int extra; };

// Each length becomes its own symbol with no repeat runs, so the list has exactly one item per
// length.
std::vector<LengthItem> plainItems(const std::vector<int>& lengths) {
    std::vector<LengthItem> items;
    for (int len : lengths)
        items.push_back({len, 0});
    return items;
}

// A complete code-length code over all 19 symbols.
std::vector<int> defaultCodeLengthLengths() {
    // Thirteen symbols of length 4 and six of length 5 give 13/16 + 6/32 = 1. That is a complete
    // code with a pattern for every one of the 19 code-length symbols.
    std::vector<int> lens(19, 5);
    for (int sym : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12})
        lens[sym] = 4;
    return lens;
}

// The header of a dynamic block: counts as given (HLIT = literalCount - 257
// and so on, whatever their limits), the code-length code, the list.
void dynamicHeader(BitWriter& w, bool last, int literalCount, int distanceCount,
                   const std::vector<LengthItem>& items,
                   const std::vector<int>& codeLengthLengths = defaultCodeLengthLengths()) {
    // The order in which code-length code lengths are sent, as RFC 1951 gives it.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // BTYPE 2 is a block with dynamic Huffman codes.
    w.field(last, 1).field(2, 2);
    // Only the low 5 bits are written. literalCount 287 and 288 therefore appear as HLIT 30 and
    // 31, which are field values the decoder must refuse.
    w.field(static_cast<uint32_t>(literalCount - 257), 5);
    w.field(static_cast<uint32_t>(distanceCount - 1), 5);
    // HCLEN is always 15, so all 19 code-length lengths follow, each in 3 bits.
    w.field(19 - 4, 4);
    for (int sym : order)
        w.field(static_cast<uint32_t>(codeLengthLengths[sym]), 3);
    Code codeLengths(codeLengthLengths);
    for (const LengthItem& item : items) {
        // Repeat symbols carry extra bits after their code: 2 for 16 (repeat the previous length
        // 3-6 times), 3 for 17 (3-10 zeros) and 7 for 18 (11-138 zeros).
        codeLengths.write(w, item.symbol);
        if (item.symbol == 16) w.field(static_cast<uint32_t>(item.extra), 2);
        if (item.symbol == 17) w.field(static_cast<uint32_t>(item.extra), 3);
        if (item.symbol == 18) w.field(static_cast<uint32_t>(item.extra), 7);
    }
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole single-block dynamic stream with the given lengths that decodes to
// "HiHiHi": two literals and a back-reference.
Bytes dynamicStream(const std::vector<int>& literalLengths, const std::vector<int>& distanceLengths) {
    // The header lists the literal lengths and then the distance lengths as one run of plain
    // items. The body needs codes for 'H', 'i', length symbol 258, end symbol 256 and distance
    // symbol 1.
    BitWriter w;
    dynamicHeader(w, true, static_cast<int>(literalLengths.size()),
                  static_cast<int>(distanceLengths.size()),
                  plainItems(concat(literalLengths, distanceLengths)));
    Code literals(literalLengths), distances(distanceLengths);
    BlockBody body{literals, distances, w};
    // Two literals, then 4 bytes copied from 2 back, which repeats "Hi" twice.
    body.text("Hi").copy(4, 2).end();
    return w.result();
}

// ---- running the decoder -------------------------------------------------------

struct Decoded {
    // The decoder's return value. The tests expect 0 when a stream decodes; bad input gives 1 or
    // 2, depending on the case.
    int result;
    Bytes out;
    // OutputBuffer.overflow after a memory-mode run, which is set when the output did not fit
    // under the limit.
    bool overflow = false;
    uint32_t flushed = 0;   // file mode: bytes that went through flush
    uint32_t staged = 0;    // file mode: bytes left in OutputBuffer
};

class InflateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The system buffers are allocated only once, when SlideWindow is still null, and then
        // reused. The state is reset before every test.
        if (!SlideWindow)
            allocateSystemBuffers();
        resetSystemState();
        // A folder of its own for fromFile's "in" and "out" files.
        char pattern[] = "/tmp/inflate_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        resetSystemState();
        // std::remove just fails on a file that was never made, so TearDown works whether or not
        // fromFile ran.
        std::remove((folder_ + "/in").c_str());
        std::remove((folder_ + "/out").c_str());
        std::remove(folder_.c_str());
    }

    // Memory mode into a destination of `capacity` bytes followed by guard
    // bytes that must stay untouched.
    Decoded inMemory(const Bytes& stream, size_t capacity) {
        // The 64 bytes after the capacity are filled with 0xA5. They must still hold it after
        // decoding; otherwise the decoder wrote past OutputBuffer.limit.
        Bytes destination(capacity + 64, 0xA5);
        InputBuffer.cursor = stream.data();
        InputBuffer.available = static_cast<int32_t>(stream.size());
        OutputBuffer.cursor = destination.data();
        OutputBuffer.count = 0;
        OutputBuffer.limit = destination.data() + capacity;
        OutputBuffer.overflow = false;
        ExtractRun.memoryMode = true;
        Decoded d;
        d.result = decodeEntryStream();
        ExtractRun.memoryMode = false;
        // The bytes produced are counted by how far the decoder moved OutputBuffer.cursor from the
        // start.
        size_t produced = static_cast<size_t>(OutputBuffer.cursor - destination.data());
        EXPECT_LE(produced, capacity);
        EXPECT_TRUE(std::all_of(destination.begin() + static_cast<long>(capacity), destination.end(),
                                [](uint8_t b) { return b == 0xA5; }))
            << "written past the limit";
        d.out.assign(destination.begin(), destination.begin() + static_cast<long>(produced));
        d.overflow = OutputBuffer.overflow;
        // Points the global buffers back at their own storage. Otherwise they would keep pointing
        // into destination and stream after these go out of scope.
        InputBuffer.cursor = InputBuffer.data;
        InputBuffer.available = 0;
        OutputBuffer.cursor = OutputBuffer.data;
        OutputBuffer.count = 0;
        OutputBuffer.limit = nullptr;
        return d;
    }
    Decoded inMemory(const Bytes& stream) { return inMemory(stream, 1 << 21); }

    // File mode as entry extraction runs it: the stream is an entry's data
    // in ArchiveStream, output goes through flush to a file; the staged rest
    // is appended and checksummed here as the caller would.
    Decoded fromFile(const Bytes& stream, uint32_t compressedSize) {
        std::string in = folder_ + "/in", out = folder_ + "/out";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  static_cast<std::streamsize>(stream.size()));
        ArchiveStream = platformOpenRead(in.c_str(), false);
        dropReadAhead();
        // The old output file is removed first, because platformCreateNewFile is given a name that
        // must not exist yet.
        std::remove(out.c_str());
        bool taken = false;
        ExtractRun.outputFile = platformCreateNewFile(out.c_str(), &taken);
        EXPECT_NE(ArchiveStream, NoFile);
        EXPECT_NE(ExtractRun.outputFile, NoFile);
        // The decoder's input is limited to compressedSize bytes of the file. A value below the
        // file's size makes the stream look truncated even though the file holds all of it.
        Entry.compressedSize = compressedSize;
        Entry.encrypted = false;
        spannedSet = false;
        ExtractRun.bytesOut = 0;
        ExtractRun.bytesAtLastMeter = 0;
        ExtractRun.meterShown = false;
        InputBuffer.available = 0;
        OutputBuffer.cursor = OutputBuffer.data;
        OutputBuffer.count = 0;
        // CRC-32 starts from all ones and is complemented at the end. With the complement below,
        // the result can be compared with zlib's crc32.
        CrcRegister = 0xFFFFFFFF;

        Decoded d;
        d.result = decodeEntryStream();
        d.flushed = ExtractRun.bytesOut;
        // Output still in OutputBuffer at the end that flush never wrote. Entry extraction writes
        // and checksums it afterwards, which is done here by hand.
        d.staged = OutputBuffer.count;
        platformClose(ArchiveStream);
        platformClose(ExtractRun.outputFile);
        ArchiveStream = NoFile;
        ExtractRun.outputFile = NoFile;
        std::ifstream written(out, std::ios::binary);
        d.out.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
        // The file's bytes and then the staged rest make up the whole output. The checksum is
        // finished over the staged part only, since flush has already counted the rest.
        d.out.insert(d.out.end(), OutputBuffer.data, OutputBuffer.data + d.staged);
        updateCrc(OutputBuffer.data, d.staged);
        uint32_t crc = ~CrcRegister;
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, d.out.data(), static_cast<uInt>(d.out.size()))))
            << "flush checksummed other bytes than it wrote";
        // Leaves nothing staged for the next decode.
        OutputBuffer.count = 0;
        return d;
    }
    Decoded fromFile(const Bytes& stream) {
        return fromFile(stream, static_cast<uint32_t>(stream.size()));
    }

    std::string folder_;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes storedBlock(bool last, uint16_t length, uint16_t complement, const Bytes& data) {
    BitWriter w;
    // LEN and its complement are passed separately, so a test can send a wrong complement. For
    // example, 0x1234 goes with 0xEDCB, and any other value is wrong.
    w.field(last, 1).field(0, 2).alignToByte().field(length, 16).field(complement, 16).bytes(data);
    return w.result();
}

// (i * 7 + seed) is XORed with i >> 8, so each 256-byte stretch differs from the one before. That
// keeps the data from repeating within a window.
Bytes patternBytes(size_t n, unsigned seed) {
    Bytes data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 8));
    return data;
}

// Raw deflate (no framing) with zlib.
Bytes zlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    // windowBits -15 asks zlib for raw Deflate with no zlib header or trailer, so the bytes go
    // straight into decodeEntryStream.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound plus a margin is enough for the whole stream, so a single deflate call with
    // Z_FINISH must return Z_STREAM_END.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---- stored blocks and block types ---------------------------------------------

TEST_F(InflateTest, StoredBlockLengthAndComplement) {
    const Bytes data = patternBytes(0x1234, 3);
    struct Case { const char* name; Bytes stream; int result; Bytes out; };
    const Case cases[] = {
        {"empty final block", storedBlock(true, 0, 0xFFFF, {}), 0, {}},
        {"0x1234 with 0xEDCB", storedBlock(true, 0x1234, 0xEDCB, data), 0, data},
        {"complement one off", storedBlock(true, 0x1234, 0xEDCA, data), 1, {}},
        {"complement equal to length", storedBlock(true, 0x1234, 0x1234, data), 1, {}},
        {"two blocks", [&] {
             // A stored block ends on a byte boundary, so two of them can simply be joined as byte
             // vectors. The first one is not final.
             Bytes s = storedBlock(false, 3, 0xFFFC, bytesOf("abc"));
             Bytes t = storedBlock(true, 2, 0xFFFD, bytesOf("de"));
             s.insert(s.end(), t.begin(), t.end());
             return s;
         }(), 0, bytesOf("abcde")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = inMemory(c.stream);
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.out, c.out);
        }
    }
}

// Whole bytes already in the bit buffer are used before the stored block's
// length: a fixed block ending mid-byte, then a stored block.
TEST_F(InflateTest, StoredBlockAfterFixedBlockStartsAtTheNextByte) {
    BitWriter w;
    fixedHeader(w, false);
    BlockBody{fixedLiterals(), fixedDistances(), w}.text("xy").end();
    // The stored header continues in the same byte as the fixed block's end code. alignToByte then
    // drops the bits left in that byte, which is where the decoder must take LEN from.
    w.field(1, 1).field(0, 2).alignToByte().field(2, 16).field(0xFFFD, 16).bytes(bytesOf("zz"));
    Decoded d = inMemory(w.result());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, bytesOf("xyzz"));
}

TEST_F(InflateTest, BlockTypeThreeIsRefused) {
    for (bool last : {false, true}) {
        SCOPED_TRACE(last);
        BitWriter w;
        // BTYPE 3, followed by 13 zero bits so the decoder has input to go on with if it did not
        // refuse.
        w.field(last, 1).field(3, 2).field(0, 13);
        EXPECT_EQ(inMemory(w.result()).result, 2);
    }
}

// ---- dynamic block headers -----------------------------------------------------

// Each stream is complete and would decode if its counts were allowed.
TEST_F(InflateTest, LiteralAndDistanceCountLimits) {
    struct Case { int literalCount; int distanceCount; int result; };
    const Case cases[] = {
        {286, 30, 0},
        {287, 30, 1},   // HLIT field 30
        {288, 30, 1},   // HLIT field 31
        {286, 31, 1},   // HDIST field 30
        {286, 32, 1},   // HDIST field 31
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.literalCount << "/" << c.distanceCount);
        // completeLengths gives every symbol a code, so 'H', 'i', 256, 258 and distance 1 all have
        // one at any of these counts.
        Decoded d = inMemory(dynamicStream(completeLengths(c.literalCount),
                                           completeLengths(c.distanceCount)));
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.out, bytesOf("HiHiHi"));
        }
    }
}

TEST_F(InflateTest, RepeatsInTheLengthList) {
    // 255 codes of length 8 and two of length 9, with no repeats in the literal part of the list.
    const std::vector<int> literals = completeLengths(257);
    const std::vector<LengthItem> head = plainItems(literals);
    auto with = [&](std::vector<LengthItem> tail) {
        std::vector<LengthItem> items = head;
        items.insert(items.end(), tail.begin(), tail.end());
        return items;
    };
    // The 30 distance lengths after the literals, as runs.
    struct Case { const char* name; std::vector<LengthItem> items; int result; };
    const Case cases[] = {
        // Two lengths of 4 and 28 of 5.
        {"16 up to the end", with({{4, 0}, {4, 0}, {5, 0}, {16, 3}, {16, 3}, {16, 3}, {16, 3}, {16, 0}}), 0},
        {"16 one past the end", with({{4, 0}, {4, 0}, {5, 0}, {16, 3}, {16, 3}, {16, 3}, {16, 3}, {16, 1}}), 1},
        {"17 and 18 up to the end", with({{1, 0}, {1, 0}, {17, 7}, {18, 7}}), 0},   // 2+10+18
        {"18 one past the end", with({{1, 0}, {1, 0}, {18, 18}}), 1},               // 2+29
        {"17 one past the end", with({{1, 0}, {1, 0}, {18, 16}, {17, 0}}), 1},      // 2+27+3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        dynamicHeader(w, true, 257, 30, c.items);
        Code lit(literals);
        // The body sends no back-reference, so the literal code also stands in for the distance
        // code.
        BlockBody{lit, lit, w}.text("ok").end();
        Decoded d = inMemory(w.result());
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.out, bytesOf("ok"));
        }
    }
}

TEST_F(InflateTest, RepeatAtTheStartRepeatsZero) {
    // Literals 0..2 get no code through a leading 16; the rest is complete.
    std::vector<int> literals(260, 0);
    std::vector<int> rest = completeLengths(257);
    std::copy(rest.begin(), rest.end(), literals.begin() + 3);
    // A 16 with extra 0 stands for three lengths. Coming first, with no length before it, the
    // decoder must take it as three zeros.
    std::vector<LengthItem> items = {{16, 0}};
    for (int i = 3; i < 260; i++)
        items.push_back({literals[i], 0});
    const std::vector<int> distances = completeLengths(30);
    for (int len : distances)
        items.push_back({len, 0});
    BitWriter w;
    dynamicHeader(w, true, 260, 30, items);
    Code lit(literals), dist(distances);
    // Length 4 at distance 4 is distance symbol 3, which copies "zero".
    BlockBody{lit, dist, w}.text("zero").copy(4, 4).end();
    Decoded d = inMemory(w.result());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, bytesOf("zerozero"));
}

// ---- incomplete and over-subscribed codes ------------------------------------------

TEST_F(InflateTest, IncompleteAndOversubscribedCodes) {
    const std::vector<int> literals = completeLengths(257);
    std::vector<int> literalsShort = literals;
    // Literal 100 had a length-8 code. Without it one 8-bit pattern is left unused, and the code
    // is incomplete.
    literalsShort[100] = 0;                       // one pattern left over
    std::vector<int> literalsOver = literals;
    // Shortening one length-8 code to 7 asks for 1/256 more than the patterns available, so the
    // code is over-subscribed.
    literalsOver[100] = 7;                        // one pattern too many
    // Code-length codes over 0, 8 and 9, which is all the list below needs.
    std::vector<int> clIncomplete(19, 0), clOver(19, 0);
    // Three codes of length 2 use 3/4 of the patterns, and three of length 1 would need 3/2. The
    // lists in the cases that use them contain only lengths 0, 8 and 9.
    clIncomplete[0] = clIncomplete[8] = clIncomplete[9] = 2;
    clOver[0] = clOver[8] = clOver[9] = 1;

    struct Case {
        const char* name;
        std::vector<int> literals, distances, codeLengthCode;
        int result;
    };
    // The expected results: incomplete codes give 1 and over-subscribed codes give 2. A distance
    // code with only zero lengths is accepted while no back-reference uses it.
    const Case cases[] = {
        {"complete", literals, {0}, defaultCodeLengthLengths(), 0},
        {"two distance codes of length 2", literals, {2, 2}, defaultCodeLengthLengths(), 1},
        {"literal code one short", literalsShort, {0}, defaultCodeLengthLengths(), 1},
        {"literal code one over", literalsOver, {0}, defaultCodeLengthLengths(), 2},
        {"three distance codes of length 1", literals, {1, 1, 1}, defaultCodeLengthLengths(), 2},
        {"incomplete code-length code", literals, {0}, clIncomplete, 1},
        {"over-subscribed code-length code", literals, {0}, clOver, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        dynamicHeader(w, true, static_cast<int>(c.literals.size()), static_cast<int>(c.distances.size()),
                      plainItems(concat(c.literals, c.distances)), c.codeLengthCode);
        Code lit(c.literals);
        // Literals that every variant above still has a code for.
        BlockBody{lit, lit, w}.text("AB").end();
        Decoded d = inMemory(w.result());
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.out, bytesOf("AB"));
        }
    }
}

// Distance symbol 1 alone, with a code of length 1: "Hi" + copy(4, 2).
TEST_F(InflateTest, SingleDistanceCodeOfLengthOneDecodes) {
    BitWriter w;
    // Only distance symbol 1 has a code, of length 1. The code is incomplete, yet the test expects
    // it to decode.
    dynamicHeader(w, true, 260, 3, plainItems(concat(completeLengths(260), {0, 1, 0})));
    Code lit(completeLengths(260)), dist({0, 1, 0});
    BlockBody{lit, dist, w}.text("Hi").copy(4, 2).end();
    Decoded d = inMemory(w.result());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, bytesOf("HiHiHi"));
}

TEST_F(InflateTest, SingleCodeLengthCodeOfLengthOne) {
    // Its table: both one-bit patterns give the symbol.
    uint16_t lengths[19] = {0};
    lengths[8] = 1;
    HuffmanEntry* table = nullptr;
    int width = 7;
    // Called with a width of 7, the table comes back with width 1, and both of its entries give
    // symbol 8 with 1 bit.
    EXPECT_EQ(buildHuffmanTables(lengths, 19, 19, nullptr, nullptr, &table, &width), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(width, 1);
    for (int pattern = 0; pattern < 2; pattern++) {
        EXPECT_EQ(table[pattern].value, 8) << pattern;
        EXPECT_EQ(table[pattern].bits, 1) << pattern;
    }
    freeHuffmanTables(table);

    // In a block: every length comes out 8, whichever pattern is sent, and
    // 257 literal codes of length 8 are over-subscribed (not incomplete).
    // HCLEN 5 covers the order 16, 17, 18, 0, 8: only symbol 8 has a code.
    BitWriter w;
    // BFINAL 1 and BTYPE 2; HLIT 0 means 257 literal lengths, HDIST 0 means one distance length,
    // and HCLEN 1 means five code-length lengths.
    w.field(1, 1).field(2, 2).field(0, 5).field(0, 5).field(5 - 4, 4);
    // The five 3-bit lengths in the order 16, 17, 18, 0, 8, so only symbol 8 gets a code, of
    // length 1.
    w.field(0, 3).field(0, 3).field(0, 3).field(0, 3).field(1, 3);
    // 257 literal lengths and 1 distance length, 258 in all, sent as alternating 0 and 1 bits.
    // Each should decode as 8.
    for (int i = 0; i < 258; i++)
        w.field(static_cast<uint32_t>(i & 1), 1);
    // Padding, so the result comes from the codes and not from running out of input.
    w.field(0, 16);
    EXPECT_EQ(inMemory(w.result()).result, 2);
}

// ---- fixed blocks ------------------------------------------------------------

TEST_F(InflateTest, FixedBlockInvalidSymbols) {
    struct Case { const char* name; int literal; int distance; };
    const Case cases[] = {
        {"literal/length 286", 286, -1},
        {"literal/length 287", 287, -1},
        {"distance 30", 257, 30},
        {"distance 31", 257, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        fixedHeader(w, true);
        BlockBody body{fixedLiterals(), fixedDistances(), w};
        body.text("ab");
        // The invalid symbol is sent directly through the fixed code. For the distance cases it
        // follows literal/length symbol 257 (length 3, no extra bits).
        fixedLiterals().write(w, c.literal);
        if (c.distance >= 0)
            fixedDistances().write(w, c.distance);
        body.end();
        EXPECT_EQ(inMemory(w.result()).result, 1);
    }
}

TEST_F(InflateTest, FixedBlockOverTheWholeAlphabet) {
    BitWriter w;
    fixedHeader(w, true);
    BlockBody body{fixedLiterals(), fixedDistances(), w};
    Bytes expected;
    for (int b = 0; b < 256; b++) {
        body.literal(b);
        expected.push_back(static_cast<uint8_t>(b));
    }
    // Every length bucket once, each at its largest extra value, distance 1.
    for (int length : {3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 30, 34, 42, 50, 58, 66,
                       82, 98, 114, 130, 162, 194, 226, 257, 258}) {
        body.copy(length, 1);
        // Distance 1 after literal 255 repeats byte 255.
        expected.insert(expected.end(), static_cast<size_t>(length), 255);
    }
    body.end();
    Decoded d = inMemory(w.result());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, expected);
}

// ---- back-references and the window ---------------------------------------------

TEST_F(InflateTest, BackReferences) {
    struct Case { const char* name; std::string prefix; int length; int distance; std::string expected; };
    const Case cases[] = {
        {"distance 1, length 258", "x", 258, 1, std::string(259, 'x')},
        {"overlapping", "abc", 10, 3, "abcabcabcabca"},
        {"plain", "abcdef", 3, 6, "abcdefabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        fixedHeader(w, true);
        BlockBody{fixedLiterals(), fixedDistances(), w}.text(c.prefix).copy(c.length, c.distance).end();
        Decoded d = inMemory(w.result());
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.out, bytesOf(c.expected));
    }
}

TEST_F(InflateTest, DistanceOfAWholeWindow) {
    // 32768 bytes stored, then copies from 32768 back: the window has just
    // been flushed and wrapped, and the source is its first byte.
    const Bytes first = patternBytes(32768, 11);
    BitWriter w;
    for (size_t at = 0; at < first.size(); at += 16384) {
        // Each stored block holds 16384 bytes, with the complement built by XOR. BFINAL is 0
        // because the fixed block follows.
        w.field(0, 1).field(0, 2).alignToByte().field(16384, 16).field(0xFFFF ^ 16384, 16);
        w.bytes(Bytes(first.begin() + static_cast<long>(at), first.begin() + static_cast<long>(at) + 16384));
    }
    fixedHeader(w, true);
    // The second copy starts 32768 back from byte 32768 + 258, which is byte 258 of the first
    // data. That is why 358 bytes of it are expected in all.
    BlockBody{fixedLiterals(), fixedDistances(), w}.copy(258, 32768).copy(100, 32768).end();
    Decoded d = inMemory(w.result());
    ASSERT_EQ(d.result, 0);
    Bytes expected = first;
    expected.insert(expected.end(), first.begin(), first.begin() + 358);
    EXPECT_EQ(d.out, expected);
}

// Back-references after a prefix of stored bytes, each case decoded three
// ways: as it is (the last bytes of a stream go through the careful loop),
// with bytes after the stream's end (so the fast loop, which wants 16 bytes
// of input ahead, takes the references), and from a file in 2048-byte
// pieces (the fast loop stops and starts again at every piece's end).
TEST_F(InflateTest, BackReferencesAtTheWindowsEdges) {
    struct Copy { int length, distance; };
    struct Case { const char* name; size_t prefix; std::vector<Copy> copies; };
    const Case cases[] = {
        {"distance 1, every short length and the longest", 10,
         {{3, 1}, {4, 1}, {7, 1}, {8, 1}, {9, 1}, {15, 1}, {16, 1}, {17, 1}, {258, 1}}},
        {"distances 2 to 7, patterns shorter than a word", 20,
         {{3, 2}, {8, 2}, {9, 3}, {17, 5}, {258, 7}, {15, 6}, {16, 4}, {10, 7}, {11, 6}}},
        {"distances of a word and more", 400,
         {{3, 8}, {4, 9}, {7, 10}, {8, 8}, {9, 8}, {16, 20}, {17, 9}, {258, 300}, {258, 8}}},
        {"source across the window's end", WindowSize + 100, {{258, 300}, {30, 200}}},
        {"source across the end with a short distance", WindowSize + 2, {{10, 3}, {20, 5}}},
        {"a whole window back from just past its end", WindowSize + 5, {{258, 32768}, {100, 32000}}},
        {"a match that ends exactly at the window's end, then literals", WindowSize - 258, {{258, 1000}}},
        {"a match that ends exactly at the window's end, then matches", WindowSize - 258, {{258, 1000}, {5, 5}, {3, 1}}},
        {"a match that runs over the window's end", WindowSize - 100, {{258, 1000}, {258, 2}}},
        {"literals up to the window's end, then a match", WindowSize - 1, {{3, 1}, {258, 32768}}},
        {"a short match that ends at the window's end", WindowSize - 3, {{3, 10}, {7, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = patternBytes(c.prefix, 3);
        BitWriter w;
        // The prefix goes out in stored blocks of at most 16384 bytes, since LEN is a 16-bit
        // field.
        for (size_t at = 0; at < expected.size(); at += 16384) {
            size_t n = std::min<size_t>(16384, expected.size() - at);
            w.field(0, 1).field(0, 2).alignToByte().field(static_cast<uint32_t>(n), 16);
            w.field(static_cast<uint32_t>(0xFFFF ^ n), 16);
            w.bytes(Bytes(expected.begin() + static_cast<long>(at),
                          expected.begin() + static_cast<long>(at + n)));
        }
        fixedHeader(w, true);
        BlockBody body{fixedLiterals(), fixedDistances(), w};
        for (const Copy& copy : c.copies) {
            body.copy(copy.length, copy.distance);
            // The expected bytes are copied one at a time, which gives overlapping copies the same
            // result the decoder must produce.
            for (int i = 0; i < copy.length; i++)
                expected.push_back(expected[expected.size() - static_cast<size_t>(copy.distance)]);
        }
        // More literals than the window has spare bytes past its end.
        const std::string tail = "and the stream ends here";
        body.text(tail);
        body.end();
        expected.insert(expected.end(), tail.begin(), tail.end());
        const Bytes stream = w.result();
        Bytes padded = stream;
        // 64 bytes of 0x5A after the stream. They are not Deflate data; they only give the decoder
        // input to look ahead into.
        padded.insert(padded.end(), 64, 0x5A);

        Decoded careful = inMemory(stream);
        EXPECT_EQ(careful.result, 0);
        EXPECT_TRUE(careful.out == expected) << "careful loop";
        Decoded fast = inMemory(padded);
        EXPECT_EQ(fast.result, 0);
        EXPECT_TRUE(fast.out == expected) << "fast loop";
        Decoded file = fromFile(stream);
        EXPECT_EQ(file.result, 0);
        EXPECT_TRUE(file.out == expected) << "file mode";
    }
}

// A reference to before the stream's first byte takes what the window holds
// there from the stream before; the window is not cleared between streams.
TEST_F(InflateTest, WindowCarriesOverBetweenStreams) {
    const Bytes first = patternBytes(WindowSize, 5);
    // Decodes a whole window of data first and checks it, so the window holds its last bytes.
    ASSERT_EQ(inMemory(zlibDeflate(first, 6)).out, first);
    BitWriter w;
    fixedHeader(w, true);
    // A copy from 5 back at the very start of the second stream. It can only take bytes left in
    // the window by the first stream, because the fixture does not reset state between the two
    // decodes.
    BlockBody{fixedLiterals(), fixedDistances(), w}.copy(5, 5).end();
    Decoded d = inMemory(w.result());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, Bytes(first.end() - 5, first.end()));
}

// ---- flushing --------------------------------------------------------------------

TEST_F(InflateTest, FileModeFlushesEveryIoSizeAndStagesTheRest) {
    // The expected flushed counts are whole multiples of IoSize, with the remainder staged.
    static_assert(IoSize % WindowSize == 0, "the cases assume whole windows to a flush");
    struct Case { size_t size; uint32_t flushed; uint32_t staged; };
    const Case cases[] = {
        {0, 0, 0},
        {2047, 0, 2047},
        {5000, 0, 5000},
        {IoSize - 1, 0, IoSize - 1},
        {IoSize, IoSize, 0},    // full windows that fill one flush, nothing staged
        {IoSize + 34464, IoSize, 34464},
        {3 * IoSize + 3392, 3 * IoSize, 3392},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes data = patternBytes(c.size, 1);
        Decoded d = fromFile(zlibDeflate(data, 6));
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.flushed, c.flushed);
        EXPECT_EQ(d.staged, c.staged);
        EXPECT_EQ(d.out, data);
    }
}

TEST_F(InflateTest, MemoryModeStopsAtTheLimit) {
    const Bytes data = patternBytes(10000, 9);
    const Bytes stream = zlibDeflate(data, 6);
    struct Case { size_t capacity; bool overflow; };
    // The stream decodes to 10000 bytes, so only capacities below that overflow. A capacity of 0
    // keeps no bytes at all.
    const Case cases[] = {{10000, false}, {20000, false}, {9999, true}, {3000, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        Decoded d = inMemory(stream, c.capacity);
        // Overflow still returns 0. The output is only cut at the limit.
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.overflow, c.overflow);
        size_t kept = std::min(c.capacity, data.size());
        EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + static_cast<long>(kept)));
    }
}

// ---- empty codes and truncated input ------------------------------------------------

TEST_F(InflateTest, EmptyCodes) {
    const std::vector<int> literals = completeLengths(260);
    struct Case { const char* name; std::vector<int> literals, distances; bool copy; int result; };
    const Case cases[] = {
        {"literal-only block, empty distance code", literals, {0}, false, 0},
        {"back-reference through an empty distance code", literals, {0}, true, 1},
        {"empty literal/length code", std::vector<int>(260, 0), {1}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        dynamicHeader(w, true, 260, static_cast<int>(c.distances.size()),
                      plainItems(concat(c.literals, c.distances)));
        // With every literal length at zero no body can be written, because Code::write would
        // throw. The header then comes straight before the padding.
        if (std::count(c.literals.begin(), c.literals.end(), 0) != 260) {
            Code lit(c.literals);
            // A back-reference with a distance symbol sent through nothing.
            BlockBody body{lit, lit, w};
            body.text("Hi");
            // Length symbol 258 with no distance bits after it. The decoder has to read a distance
            // through the empty code.
            if (c.copy) lit.write(w, 258);
            body.end();
        }
        w.field(0, 32);   // so that only the empty code can stop it
        Decoded d = inMemory(w.result());
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.out, bytesOf("Hi"));
        }
    }
    // A code-length code whose lengths are all zero.
    BitWriter w;
    // HLIT 0, HDIST 0 and HCLEN 15, then all 19 code-length lengths as 0, so the code-length code
    // is empty. 64 more zero bits follow.
    w.field(1, 1).field(2, 2).field(0, 5).field(0, 5).field(15, 4).field(0, 19 * 3).field(0, 64);
    EXPECT_EQ(inMemory(w.result()).result, 1);
}

std::string sampleText(size_t n) {
    static const char* words[] = {"deflate ", "window ", "block ", "the ", "of ", "code ",
                                  "length ", "distance ", "Huffman ", "table\n", "stored, "};
    // A fixed seed, so equal n gives equal text, and a shorter text is a prefix of a longer one.
    std::mt19937 random(7);
    std::string s;
    while (s.size() < n)
        s += words[random() % 11];
    s.resize(n);
    return s;
}

// Every proper prefix of a stream ends with 1, in memory mode and in file
// mode; the whole stream decodes.
TEST_F(InflateTest, TruncatedStreamsEndWithOne) {
    const Bytes text = bytesOf(sampleText(3000));
    struct Case { const char* name; Bytes stream; };
    const Case cases[] = {
        {"stored", zlibDeflate(text, 0)},
        {"fixed", zlibDeflate(text, 6, Z_FIXED)},
        {"dynamic", zlibDeflate(text, 9)},
        {"hand-made fixed", [] {
             BitWriter w;
             fixedHeader(w, true);
             BlockBody{fixedLiterals(), fixedDistances(), w}.text("a").copy(258, 1).end();
             return w.result();
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(inMemory(c.stream).result, 0);
        // Every cut from 0 up to one byte short of the whole stream. A capacity of 4096 holds all
        // the output of these streams, so only the truncation can stop them.
        for (size_t cut = 0; cut < c.stream.size(); cut++) {
            Bytes prefix(c.stream.begin(), c.stream.begin() + static_cast<long>(cut));
            ASSERT_EQ(inMemory(prefix, 4096).result, 1) << "cut at " << cut;
        }
        // In file mode the whole stream is in the file, and compressedSize alone cuts it: at the
        // start, in the middle, and one byte before the end.
        for (size_t cut : {size_t(0), c.stream.size() / 2, c.stream.size() - 1})
            EXPECT_EQ(fromFile(c.stream, static_cast<uint32_t>(cut)).result, 1) << "file cut at " << cut;
    }
}

// ---- round trips against zlib ----------------------------------------------------

enum class Kind { Text, Random, Zeros, Mixed };

Bytes sampleData(Kind kind, size_t n) {
    // Seeded from the size and the kind, so each sample is the same on every run.
    std::mt19937 random(static_cast<unsigned>(n) * 31 + static_cast<unsigned>(kind));
    Bytes data;
    switch (kind) {
    case Kind::Text: return bytesOf(sampleText(n));
    case Kind::Random:
        data.resize(n);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        return data;
    case Kind::Zeros: return Bytes(n, 0);
    case Kind::Mixed:
        while (data.size() < n) {
            // Runs of 1 to 5000 bytes, chosen from text, random bytes, one repeated byte, or a
            // repeat of earlier data.
            size_t run = 1 + random() % 5000;
            switch (random() % 4) {
            case 0: { Bytes t = bytesOf(sampleText(run)); data.insert(data.end(), t.begin(), t.end()); break; }
            case 1: for (size_t i = 0; i < run; i++) data.push_back(static_cast<uint8_t>(random())); break;
            case 2: data.insert(data.end(), run, static_cast<uint8_t>(random())); break;
            default:   // a repeat of something far back
                if (!data.empty()) {
                    size_t from = random() % data.size();
                    // The index always stays below data.size(), so a short source is repeated over
                    // and over. The source can lie further back than any window.
                    for (size_t i = 0; i < run; i++) data.push_back(data[from + i % (data.size() - from)]);
                }
            }
        }
        // The last run may overshoot n. It is cut back here.
        data.resize(n);
        return data;
    }
    return data;
}

// A table allocation that fails is the fatal error "not enough memory", at
// whichever allocation it happens, and leaves nothing allocated behind
// (LeakSanitizer checks at exit); the next stream decodes as usual.
const Bytes* guardedStream;
// 131072 bytes, enough for the 100000-byte sample with room to spare.
uint8_t guardedOutput[1 << 17];

void decodeGuardedStream() {
    InputBuffer.cursor = guardedStream->data();
    InputBuffer.available = static_cast<int32_t>(guardedStream->size());
    OutputBuffer.cursor = guardedOutput;
    OutputBuffer.count = 0;
    OutputBuffer.limit = guardedOutput + sizeof guardedOutput;
    ExtractRun.memoryMode = true;
    decodeEntryStream();
    ExtractRun.memoryMode = false;
}

std::vector<std::string> boxTexts;
// Records the box's text and answers AnswerOk, so no real message box is shown.
int recordBox(const char* text, const char*, unsigned, bool) {
    boxTexts.push_back(text);
    return AnswerOk;
}

TEST_F(InflateTest, AllocationFailureIsFatal) {
    const Bytes data = sampleData(Kind::Mixed, 100000);
    const Bytes stream = zlibDeflate(data, 9);
    guardedStream = &stream;
    posixResetFaults();
    decodeGuardedStream();
    // The number of allocations in a run that succeeds. Each of them is made to fail in turn
    // below.
    const unsigned allocations = PosixCalls.allocs;
    ASSERT_GT(allocations, 6u) << "a stream with several blocks and sub-tables";

    PosixMessageBoxHook = recordBox;
    for (unsigned failing = 1; failing <= allocations; failing++) {
        SCOPED_TRACE(failing);
        posixResetFaults();
        PosixFaults.failAllocAt = failing;
        boxTexts.clear();
        // Gives 0 when armed. The failing allocation is expected to bring control back here with 2
        // before decodeGuardedStream returns.
        int result = ARM_ABORT_POINT(RunPoint);
        if (result == 0) {
            decodeGuardedStream();
            ADD_FAILURE() << "returned";
        }
        disarmAbortPoint(RunPoint);
        // The decode did not get as far as resetting memoryMode itself, so it is reset here.
        ExtractRun.memoryMode = false;
        EXPECT_EQ(result, 2);
        EXPECT_EQ(boxTexts, std::vector<std::string>{"not enough memory"});
    }
    PosixMessageBoxHook = nullptr;
    posixResetFaults();
    // After every failure, a plain decode of the same stream must still give the same data.
    Decoded d = inMemory(stream);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.out == data);
}

struct Sample { Kind kind; size_t size; };
// Lets gtest print a parameter as kind number and size.
void PrintTo(const Sample& s, std::ostream* os) { *os << static_cast<int>(s.kind) << "/" << s.size; }

class InflateRoundTrip : public InflateTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(InflateRoundTrip, DecodesWhatZlibEncoded) {
    const Bytes data = sampleData(GetParam().kind, GetParam().size);
    struct Setting { int level; int strategy; };
    std::vector<Setting> settings;
    // Ten levels with the default strategy and three levels for each of four strategies: 22
    // settings in all.
    for (int level = 0; level <= 9; level++)
        settings.push_back({level, Z_DEFAULT_STRATEGY});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level : {1, 6, 9})
            settings.push_back({level, strategy});
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << "level " << s.level << " strategy " << s.strategy);
        const Bytes stream = zlibDeflate(data, s.level, s.strategy);
        // The capacity is exactly the data's size, so any extra output byte would set overflow.
        Decoded d = inMemory(stream, data.size());
        ASSERT_EQ(d.result, 0);
        EXPECT_FALSE(d.overflow);
        ASSERT_TRUE(d.out == data);
        // File mode runs for a subset of settings: stored (level 0), the default level, and fixed
        // codes.
        if (s.level == 0 || s.level == 6 || s.strategy == Z_FIXED) {
            Decoded f = fromFile(stream);
            ASSERT_EQ(f.result, 0);
            ASSERT_TRUE(f.out == data);
            EXPECT_EQ(f.flushed, data.size() / IoSize * IoSize);
        }
    }
}

// Input in small pieces, each in a buffer whose bytes past the piece are
// junk, as the archive's input buffer holds what an earlier read left: the
// fast loop starts again at every piece with few bytes available, the
// careful loop takes the rest across the pieces' ends.
namespace small_pieces {
DecoderInput input;
const uint8_t* at;
const uint8_t* end;
size_t size;
// The largest piece is 40 bytes, so at least 56 bytes of junk follow each piece.
uint8_t piece[64 + 32];
Bytes out;

int nextPiece(uint16_t& slot) {
    // Returning 0 signals that there is no more input.
    if (at == end)
        return 0;
    const size_t n = std::min<size_t>(size, static_cast<size_t>(end - at));
    std::memcpy(piece, at, n);
    // Fills the rest of the buffer with 0xA5, so any read past the piece gets junk instead of the
    // next bytes.
    std::memset(piece + n, 0xA5, sizeof piece - n);
    at += n;
    // The piece's first byte goes through slot, and the remaining n - 1 bytes through the input
    // cursor. 8 is returned alongside them.
    slot = piece[0];
    input.cursor = piece + 1;
    input.available = static_cast<int32_t>(n - 1);
    return 8;
}

void take(const uint8_t* bytes, uint32_t count) {
    out.insert(out.end(), bytes, bytes + count);
}
}  // namespace small_pieces

TEST_F(InflateTest, SmallPiecesWithOtherBytesAfterThem) {
    const Bytes data = sampleData(Kind::Mixed, 300000);
    const Bytes stream = zlibDeflate(data, 6);
    // Each piece size from 14 to 40 bytes.
    for (size_t size = 14; size <= 40; size++) {
        SCOPED_TRACE(size);
        small_pieces::input = {nullptr, 0};
        small_pieces::at = stream.data();
        small_pieces::end = stream.data() + stream.size();
        small_pieces::size = size;
        small_pieces::out.clear();
        // The input, the function that gives the next piece, and the function that takes output.
        const DecoderIo io = {&small_pieces::input, small_pieces::nextPiece, small_pieces::take};
        ASSERT_EQ(decodeStream(io), 0);
        ASSERT_TRUE(small_pieces::out == data);
    }
}

// The whole stream as one piece that ends where readable memory ends: a
// read past the input faults. Rows: streams the fast loop starts on near
// their end, among them what fuzz_inflate found reading 8 bytes past an
// 18-byte input (its first byte chose the harness's mode).
namespace page_end {
DecoderInput input;
Bytes out;

// Gives nothing more, so the input set in the test is all there is.
int noMore(uint16_t&) { return 0; }

void take(const uint8_t* bytes, uint32_t count) {
    out.insert(out.end(), bytes, bytes + count);
}
}  // namespace page_end

TEST_F(InflateTest, ReadsNothingPastTheInput) {
    const Bytes text = sampleData(Kind::Text, 5000);
    const Bytes whole = zlibDeflate(text, 6);
    struct Case { const char* name; Bytes stream; int result; const Bytes* out; };
    const Case cases[] = {
        {"fuzz_inflate's overread",
         {0x4a, 0x49, 0x24, 0x92, 0x80, 0x49, 0x01, 0x93, 0x11, 0x24, 0x49, 0x01, 0xad, 0x71, 0xff, 0xff, 0x00},
         1, nullptr},
        {"a whole stream", whole, 0, &text},
        {"the stream less its last byte", Bytes(whole.begin(), whole.end() - 1), 1, nullptr},
        {"its first 40 bytes", Bytes(whole.begin(), whole.begin() + 40), 1, nullptr},
    };
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of whole pages that hold the stream, rounded up. For example, a 17-byte
        // stream with 4096-byte pages needs 1.
        const size_t pages = (c.stream.size() + page - 1) / page;
        uint8_t* const map = static_cast<uint8_t*>(
            mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(map, MAP_FAILED);
        // The page after the stream becomes inaccessible, so a read just past the stream's last
        // byte faults.
        ASSERT_EQ(mprotect(map + pages * page, page, PROT_NONE), 0);
        // Places the stream so that its last byte is the last byte before the inaccessible page.
        uint8_t* const start = map + pages * page - c.stream.size();
        std::memcpy(start, c.stream.data(), c.stream.size());
        page_end::input = {start, static_cast<int32_t>(c.stream.size())};
        page_end::out.clear();
        const DecoderIo io = {&page_end::input, page_end::noMore, page_end::take};
        EXPECT_EQ(decodeStream(io), c.result);
        if (c.out) {
            EXPECT_TRUE(page_end::out == *c.out);
        }
        // Unmaps both the stream's pages and the guard page.
        munmap(map, (pages + 1) * page);
    }
}

std::vector<Sample> samples() {
    std::vector<Sample> all;
    for (Kind kind : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Mixed})
        for (size_t size : {0, 1, 2, 2047, 2048, 2049, 65536, 1000003})
            all.push_back({kind, size});
    return all;
}

std::string sampleName(const testing::TestParamInfo<Sample>& info) {
    static const char* const names[] = {"Text", "Random", "Zeros", "Mixed"};
    // The test name is the kind followed by the size, for example "Mixed65536".
    return names[static_cast<int>(info.param.kind)] + std::to_string(info.param.size);
}

INSTANTIATE_TEST_SUITE_P(Samples, InflateRoundTrip, ::testing::ValuesIn(samples()), sampleName);

}  // namespace
