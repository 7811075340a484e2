// The compressed resource block: the texts and the two dialog templates as
// the program's own decoder unpacks them, the catalogue block's layout, and
// damaged or overlong streams.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <string.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "messages/catalog.h"
#include "messages/resources.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "support/startup_fixture.h"

using namespace startupfx;

namespace {

// Fixture for the resource tests. Each test starts from a reset process state with the text and
// stream buffers allocated, and TearDown resets once more, so nothing allocated in one test
// carries over into the next.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessState();
        allocateTextBuffers();
        allocateStreamBuffers();
    }
    void TearDown() override { resetProcessState(); }

    // Unpacks a stream into a fresh catalogue block; 0 or the unwind's result.
    int unpack(const std::string& stream) {
        // The previous block is freed and the pointer cleared first. Every call then starts with
        // no catalogue block, which lets the overlong and failure cases check that CatalogBlock is
        // still null afterwards.
        platformFree(CatalogBlock);
        CatalogBlock = nullptr;
        // Each call counts only its own message boxes.
        Boxes.clear();
        // The lambda passed to guarded captures nothing, so the stream reaches it through this
        // static pointer. The pointer is set anew on every call and is only meaningful while
        // stream is alive.
        static const std::string* current;
        current = &stream;
        return guarded([] {
            // The size is narrowed to 32 bits. The largest stream in these tests comes from 200000
            // input bytes, far below that limit.
            unpackResourcesFrom(reinterpret_cast<const uint8_t*>(current->data()),
                                static_cast<uint32_t>(current->size()));
        });
    }
};

// Returns the message as a std::string, so EXPECT_EQ compares the contents and not the pointers.
std::string text(unsigned index) {
    return getMessage(index);
}

// ---- the texts -------------------------------------------------------------------------

// The source list: "index<TAB>text" lines, \n and \" escaped, missing
// entries empty.
std::vector<std::string> sourceTexts() {
    // There is one slot per message index. An index the list never names stays an empty string,
    // and an index of MessageCount or more throws from at() below.
    std::vector<std::string> texts(MessageCount);
    // SOURCE_DIR is a string macro pasted in front of the path. If the file cannot be opened the
    // loop never runs and every entry stays empty.
    std::ifstream in(SOURCE_DIR "/src/messages/texts.txt");
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab = line.find('\t');
        // The index is the decimal number in front of the tab. stoul throws on a line that does
        // not start with digits.
        unsigned index = static_cast<unsigned>(std::stoul(line.substr(0, tab)));
        std::string raw = line.substr(tab + 1), out;
        // Only \n and \" are unescaped; any other backslash, a trailing one included, is kept as
        // it stands. For example, backslash-n becomes a newline, while backslash-t stays as two
        // characters.
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == '"')) {
                out += raw[i + 1] == 'n' ? '\n' : '"';
                i++;
            } else {
                out += raw[i];
            }
        }
        // A later line with the same index replaces the earlier one.
        texts.at(index) = out;
    }
    return texts;
}

TEST_F(Resources, TextsUnpackAsListed) {
    // guarded returns 0 when unpackResources finishes without unwinding.
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    std::vector<std::string> expected = sourceTexts();
    // Without this check, an unreadable source list would make every expected text empty. Message
    // 39, one of the shown texts, must therefore have content.
    EXPECT_FALSE(expected[39].empty());
    for (unsigned i = 0; i < MessageCount; i++)
        EXPECT_EQ(text(i), expected[i]) << "message " << i;
    // Back to back in index order, each with one terminator.
    EXPECT_EQ(MessageOffsets[0], 0u);
    for (unsigned i = 0; i < MessageCount; i++)
        EXPECT_EQ(MessageOffsets[i + 1], MessageOffsets[i] + expected[i].size() + 1) << "entry " << i + 1;
    // Slot 52, MsgMainTemplate, holds the main dialog template right after the texts. getMessage
    // returns a pointer into CatalogBlock itself, not a copy.
    EXPECT_EQ(getMessage(MsgMainTemplate), CatalogBlock + MessageOffsets[52]);
}

