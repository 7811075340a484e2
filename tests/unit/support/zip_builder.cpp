/*
 * Builds ZIP archives byte by byte for tests, with per-entry overrides that let a test write wrong
 * names, sizes, CRCs or offsets, and reads archives back through zlib as a reference.
 * Entry::payload produces each entry's stored bytes: raw deflate or the content as is, optionally
 * encrypted with the traditional ZIP cipher. Builder::local lays out local headers, payloads and
 * data descriptors, and Builder::build appends the central directory and end record. Raw items
 * splice arbitrary bytes between entries. referenceContents walks an archive's central directory
 * to recover the file contents for comparison.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace ziptest {

// Seconds are halved, so odd seconds lose one; e.g. 12:30:45 gives (12<<11)|(30<<5)|22 = 25558.
uint16_t dosTime(unsigned hours, unsigned minutes, unsigned seconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The year is counted from 1980 and placed from bit 9 up, the month from bit 5 and the day in the
// low bits; values are not masked, so a field wider than its slot runs into the next.
uint16_t dosDate(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// zlib's crc32 seeded with 0 gives the CRC-32 that ZIP headers carry.
uint32_t crc32Of(const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A window of -15 makes zlib write raw deflate without its own header and trailer, as ZIP stores
// it. The buffer is sized from deflateBound plus slack so a single Z_FINISH call completes; the
// output is then trimmed to total_out.
std::string deflateRaw(const std::string& bytes, int level) {
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {

// Key state of the traditional ZIP cipher. crcStep advances a CRC-32 by one byte using zlib's
// table, without the usual pre- and post-inversion.
struct Keys {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    static uint32_t crcStep(uint32_t c, uint8_t b) {
        const z_crc_t* table = get_crc_table();
        return static_cast<uint32_t>(table[(c ^ b) & 0xFF]) ^ (c >> 8);
    }
    // Each plaintext byte is folded into k0, carried through k1 and into k2.
    void update(uint8_t plain) {
        k0 = crcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
    // The keystream byte depends only on k2.
    uint8_t stream() const {
        uint32_t t = (k2 | 2) & 0xFFFF;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
};

}  // namespace

// The keys are first primed with the password. The plaintext is 11 seeded noise bytes, then
// checkByte, then data, so the output is 12 bytes longer than data. Each byte is XORed with the
// stream byte of the keys as they stand before that byte, and only then folded into the keys as
// plaintext.
std::string encryptTraditional(const std::string& password, const std::string& data,
                               uint8_t checkByte, uint32_t seed) {
    Keys keys;
    for (unsigned char c : password)
        keys.update(c);
    std::string plain = noise(11, seed);
    plain.push_back(static_cast<char>(checkByte));
    plain += data;
    std::string out;
    out.reserve(plain.size());
    for (unsigned char p : plain) {
        out.push_back(static_cast<char>(p ^ keys.stream()));
        keys.update(p);
    }
    return out;
}

// A seeded xorshift, so equal seeds give equal text. Seed 0 gives x = 1 rather than 0, a state
// xorshift could not leave. An alphabet of 256 or more yields raw bytes; a smaller one yields
// letters counted from 'a', e.g. 26 gives 'a' through 'z'.
std::string noise(size_t size, uint32_t seed, unsigned alphabet) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(alphabet >= 256 ? (x >> 8) & 0xFF : 'a' + (x >> 8) % alphabet);
    }
    return out;
}

// Little-endian: the low byte comes first.
std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

// Explicit data is returned exactly as given, neither compressed nor encrypted. Otherwise, with a
// password, the check byte is the high byte of modTime when flag bit 3 is set, else the high byte
// of the CRC (override or real); e.g. a CRC of 0xA1B2C3D4 gives 0xA1.
std::string Entry::payload() const {
    std::string body;
    if (data)
        body = *data;
    else if (method == 8)
        body = deflateRaw(content);
    else
        body = content;
    if (password.empty() || data)
        return body;
    uint8_t check = (flags & 8) ? static_cast<uint8_t>(modTime >> 8)
                                : static_cast<uint8_t>(crc.value_or(trueCrc()) >> 24);
    return encryptTraditional(password, body, check);
}

namespace {

// Bit 0 is added whenever a password is set, on top of the entry's own flags.
uint16_t flagsOf(const Entry& e) {
    return static_cast<uint16_t>(e.flags | (e.password.empty() ? 0 : 1));
}

}  // namespace

// The payload is built here only for its size. CRC and sizes are written as zero only when flag
// bit 3 is set and sizesInLocal is false; overrides of name, CRC and sizes let a test make this
// header disagree with the central one.
std::string localHeader(const Entry& e) {
    std::string payload = e.payload();
    const std::string& name = e.localName.value_or(e.name);
    bool sizes = e.sizesInLocal || !(e.flags & 8);
    std::string h = "PK\x03\x04";
    h += le16(20);
    h += le16(flagsOf(e));
    h += le16(e.method);
    h += le16(e.modTime);
    h += le16(e.modDate);
    h += le32(sizes ? e.crc.value_or(e.trueCrc()) : 0);
    h += le32(sizes ? e.compressedSize.value_or(static_cast<uint32_t>(payload.size())) : 0);
    h += le32(sizes ? e.uncompressedSize.value_or(static_cast<uint32_t>(e.content.size())) : 0);
    h += le16(static_cast<uint16_t>(name.size()));
    h += le16(static_cast<uint16_t>(e.extra.size()));
    h += name;
    h += e.extra;
    return h;
}

namespace {

// at() throws std::out_of_range on an offset past the end, so a truncated archive fails instead of
// reading out of bounds.
uint32_t get16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8;
}
uint32_t get32(const std::string& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// The output is fixed at expected bytes, and the stream must end within them or this throws. A
// larger expected leaves trailing zero bytes in the result.
std::string inflateRaw(const std::string& data, size_t expected) {
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::runtime_error("inflateInit2");
    std::string out(expected, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return out;
}

}  // namespace

// Uses the last end record in the string, taking the entry count and the central directory offset
// as absolute positions in archive. Names ending in '/' or '\' are skipped as folders. The data
// starts after the local header's own name and extra lengths, e.g. 0 + 30 + 5 + 0 = 35 for a local
// header at 0 with a five-byte name. Any method other than 0 or 8 empties the whole result.
std::map<std::string, std::string> referenceContents(const std::string& archive) {
    std::map<std::string, std::string> contents;
    size_t end = archive.rfind("PK\x05\x06");
    if (end == std::string::npos)
        throw std::runtime_error("no end record");
    uint32_t count = get16(archive, end + 10);
    size_t at = get32(archive, end + 16);
    for (uint32_t i = 0; i < count; i++) {
        if (archive.compare(at, 4, "PK\x01\x02") != 0)
            throw std::runtime_error("bad central header");
        uint32_t method = get16(archive, at + 10);
        uint32_t compressed = get32(archive, at + 20);
        uint32_t size = get32(archive, at + 24);
        uint32_t nameLength = get16(archive, at + 28);
        uint32_t extraLength = get16(archive, at + 30);
        uint32_t commentLength = get16(archive, at + 32);
        size_t local = get32(archive, at + 42);
        std::string name = archive.substr(at + 46, nameLength);
        at += 46 + nameLength + extraLength + commentLength;
        if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            continue;
        size_t data = local + 30 + get16(archive, local + 26) + get16(archive, local + 28);
        std::string bytes = archive.substr(data, compressed);
        if (method == 0)
            contents[name] = bytes;
        else if (method == 8)
            contents[name] = inflateRaw(bytes, size);
        else
            return {};
    }
    return contents;
}

// Repeats a ten-character pattern, so 12 bytes give "MZ stub-- MZ".
std::string stubPrefix(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>("MZ stub-- "[i % 10]);
    return s;
}

// The returned reference points into items_, so adding another item can invalidate it; set the
// entry's fields before the next call.
Entry& Builder::file(const std::string& name, const std::string& content, uint16_t method) {
    Item item;
    item.entry.name = name;
    item.entry.content = content;
    item.entry.method = method;
    items_.push_back(item);
    return items_.back().entry;
}

// A folder is a file entry made with only its name.
Entry& Builder::folder(const std::string& name) {
    return file(name);
}

// Raw bytes are copied verbatim; they get no offset, no central entry and no share of totalSize.
Builder& Builder::raw(const std::string& bytes) {
    Item item;
    item.isRaw = true;
    item.raw = bytes;
    items_.push_back(item);
    return *this;
}

std::string Builder::local() const {
    std::vector<uint32_t> ignored;
    return local(ignored);
}

// The local part; offsets gets each entry's local header offset.
std::string Builder::local(std::vector<uint32_t>& offsets) const {
    // Each entry's offset is taken before its header is appended and made relative to base_. With
    // flag bit 3, a data descriptor follows the payload, led by its optional signature and
    // carrying the CRC (override or real) and the real sizes.
    std::string out;
    for (const Item& item : items_) {
        if (item.isRaw) {
            out += item.raw;
            continue;
        }
        const Entry& e = item.entry;
        std::string payload = e.payload();
        offsets.push_back(static_cast<uint32_t>(out.size()) - base_);
        out += localHeader(e);
        out += payload;
        if (e.flags & 8) {
            if (e.descriptorSignature)
                out += "PK\x07\x08";
            out += le32(e.crc.value_or(e.trueCrc()));
            out += le32(static_cast<uint32_t>(payload.size()));
            out += le32(static_cast<uint32_t>(e.content.size()));
        }
    }
    return out;
}

// Raw items are skipped both here and in local, so count indexes offsets in the same order.
// Without offsets_, each entry's offset is written as 0 and the directory offset is not reduced by
// base_; with it, a base_ of 100 and a central start of 500 give 400. The central compressed size
// is always the payload size.
std::string Builder::build() const {
    std::vector<uint32_t> offsets;
    std::string out = local(offsets);
    uint32_t centralStart = static_cast<uint32_t>(out.size());
    uint16_t count = 0;
    if (central_) {
        for (const Item& item : items_) {
            if (item.isRaw)
                continue;
            const Entry& e = item.entry;
            std::string payload = e.payload();
            std::string name = e.centralName.value_or(e.name);
            out += "PK\x01\x02";
            out += le16(e.madeBy);
            out += le16(20);
            out += le16(flagsOf(e));
            out += le16(e.method);
            out += le16(e.modTime);
            out += le16(e.modDate);
            out += le32(e.crc.value_or(e.trueCrc()));
            out += le32(static_cast<uint32_t>(payload.size()));
            out += le32(static_cast<uint32_t>(e.content.size()));
            out += le16(static_cast<uint16_t>(name.size()));
            out += le16(static_cast<uint16_t>(e.extra.size()));
            out += le16(static_cast<uint16_t>(e.centralComment.size()));
            out += le16(0);
            out += le16(0);
            out += le32(e.attributes);
            out += le32(offsets_ ? offsets[count] : 0);
            out += name;
            out += e.extra;
            out += e.centralComment;
            count++;
        }
    }
    uint32_t centralSize = static_cast<uint32_t>(out.size()) - centralStart;
    out += "PK\x05\x06";
    out += le16(0);
    out += le16(0);
    out += le16(count);
    out += le16(count);
    out += le32(centralSize);
    out += le32(centralStart - (offsets_ ? base_ : 0));
    out += le16(static_cast<uint16_t>(comment_.size()));
    out += comment_;
    return out;
}

// Sums the uncompressed content sizes of all entries, folders included, and leaves out raw items.
uint32_t Builder::totalSize() const {
    uint32_t total = 0;
    for (const Item& item : items_)
        if (!item.isRaw)
            total += static_cast<uint32_t>(item.entry.content.size());
    return total;
}

}  // namespace ziptest
