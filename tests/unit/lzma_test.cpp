// The LZMA decoder against liblzma: entries liblzma encodes at every
// dictionary class, from text, random and long-match data, with and
// without the end marker, fed in pieces of several sizes; ZIP's header and
// the decoder's limits; damaged and truncated streams; its memory.
#include <gtest/gtest.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzma.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "support/lzma_reference.h"

// From the AddressSanitizer runtime the unit tests are built with: the
// bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

using Bytes = std::vector<uint8_t>;
using lzma_reference::Properties;
using lzma_reference::encodeEntry;

// ---- data ------------------------------------------------------------------------

// Words drawn with a skewed distribution, in lines: short and medium matches.
Bytes textData(size_t n, unsigned seed) {
    static const char* const words[] = {
        "the", "window", "of", "a", "decoder", "range", "and", "match", "literal", "length",
        "distance", "probability", "state", "byte", "input", "output", "stream", "entry",
        "archive", "dictionary", "to", "is", "in", "for", "with", "that", "every", "bit"};
    const size_t count = sizeof words / sizeof words[0];
    std::mt19937 random(seed);
    Bytes data;
    data.reserve(n + 16);
    while (data.size() < n) {
        const unsigned r = random() % 1000;
        const char* w = words[(r * r / 1000) * count / 1000];
        data.insert(data.end(), w, w + std::char_traits<char>::length(w));
        data.push_back(random() % 11 == 0 ? '\n' : ' ');
    }
    data.resize(n);
    return data;
}

Bytes randomData(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(n);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

// Random blocks, each followed by copies of earlier stretches from up to
// `reach` bytes back, a few bytes changed in each: long matches at every
// distance up to reach, the first literal after each a matched literal.
Bytes longMatchData(size_t n, size_t reach, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data = randomData(std::min<size_t>(n, 4096), seed);
    while (data.size() < n) {
        const size_t back = 1 + random() % std::min(reach, data.size());
        const size_t length = 2 + random() % 2000;
        const size_t from = data.size() - back;
        for (size_t i = 0; i < length && data.size() < n; i++)
            data.push_back(data[from + i]);
        if (random() % 4 == 0 && data.size() < n)
            data.push_back(static_cast<uint8_t>(random()));
    }
    return data;
}

// A random block, a long run of zeros and the block again: one match
// `distance` back.
Bytes farRepeat(size_t block, size_t distance) {
    Bytes data = randomData(block, 7);
    data.resize(distance, 0);
    Bytes copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(block));
    data.insert(data.end(), copy.begin(), copy.end());
    return data;
}

// ---- our decoder, fed and drained as a caller would ---------------------------------

struct Decoded {
    int result = -1;
    Bytes out;
    size_t largestPiece = 0;
    size_t peakAllocated = 0;   // bytes allocated while output was taken
};

namespace feed {
DecoderInput input;
const uint8_t* at;
const uint8_t* end;
size_t piece;
Decoded* decoded;
size_t unwindAfter;   // output pieces before output() unwinds; 0: never
jmp_buf unwind;

int nextPiece(uint16_t& slot) {
    if (at == end)
        return 0;
    const size_t n = std::min<size_t>(piece, static_cast<size_t>(end - at));
    slot = *at;
    input.cursor = at + 1;
    input.available = static_cast<int32_t>(n - 1);
    at += n;
    return 8;
}

void take(const uint8_t* bytes, uint32_t count) {
    decoded->out.insert(decoded->out.end(), bytes, bytes + count);
    decoded->largestPiece = std::max<size_t>(decoded->largestPiece, count);
    decoded->peakAllocated = std::max(decoded->peakAllocated, __sanitizer_get_current_allocated_bytes());
    if (unwindAfter && --unwindAfter == 0)
        longjmp(unwind, 1);
}
}  // namespace feed

// The entry's data in pieces of `piece` bytes (SIZE_MAX: one piece).
Decoded decode(const Bytes& entry, uint32_t size, bool endMarker, size_t piece = SIZE_MAX) {
    Decoded d;
    feed::input = {nullptr, 0};
    feed::at = entry.data();
    feed::end = entry.data() + entry.size();
    feed::piece = piece;
    feed::decoded = &d;
    feed::unwindAfter = 0;
    const DecoderIo io = {&feed::input, feed::nextPiece, feed::take};
    d.result = decodeLzmaStream(io, size, endMarker);
    return d;
}