// The texts the program shows, word for word.
TEST_F(Resources, TextsAsShown) {
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    // Indices left out here, such as 2, 3 and 12, are checked only against the source list in the
    // test above.
    struct { unsigned index; const char* text; } shown[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1, "Please insert disk %d in drive %s."},
        {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
        {5, "No password specified"},
        {6, "Incorrect password specified"},
        {7, "NOAUTO"},
        {8, "Setup"},
        {9, "AUTO"},
        {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {11, "Abort unzip operation?"},
        {13, "Unzip Aborted"},
        {16, "File %s already exists.  Overwrite file?"},
        {17, "No folder specified."},
        {21, "%d file(s) unzipped successfully"},
        {22, "To unzip all files in %s to the specified folder press the Unzip button."},
        {28, "Can't create output file: %s"},
        {29, "Unsupported compression method"},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
        {31, "Invalid ZIP header.  Possible cause: file transfer error."},
        {32, "Could not create \"%s\" - unzip operation cancelled."},
        {34, "Unzipping %s"},
        {35, "Error writing to %s.  Possible cause: disk full."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {37, "I/O error on file.  Possible cause: file transfer error."},
        {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
             "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
             "exist.\n\nYou can also unzip this file with a standard zip utility like Quobix or PKUNZIP."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you "
             "downloaded this file, try downloading again."},
        {45, "Drive %s is not a valid drive, unzip operation cancelled."},
        {48, "Unzip to Folder:"},
        {49, "TEMP"},
        {50, "Zip contains filenames longer than are allowed by\nWindows. Quobix Self-Extractor cannot "
             "process this\nZip file."},
        {51, "this self-extractor file"},
    };
    for (const auto& s : shown)
        EXPECT_EQ(text(s.index), s.text) << "message " << s.index;
    // Message 27 is checked only by its opening and by being at least 21 bytes longer than that
    // opening.
    const std::string notFound = "Quobix not found on your system.\n\n";
    EXPECT_EQ(text(27).substr(0, notFound.size()), notFound);
    EXPECT_GT(text(27).size(), notFound.size() + 20);
}

// ---- the dialog templates --------------------------------------------------------------

struct Item {
    // Holds one control as it is read back, in the order of the DLGITEMTEMPLATE fields. The class
    // and the text are each either a string or "#" followed by a decimal ordinal.
    uint32_t style, exStyle;
    int16_t x, y, cx, cy;
    uint16_t id;
    std::string className;   // "#128" for the atom 0x0080
    std::string text;
    uint16_t creationData;
};

// Holds the header fields in template order. valid stays false when any read ran past the
// available bytes.
struct Dialog {
    bool valid = false;
    uint32_t style = 0, exStyle = 0;
    uint16_t count = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string menu, className, title, face;
    uint16_t points = 0;
    std::vector<Item> items;
    size_t size = 0;   // bytes up to the end of the last item
};

// Reads a DLGTEMPLATE with its DLGITEMTEMPLATEs (DS_SETFONT form) from
// bytes, never past available.
class TemplateReader {
public:
    // The bytes must stay alive while read runs, and available bounds every read.
    TemplateReader(const uint8_t* bytes, size_t available) : p_(bytes), n_(available) {}

    // Fields are read in layout order: style, extended style, item count, position and size, menu,
    // class and title. The point size and face follow only when style bit 0x40 (DS_SETFONT) is
    // set.
    Dialog read() {
        Dialog d;
        d.style = u32();
        d.exStyle = u32();
        d.count = u16();
        d.x = s16(); d.y = s16(); d.cx = s16(); d.cy = s16();
        d.menu = nameOrOrdinal();
        d.className = nameOrOrdinal();
        d.title = string();
        if (d.style & 0x40) {
            d.points = u16();
            d.face = string();
        }
        // The item count is taken from the header as it stands, and the loop stops early once a
        // read has failed.
        for (unsigned i = 0; i < d.count && ok_; i++) {
            // Each item starts on a 4-byte boundary counted from the start of the template. An
            // offset of 41 becomes 44, and 44 stays 44.
            at_ = (at_ + 3) & ~size_t(3);
            Item item;
            item.style = u32();
            item.exStyle = u32();
            item.x = s16(); item.y = s16(); item.cx = s16(); item.cy = s16();
            item.id = u16();
            item.className = nameOrOrdinal();
            item.text = nameOrOrdinal();
            item.creationData = u16();
            // Creation data is skipped by its byte count and never read. Every expected item in
            // these tests carries 0.
            at_ += item.creationData;
            d.items.push_back(item);
        }
        // size is the end of the last item, without padding after it, which is 642 bytes for the
        // main template.
        d.size = at_;
        // Skipping creation data can move at_ past n_ without any failed read, so the end is
        // checked here as well.
        d.valid = ok_ && at_ <= n_;
        return d;
    }

private:
    // Past the end, the read returns 0 and clears ok_. Nothing later sets ok_ again, and at_ is
    // not advanced.
    uint16_t u16() {
        if (at_ + 2 > n_) {
            ok_ = false;
            return 0;
        }
        // Words are little-endian: the low byte comes first.
        uint16_t v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() {
        // The low word goes into its own statement because in "a | b" the order in which the two
        // u16 calls run would be unspecified. Reading them in order matters, since each call
        // advances at_.
        uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    // UTF-16 text of ASCII characters; anything else shows as '?'.
    std::string string() {
        std::string s;
        // The loop ends at a zero word or at the first failed read; a failed read also returns 0.
        for (uint16_t c = u16(); c != 0 && ok_; c = u16())
            s += c < 0x80 ? static_cast<char>(c) : '?';
        return s;
    }
    std::string nameOrOrdinal() {
        // An 0xFFFF marker is followed by an ordinal, shown as "#" plus its decimal value, so
        // 0x0080 becomes "#128". Anything else is a zero-terminated string, and a single zero word
        // gives "".
        if (at_ + 2 <= n_ && p_[at_] == 0xFF && p_[at_ + 1] == 0xFF) {
            at_ += 2;
            return "#" + std::to_string(u16());
        }
        return string();
    }

    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Every template tested here is expected to carry exactly this header style.
const uint32_t DialogStyle = 0x90C800C4;
// The class ordinals as nameOrOrdinal renders them.
const char* const Button = "#128";
const char* const Edit = "#129";
const char* const Static = "#130";

struct ExpectedItem {
    uint16_t id;
    const char* className;
    const char* text;
    uint32_t style;
    int16_t x, y, cx, cy;
};

// Controls in template order: id, class, text, style, then x, y, cx and cy. The last control names
// its class by the string "meter" rather than an ordinal.
const ExpectedItem MainItems[] = {
    {101, Static, "", 0x50020080, 6, 6, 162, 24},
    {105, Static, "Unzip to &folder: ", 0x50020000, 6, 32, 74, 8},
    {106, Edit, "", 0x50810080, 6, 40, 108, 12},
    {115, Button, "&Browse...", 0x50010000, 118, 39, 50, 14},
    {102, Button, "&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10},
    {111, Button, "", 0x50010003, 6, 70, 166, 10},
    {1, Button, "&Unzip", 0x50010001, 174, 6, 50, 14},
    {113, Button, "Run &Quobix", 0x50010000, 174, 24, 50, 14},
    {2, Button, "&Close", 0x50010000, 174, 42, 50, 14},
    {112, Button, "&About", 0x50010000, 174, 60, 50, 14},
    {104, Button, "&Help", 0x50010000, 174, 78, 50, 14},
    {103, Static, "", 0x50020080, 17, 82, 153, 8},
    {109, Static, "", 0x50020081, 6, 94, 218, 8},
    {201, "meter", "", 0x50800000, 6, 104, 218, 8},
};

const ExpectedItem PasswordItems[] = {
    {401, Static, "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
     0x50020000, 6, 6, 174, 24},
    {402, Edit, "", 0x508100A0, 6, 38, 174, 12},
    {1, Button, "OK", 0x50010001, 35, 56, 50, 14},
    {2, Button, "Cancel", 0x50010000, 101, 56, 50, 14},
};

// The extended style and creation-data size must be 0 for every item. If the counts differ,
// ASSERT_EQ returns from this helper before any index can run past the items.
void expectItems(const Dialog& d, const ExpectedItem* expected, size_t count) {
    ASSERT_EQ(d.items.size(), count);
    for (size_t i = 0; i < count; i++) {
        const Item& item = d.items[i];
        const ExpectedItem& e = expected[i];
        SCOPED_TRACE(testing::Message() << "item " << i << " (id " << e.id << ")");
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(item.className, e.className);
        EXPECT_EQ(item.text, e.text);
        EXPECT_EQ(item.style, e.style);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        EXPECT_EQ(item.creationData, 0u);
    }
}

TEST_F(Resources, MainDialogTemplate) {
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    const uint8_t* start = reinterpret_cast<const uint8_t*>(getMessage(MsgMainTemplate));
    // The bytes available run from the template's offset to the end of the usable part of the
    // block.
    Dialog d = TemplateReader(start, CatalogUsable - MessageOffsets[52]).read();
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.style, DialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.count, 14u);
    EXPECT_EQ(d.x, 94);
    EXPECT_EQ(d.y, 23);
    EXPECT_EQ(d.cx, 230);
    EXPECT_EQ(d.cy, 118);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.className, "");
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.points, 8u);
    EXPECT_EQ(d.face, "MS Sans Serif");
    expectItems(d, MainItems, sizeof MainItems / sizeof MainItems[0]);
    // The length the reader measures must equal the length the program declares.
    EXPECT_EQ(d.size, 642u);
    EXPECT_EQ(MainTemplateLength, 642u);
}

// The licence page, used where it lies in the block: on a 4-byte boundary
// after the main template. Decline (IDCANCEL) is the default button, so that
// Enter declines; the text is read-only and scrolls.
const ExpectedItem LicenseItems[] = {
    {301, Edit, "", 0x50A10844, 6, 6, 268, 154},
    {302, Button, "&Accept", 0x50010000, 168, 168, 50, 14},
    {2, Button, "&Decline", 0x50010001, 224, 168, 50, 14},
};

TEST_F(Resources, LicenseDialogTemplate) {
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    // With the main template at T, the licence template's offset must be the multiple of 4 in the
    // range T+642 to T+645.
    EXPECT_EQ(LicenseTemplateOffset % 4, 0u);
    EXPECT_GE(LicenseTemplateOffset, MessageOffsets[52] + MainTemplateLength);
    EXPECT_LT(LicenseTemplateOffset, MessageOffsets[52] + MainTemplateLength + 4);
    const uint8_t* start = reinterpret_cast<const uint8_t*>(CatalogBlock + LicenseTemplateOffset);
    Dialog d = TemplateReader(start, CatalogUsable - LicenseTemplateOffset).read();
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.style, DialogStyle);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.face, "MS Sans Serif");
    expectItems(d, LicenseItems, sizeof LicenseItems / sizeof LicenseItems[0]);
    // The unpacked stream ends 8 bytes after the licence template. CatalogueBlockLayout requires
    // those 8 bytes to be zero.
    EXPECT_EQ(ResourceBlockUnpackedLength, LicenseTemplateOffset + d.size + 8);
}

// The block: texts, the main template, the licence template, zeros up to
// the guard bytes, which are copied with the rest; the 1024 bytes start-up
// copies for the main dialog fit.
TEST_F(Resources, CatalogueBlockLayout) {
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    // Start-up copies MainDialogCopySize bytes from the template's start, more than the template's
    // 642, and all of them must lie inside the allocated block.
    const uint32_t templateAt = MessageOffsets[52];
    EXPECT_LE(ResourceBlockUnpackedLength, CatalogUsable);
    EXPECT_LE(templateAt + MainDialogCopySize, CatalogBlockSize);
    // The padding between the two templates must be zero.
    for (uint32_t i = templateAt + 642; i < LicenseTemplateOffset; i++)
        ASSERT_EQ(CatalogBlock[i], 0) << "byte " << i;
    // The last 8 bytes of the stream, and everything after them up to CatalogUsable, must be zero.
    for (uint32_t i = ResourceBlockUnpackedLength - 8; i < CatalogUsable; i++)
        ASSERT_EQ(CatalogBlock[i], 0) << "byte " << i;
    // The two bytes just past the usable part hold fixed guard values that unpacking must leave in
    // place.
    EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5617]), 0xDE);
    EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5618]), 0xAD);
}

