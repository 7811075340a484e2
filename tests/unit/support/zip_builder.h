// Small ZIP archives built in memory, one line per entry: the one builder of
// the tests (the record walker, the streams, the entry extraction, mksfx),
// for plain archives and for the odd forms other tools write (local headers
// without sizes, descriptors without signature, bytes in front of and
// between entries).
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

uint16_t dosTime(unsigned hours, unsigned minutes, unsigned seconds);
uint16_t dosDate(unsigned year, unsigned month, unsigned day);

uint32_t crc32Of(const std::string& bytes);
// Raw Deflate (no zlib header) at the given level.
std::string deflateRaw(const std::string& bytes, int level = 6);
// Traditional ZIP encryption of header + data, with the 12-byte header made
// from `seed` and ending in checkByte.
std::string encryptTraditional(const std::string& password, const std::string& data,
                               uint8_t checkByte, uint32_t seed = 1);

// Deterministic filler that compresses poorly (or well, with a small alphabet).
std::string noise(size_t size, uint32_t seed = 7, unsigned alphabet = 256);

struct Entry {
    std::string name;
    std::string content;             // the uncompressed bytes
    uint16_t method = 0;             // 0 stored, 8 Deflate; others store content raw
    uint16_t flags = 0;              // bit 3 writes a 16-byte descriptor after the data
    uint16_t modTime = dosTime(12, 34, 56);
    uint16_t modDate = dosDate(2021, 6, 15);
    std::string extra;
    std::string password;            // not empty: traditional encryption, flag bit 0
    std::optional<std::string> data;          // the stored bytes as they stand
    std::optional<uint32_t> crc;              // header values in place of the true ones
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize;
    std::optional<std::string> centralName;   // the name in the central header
    std::optional<std::string> localName;     // the name in the local header
    // With flag bit 3: whether the local header still holds the CRC and
    // sizes (or zeros, as streaming writers leave it), and whether the
    // descriptor after the data starts with its signature (16 bytes) or
    // not (12).
    bool sizesInLocal = true;
    bool descriptorSignature = true;
    // The central header's own fields.
    uint16_t madeBy = 20;
    uint32_t attributes = 0;                  // external attributes
    std::string centralComment = "c!c";       // a short comment, skipped by readers

    Entry& withFlags(uint16_t f) { flags = f; return *this; }
    Entry& withTime(uint16_t date, uint16_t time) { modDate = date; modTime = time; return *this; }
    Entry& withPassword(std::string p) { password = std::move(p); return *this; }
    Entry& withCrc(uint32_t c) { crc = c; return *this; }
    Entry& withData(std::string d) { data = std::move(d); return *this; }
    Entry& withSizes(uint32_t compressed, uint32_t uncompressed) {
        compressedSize = compressed;
        uncompressedSize = uncompressed;
        return *this;
    }
    Entry& withExtra(std::string e) { extra = std::move(e); return *this; }
    Entry& withCentralName(std::string n) { centralName = std::move(n); return *this; }
    Entry& withLocalName(std::string n) { localName = std::move(n); return *this; }

    // The bytes behind the local header (encryption header included).
    std::string payload() const;
    uint32_t trueCrc() const { return crc32Of(content); }
};

class Builder {
public:
    // A file entry (method 0 or 8) or, for a name ending in a slash, a folder.
    Entry& file(const std::string& name, const std::string& content = "", uint16_t method = 0);
    Entry& folder(const std::string& name);
    // Bytes placed where the next record would begin.
    Builder& raw(const std::string& bytes);
    // Leave out the central directory (the end record still follows).
    Builder& withoutCentral() { central_ = false; return *this; }
    Builder& withComment(std::string c) { comment_ = std::move(c); return *this; }
    // The central headers give each local header's offset (by default 0,
    // which the stub never reads), counted from `base` bytes into the
    // archive; the end record counts the central directory's offset from
    // there too (bytes in front of an archive that its offsets leave out).
    Builder& withOffsets(uint32_t base = 0) {
        offsets_ = true;
        base_ = base;
        return *this;
    }

    std::string local() const;         // the local records and raw pieces only
    std::string local(std::vector<uint32_t>& offsets) const;
    std::string build() const;         // local part, central directory, end record
    uint32_t totalSize() const;        // sum of the uncompressed sizes

private:
    struct Item {
        bool isRaw = false;
        std::string raw;
        Entry entry;
    };
    std::deque<Item> items_;
    bool central_ = true;
    bool offsets_ = false;
    uint32_t base_ = 0;
    std::string comment_;
};

std::string le16(uint16_t v);
std::string le32(uint32_t v);

// A reference reading of a whole archive through its central directory with
// zlib: entry name to uncompressed bytes (folders left out). Methods other
// than 0 and 8 give an empty map.
std::map<std::string, std::string> referenceContents(const std::string& archive);

// Local file header of an entry as it would be written (for hand-made tails).
std::string localHeader(const Entry& e);
// Stub prefix: bytes that hold no ZIP signature.
std::string stubPrefix(size_t size);

}  // namespace ziptest