uint32_t sizeOf(const Bytes& data) { return static_cast<uint32_t>(data.size()); }

// How the entry's end is told: ZIP's flag bit 1 and whether the size is known.
struct Framing {
    const char* name;
    bool sizeKnown;
    bool endMarker;
};
const Framing SizeOnly = {"size", true, false};
const Framing SizeAndMarker = {"size+marker", true, true};
const Framing MarkerOnly = {"marker", false, true};

// ---- every dictionary class -----------------------------------------------------------

struct ClassCase {
    const char* name;
    uint32_t dictionary;
    Bytes (*data)();
    uint32_t level;
    std::vector<Framing> framings;
    std::vector<size_t> pieces;   // input piece sizes besides the whole entry
};

std::ostream& operator<<(std::ostream& o, const ClassCase& c) { return o << c.name; }

const std::vector<ClassCase>& classCases() {
    static const std::vector<ClassCase> cases = {
        // 4 KiB: the window comes round every 4 KiB, matches reach across its end.
        {"Window4KiBText", 4096, [] { return textData(300000, 1); }, 6,
         {SizeOnly, SizeAndMarker, MarkerOnly}, {1, 7, 4093}},
        {"Window4KiBLongMatches", 4096, [] { return longMatchData(200000, 4096, 2); }, 6,
         {SizeOnly, MarkerOnly}, {13}},
        // Literals only: random bytes.
        {"Window64KiBRandom", 65536, [] { return randomData(300000, 3); }, 6,
         {SizeOnly, SizeAndMarker, MarkerOnly}, {4093}},
        {"Window64KiBLongMatches", 65536, [] { return longMatchData(1 << 20, 65536, 4); }, 6,
         {SizeOnly, MarkerOnly}, {4093}},
        {"Window1MiBMixed",
         1 << 20,
         [] {
             Bytes data = textData(1 << 20, 5);
             Bytes more = longMatchData(2 << 20, 1 << 20, 6);
             data.insert(data.end(), more.begin(), more.end());
             Bytes noise = randomData(200000, 7);
             data.insert(data.end(), noise.begin(), noise.end());
             return data;
         },
         6, {SizeOnly, SizeAndMarker, MarkerOnly}, {65536}},
        {"Window8MiBLongMatches", 8 << 20, [] { return longMatchData(12 << 20, 8 << 20, 8); }, 1,
         {SizeAndMarker}, {}},
        // The largest window, allocated whole when the size is not known,
        // with a match from 40 MiB back.
        {"Window64MiBFarMatch", 64 << 20, [] { return farRepeat(1 << 20, 40 << 20); }, 1,
         {MarkerOnly, SizeOnly}, {}},
    };
    return cases;
}

class LzmaClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(LzmaClasses, DecodesWhatLiblzmaEncoded) {
    const ClassCase& c = GetParam();
    const Bytes data = c.data();
    Properties p;
    p.dictionary = c.dictionary;
    for (const Framing& f : c.framings) {
        SCOPED_TRACE(f.name);
        const Bytes entry = encodeEntry(data, p, f.endMarker, c.level);
        ASSERT_FALSE(entry.empty());
        const uint32_t size = f.sizeKnown ? sizeOf(data) : LzmaSizeUnknown;
        Bytes reference;
        ASSERT_TRUE(lzma_reference::decodeEntry(entry.data(), entry.size(), size, f.endMarker, reference));
        ASSERT_TRUE(reference == data);

        std::vector<size_t> pieces = c.pieces;
        pieces.push_back(SIZE_MAX);
        for (size_t piece : pieces) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Decoded d = decode(entry, size, f.endMarker, piece);
            EXPECT_EQ(d.result, DecodeOk);
            ASSERT_EQ(d.out.size(), data.size());
            EXPECT_TRUE(d.out == data);
            EXPECT_LE(d.largestPiece, 65536u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, LzmaClasses, ::testing::ValuesIn(classCases()),
                         [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.name); });

// ---- the literal coder's and positions' properties --------------------------------------

TEST(LzmaProperties, EveryLiteralAndPositionSplit) {
    struct Split { unsigned lc, lp, pb; };
    const Split splits[] = {{0, 0, 0}, {3, 0, 2}, {4, 0, 4}, {0, 4, 4}, {1, 3, 0}, {2, 2, 1}};
    Bytes data = textData(150000, 9);
    const Bytes matches = longMatchData(150000, 30000, 10);
    data.insert(data.end(), matches.begin(), matches.end());
    for (const Split& s : splits) {
        SCOPED_TRACE("lc " + std::to_string(s.lc) + " lp " + std::to_string(s.lp) + " pb " + std::to_string(s.pb));
        Properties p;
        p.lc = s.lc;
        p.lp = s.lp;
        p.pb = s.pb;
        p.dictionary = 65536;
        const Bytes entry = encodeEntry(data, p, true);
        ASSERT_FALSE(entry.empty());
        const Decoded d = decode(entry, sizeOf(data), true, 4093);
        EXPECT_EQ(d.result, DecodeOk);
        EXPECT_TRUE(d.out == data);
    }
}

// ---- ZIP's header and the limits ------------------------------------------------------

TEST(LzmaHeader, RefusedBeforeAnythingIsAllocatedOrDecoded) {
    const Bytes data = textData(20000, 11);
    const Bytes good = encodeEntry(data, Properties(), true);
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;   // written at `at`
        int result;
    };
    const Case cases[] = {
        {"properties size 4", 2, {4, 0}, DecodeUnsupported},
        {"properties size 6", 2, {6, 0}, DecodeUnsupported},
        {"properties size 0x0105", 2, {5, 1}, DecodeUnsupported},
        {"lc 3 + lp 2", 4, {(0 * 5 + 2) * 9 + 3}, DecodeUnsupported},
        {"lc 5", 4, {5}, DecodeUnsupported},
        {"lc 8", 4, {8}, DecodeUnsupported},
        {"pb 5", 4, {(5 * 5 + 0) * 9 + 0}, DecodeUnsupported},
        {"properties byte 255", 4, {255}, DecodeUnsupported},
        {"dictionary 64 MiB + 1", 5, {1, 0, 0, 4}, DecodeUnsupported},
        {"dictionary 128 MiB", 5, {0, 0, 0, 8}, DecodeUnsupported},
        {"dictionary 4 GiB - 1", 5, {255, 255, 255, 255}, DecodeUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes entry = good;
        std::copy(c.bytes.begin(), c.bytes.end(), entry.begin() + static_cast<std::ptrdiff_t>(c.at));
        posixResetFaults();
        const Decoded d = decode(entry, sizeOf(data), true);
        EXPECT_EQ(d.result, c.result);
        EXPECT_TRUE(d.out.empty());
        EXPECT_EQ(PosixCalls.allocs, 0u);
    }
}

TEST(LzmaHeader, AcceptedEdges) {
    const Bytes data = textData(50000, 12);
    struct Case {
        const char* name;
        Properties p;
        uint32_t headerDictionary;   // written over the encoder's
        std::vector<uint8_t> version;
    };
    Properties most;
    most.lc = 4;
    most.lp = 0;
    most.pb = 4;
    most.dictionary = 4096;
    const Case cases[] = {
        // Any dictionary below 4 KiB is a 4 KiB window, as liblzma and 7-Zip have it.
        {"dictionary 0", Properties{3, 0, 2, 4096}, 0, {9, 20}},
        {"dictionary 1", Properties{3, 0, 2, 4096}, 1, {9, 20}},
        {"dictionary 64 MiB", Properties{3, 0, 2, 4096}, 64u << 20, {9, 20}},
        {"lc 4, pb 4", most, 4096, {9, 20}},
        {"any version", Properties{3, 0, 2, 4096}, 4096, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes entry = encodeEntry(data, c.p, false);
        ASSERT_FALSE(entry.empty());
        entry[0] = c.version[0];
        entry[1] = c.version[1];
        for (int i = 0; i < 4; i++)
            entry[5 + i] = static_cast<uint8_t>(c.headerDictionary >> (8 * i));
        const Decoded d = decode(entry, sizeOf(data), false, 1000);
        EXPECT_EQ(d.result, DecodeOk);
        EXPECT_TRUE(d.out == data);
    }
}

// The window is the dictionary or the entry, whichever is smaller: a 64 MiB
// dictionary costs 64 MiB only when the entry is that large or of unknown size.
TEST(LzmaWindow, LimitedByTheEntrysSize) {
    const Bytes data = textData(300000, 13);
    Properties p;
    p.dictionary = 64u << 20;
    const Bytes entry = encodeEntry(data, p, true, 1);
    ASSERT_FALSE(entry.empty());
    const size_t before = __sanitizer_get_current_allocated_bytes();
    {
        const Decoded sized = decode(entry, sizeOf(data), true);
        EXPECT_EQ(sized.result, DecodeOk);
        EXPECT_TRUE(sized.out == data);
        EXPECT_LT(sized.peakAllocated - before, 4u << 20);   // the window, the model and the output so far

        const Decoded unsized = decode(entry, LzmaSizeUnknown, true);
        EXPECT_EQ(unsized.result, DecodeOk);
        EXPECT_TRUE(unsized.out == data);
        EXPECT_GE(unsized.peakAllocated - before, 64u << 20);
    }
    EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before) << "the window outlived its stream";
}

// ---- damage ----------------------------------------------------------------------------

// Each case changes a good entry (text with long matches, so that its last
// symbols are matches) or the size and flag it is read with; liblzma must
// refuse it too, so that the case is damage indeed.
TEST(LzmaDamage, RefusedAsBadData) {
    Bytes data = textData(80000, 14);
    const Bytes tail(data.begin(), data.begin() + 3000);
    data.insert(data.end(), tail.begin(), tail.end());   // ends with one long match
    Properties p;
    p.dictionary = 65536;
    const Bytes marked = encodeEntry(data, p, true);
    const Bytes unmarked = encodeEntry(data, p, false);
    ASSERT_FALSE(marked.empty());
    ASSERT_FALSE(unmarked.empty());
    const uint32_t size = sizeOf(data);

    struct Case {
        const char* name;
        const Bytes* entry;
        size_t cut;                // bytes kept (SIZE_MAX: all)
        size_t flip;               // a byte whose bits are inverted (SIZE_MAX: none)
        uint32_t size;
        bool endMarker;
        bool truncated;            // what was passed on is the data's start
    };
    const size_t all = SIZE_MAX, none = SIZE_MAX;
    const Case cases[] = {
        {"cut inside the header", &marked, 7, none, size, true, true},
        {"cut after the header", &marked, 9, none, size, true, true},
        {"cut inside the coder's first bytes", &marked, 12, none, size, true, true},
        {"cut halfway", &marked, marked.size() / 2, none, size, true, true},
        {"cut halfway, no marker", &unmarked, unmarked.size() / 2, none, size, false, true},
        {"cut halfway, size unknown", &marked, marked.size() / 2, none, LzmaSizeUnknown, true, true},
        {"last byte missing", &marked, marked.size() - 1, none, size, true, true},
        {"last byte missing, size unknown", &marked, marked.size() - 1, none, LzmaSizeUnknown, true, true},
        {"coder's first byte not 0", &marked, all, 9, size, true, true},
        {"a byte after the marker changed", &marked, all, marked.size() - 1, LzmaSizeUnknown, true, false},
        // The last match runs past a size one short.
        {"size one short", &unmarked, all, none, size - 1, false, false},
        {"size one short, marker", &marked, all, none, size - 1, true, false},
        // The marker comes before the size's last byte.
        {"size one long, marker", &marked, all, none, size + 1, true, false},
        {"size unknown, no marker", &unmarked, all, none, LzmaSizeUnknown, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes entry = *c.entry;
        if (c.cut != all)
            entry.resize(c.cut);
        if (c.flip != none)
            entry[c.flip] ^= 0xFF;
        Bytes reference;
        EXPECT_FALSE(lzma_reference::decodeEntry(entry.data(), entry.size(), c.size, c.endMarker, reference))
            << "liblzma takes it";
        for (size_t piece : {size_t(1), size_t(4093), SIZE_MAX}) {
            const Decoded d = decode(entry, c.size, c.endMarker, piece);
            EXPECT_EQ(d.result, DecodeBadData) << "pieces of " << piece;
            EXPECT_LE(d.out.size(), data.size());
            if (c.truncated) {
                EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << "pieces of " << piece;
            }
        }
    }
}

// A stream made with a larger dictionary than its header claims reaches
// back beyond the window.
TEST(LzmaDamage, DistanceBeyondTheWindow) {
    const Bytes data = longMatchData(300000, 60000, 15);
    Properties p;
    p.dictionary = 65536;
    Bytes entry = encodeEntry(data, p, true);
    ASSERT_FALSE(entry.empty());
    entry[5] = 0;
    entry[6] = 0x10;   // 4 KiB
    entry[7] = 0;
    entry[8] = 0;
    Bytes reference;
    EXPECT_FALSE(lzma_reference::decodeEntry(entry.data(), entry.size(), sizeOf(data), true, reference));
    const Decoded sized = decode(entry, sizeOf(data), true);
    EXPECT_EQ(sized.result, DecodeBadData);
    EXPECT_TRUE(std::equal(sized.out.begin(), sized.out.end(), data.begin()));
    EXPECT_EQ(decode(entry, LzmaSizeUnknown, true).result, DecodeBadData);
}

// Random damage anywhere in a small stream that ends with its marker: the
// decoder refuses what liblzma refuses, and where liblzma still decodes the
// stream it gives the same bytes.
TEST(LzmaDamage, FlippedBitsAgreeWithLiblzma) {
    const Bytes data = longMatchData(20000, 5000, 16);
    Properties p;
    p.dictionary = 4096;
    const Bytes entry = encodeEntry(data, p, true);
    ASSERT_FALSE(entry.empty());
    std::mt19937 random(17);
    for (int i = 0; i < 400; i++) {
        Bytes damaged = entry;
        const size_t at = 9 + random() % (damaged.size() - 9);
        damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1u << (random() % 8)));
        const uint32_t size = i % 2 == 0 ? sizeOf(data) : LzmaSizeUnknown;
        Bytes reference;
        const bool theirs = lzma_reference::decodeEntry(damaged.data(), damaged.size(), size, true, reference, 1 << 20);
        const Decoded d = decode(damaged, size, true, 777);
        EXPECT_EQ(d.result, theirs ? DecodeOk : DecodeBadData) << "byte " << at;
        if (theirs) {
            EXPECT_TRUE(d.out == reference) << "byte " << at;
        }
    }
}