TEST_F(Resources, PasswordDialogTemplate) {
    // The two buffers start with different fills, 0 and 0xEE. Equal first 414 bytes then show that
    // unpacking writes every one of them, whatever the buffer held before.
    std::vector<uint8_t> first(PasswordTemplateBufferSize, 0), second(PasswordTemplateBufferSize, 0xEE);
    unpackPasswordTemplate(first.data());
    Dialog d = TemplateReader(first.data(), first.size()).read();
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.style, DialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.count, 4u);
    EXPECT_EQ(d.x, 71);
    EXPECT_EQ(d.y, 71);
    EXPECT_EQ(d.cx, 186);
    EXPECT_EQ(d.cy, 76);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.className, "");
    EXPECT_EQ(d.title, "Quobix Self-Extractor - Password");
    EXPECT_EQ(d.points, 8u);
    EXPECT_EQ(d.face, "MS Sans Serif");
    expectItems(d, PasswordItems, sizeof PasswordItems / sizeof PasswordItems[0]);
    // The template proper is 406 bytes. The 8 more bytes that are unpacked, like the rest of the
    // zero-filled first buffer, are checked to be zero by the loop below.
    EXPECT_EQ(d.size, 406u);
    EXPECT_EQ(PasswordTemplateProperLength, 406u);
    EXPECT_EQ(PasswordTemplateUnpackedLength, 414u);
    for (size_t i = 406; i < first.size(); i++)
        ASSERT_EQ(first[i], 0) << "byte " << i;

    // Unpacked afresh, the same bytes again (the rest of the buffer is the
    // caller's zero fill).
    unpackPasswordTemplate(second.data());
    // In the second buffer everything past byte 414 is still 0xEE, so only the unpacked bytes are
    // compared.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 414, first.begin()));
}

// ---- the OEM to ANSI conversion ------------------------------------------------------------

const char* HookStart;
// HookStart and HookLength record the most recent call of the conversion.
uint32_t HookLength;

// A conversion that shows where it ran: letters to upper case, bytes of
// 0x80 and above to '?'.
void markingConversion(char* text, uint32_t length) {
    HookStart = text;
    HookLength = length;
    for (uint32_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z')
            text[i] = static_cast<char>(c - 32);
        else if (c >= 0x80)
            text[i] = '?';
    }
}

TEST_F(Resources, OemConversionCoversTheTextsOnly) {
    // HookStart is cleared first, so a non-null value afterwards proves the hook ran.
    HookStart = nullptr;
    PosixOemToAnsiHook = markingConversion;
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    // The length must equal the template's offset: all texts with their terminators, and not one
    // byte of the template.
    EXPECT_EQ(HookLength, MessageOffsets[52]);
    EXPECT_NE(HookStart, nullptr);
    EXPECT_EQ(text(8), "SETUP");
    // Message 51, the last text before the template, is converted as well.
    EXPECT_EQ(text(MsgMainTemplate - 1), "THIS SELF-EXTRACTOR FILE");
    // The template keeps its style bytes (0xC4, 0xC8, 0x90) and its texts.
    Dialog d = TemplateReader(reinterpret_cast<const uint8_t*>(getMessage(MsgMainTemplate)), 1024).read();
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.style, DialogStyle);
    expectItems(d, MainItems, sizeof MainItems / sizeof MainItems[0]);
}