// ---- memory ----------------------------------------------------------------------------

TEST(LzmaMemory, AllocationFailureIsReported) {
    const Bytes data = textData(10000, 18);
    const Bytes entry = encodeEntry(data, Properties(), true);
    posixResetFaults();
    PosixFaults.failAllocAt = 1;
    const Decoded failed = decode(entry, sizeOf(data), true);
    posixResetFaults();
    EXPECT_EQ(failed.result, DecodeNoMemory);
    EXPECT_TRUE(failed.out.empty());
    const Decoded again = decode(entry, sizeOf(data), true);
    EXPECT_EQ(again.result, DecodeOk);
    EXPECT_TRUE(again.out == data);
}

// A caller may unwind out of output() (an abort, a failed write): the
// window stays until the next stream or releaseLzmaMemory.
TEST(LzmaMemory, UnwindOutOfOutputLeavesTheWindowToTheNextStream) {
    const Bytes data = textData(400000, 19);
    Properties p;
    p.dictionary = 8u << 20;
    const Bytes entry = encodeEntry(data, p, true);
    const size_t before = __sanitizer_get_current_allocated_bytes();

    for (volatile int round = 0; round < 2; round = round + 1) {
        static Decoded d;   // not in this frame: longjmp comes back to it
        d = Decoded();
        feed::input = {nullptr, 0};
        feed::at = entry.data();
        feed::end = entry.data() + entry.size();
        feed::piece = SIZE_MAX;
        feed::decoded = &d;
        feed::unwindAfter = 2;
        const DecoderIo io = {&feed::input, feed::nextPiece, feed::take};
        if (setjmp(feed::unwind) == 0) {
            decodeLzmaStream(io, LzmaSizeUnknown, true);
            ADD_FAILURE() << "output() was not called twice";
        }
        EXPECT_EQ(d.out.size(), 2u * 65536);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
        EXPECT_GE(__sanitizer_get_current_allocated_bytes() - before, 8u << 20);
    }
    // The second stream released the first one's window, and this the second's.
    EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, 9u << 20);
    releaseLzmaMemory();
    EXPECT_LT(__sanitizer_get_current_allocated_bytes() - before, 1u << 20);
}

}  // namespace