// ---- damaged and overlong streams ------------------------------------------------------------

std::string deflated(const std::string& data, int level, const std::string& dictionary = "") {
    z_stream z = {};
    // Window bits of -15 give a raw deflate stream with no zlib header or checksum. Level 0 gives
    // stored blocks.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // With a dictionary, back-references may point into bytes the decoder never receives.
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    // The output has room for deflateBound plus some slack, so the single Z_FINISH call below can
    // finish the stream.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The string is trimmed to the bytes actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string filler(size_t size) {
    std::string s(size, '\0');
    // The generator is seeded by the size, so each size yields the same text on every run. The
    // nine symbols keep the text compressible.
    std::mt19937 random(size);
    for (char& c : s)
        c = "abcdefgh "[random() % 9];
    return s;
}

// Up to 5617 bytes fit; one byte more is a damaged executable. Stored and
// compressed blocks alike, and nothing is written past the usable part.
TEST_F(Resources, StreamsThatRunOverAreHeaderCorrupt) {
    // The cases surround the 5617-byte limit in both compressed (level 9) and stored (level 0)
    // form. At level 0, 70000 bytes need more than one stored block, since a stored block holds at
    // most 65535 bytes.
    struct { size_t size; int level; bool fits; } cases[] = {
        {5616, 9, true}, {5617, 9, true}, {5617, 0, true}, {5618, 9, false}, {5618, 0, false},
        {5619, 9, false}, {8000, 1, false}, {70000, 0, false}, {200000, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, level " << c.level);
        std::string data = filler(c.size);
        int result = unpack(deflated(data, c.level));
        if (c.fits) {
            ASSERT_EQ(result, 0);
            EXPECT_TRUE(Boxes.empty());
            ASSERT_NE(CatalogBlock, nullptr);
            // The first c.size bytes must equal the input exactly.
            EXPECT_EQ(std::string(CatalogBlock, c.size), data);
            EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5617]), 0xDE);
            EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5618]), 0xAD);
        } else {
            // An overlong stream ends the unpacking with 2 and a single header-corrupt box.
            EXPECT_EQ(result, 2);
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].text, HeaderCorrupt);
            // After the failure no catalogue block is left behind.
            EXPECT_EQ(CatalogBlock, nullptr);
        }
    }
}

// A damaged stream whose output stays inside the block is not noticed here
// (the stub checksum covers the stored stream); it must still end without
// touching memory outside the buffers.
TEST_F(Resources, DamagedStreamsStayInsideTheBuffers) {
    // The program's own compressed stream, as a byte string that can be cut or changed.
    std::string block(reinterpret_cast<const char*>(ResourceBlock), ResourceBlockLength);
    std::string dictionary = filler(3000);
    std::vector<std::string> streams = {
        block.substr(0, block.size() / 2),                        // cut short
        block.substr(0, 1),
        std::string(),
        deflated(dictionary.substr(1000, 2000) + "tail", 9, dictionary),   // distances before the start
        std::string("\x07\xFF\xFF\xFF", 4),                        // reserved block type
        std::string("\x00\x10\x00\xEF\xFF", 5) + "abc",             // stored length says 16, 3 follow
    };
    // A fixed seed makes every failing stream reproducible.
    std::mt19937 random(1234);
    for (int i = 0; i < 300; i++) {
        // Garbage streams are 1 to 1500 random bytes long.
        std::string garbage(1 + random() % 1500, '\0');
        for (char& c : garbage)
            c = static_cast<char>(random());
        streams.push_back(garbage);
        // A real stream with a few bytes changed.
        std::string changed = block;
        for (int k = 0; k < 3; k++)
            changed[random() % changed.size()] ^= static_cast<char>(1 + random() % 255);
        streams.push_back(changed);
    }
    for (size_t i = 0; i < streams.size(); i++) {
        SCOPED_TRACE(testing::Message() << "stream " << i);
        int result = unpack(streams[i]);
        // Either outcome is allowed, but it must be consistent. Success leaves no box and both
        // guard bytes in place; failure leaves exactly one header-corrupt box.
        if (result == 0) {
            ASSERT_NE(CatalogBlock, nullptr);
            EXPECT_TRUE(Boxes.empty());
            EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5617]), 0xDE);
            EXPECT_EQ(static_cast<uint8_t>(CatalogBlock[5618]), 0xAD);
        } else {
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].text, HeaderCorrupt);
        }
    }
}

// The unpacking buffer comes first, the catalogue block last; either one
// missing is a header-corrupt start, and nothing is left allocated.
TEST_F(Resources, AllocationFailures) {
    // A clean run after the fault counters are reset counts how many allocations unpacking makes.
    posixResetFaults();
    ASSERT_EQ(guarded([] { unpackResources(); }), 0);
    const unsigned allocations = PosixCalls.allocs;
    ASSERT_GE(allocations, 3u);
    // The first and the last allocation of the run are made to fail in turn.
    for (unsigned failing : {1u, allocations}) {
        SCOPED_TRACE(failing);
        posixResetFaults();
        PosixFaults.failAllocAt = failing;
        // The program's own stream is used, so the allocation failure is the only cause of the
        // error.
        EXPECT_EQ(unpack(std::string(reinterpret_cast<const char*>(ResourceBlock), ResourceBlockLength)), 2);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].text, HeaderCorrupt);
        EXPECT_EQ(CatalogBlock, nullptr);
    }
}

}  // namespace
