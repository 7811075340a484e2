#define _FILE_OFFSET_BITS 64

#include "lzma_entries.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "codecs/crc32.h"
#include "codecs/lzma.h"

void checkLzmaEntry(const Source& input, const ZipEntry& entry) {
    if (entry.method != MethodLzma || (entry.flags & FlagEncrypted) || entry.compressedSize == 0)
        return;
    std::string shown = printable(entry.name);
    const char* name = input.name.c_str();
    if (entry.compressedSize < 9)
        fail("%s: damaged: the LZMA data of entry \"%s\" is shorter than its header", name,
             shown.c_str());
    uint8_t h[9];
    readAt(input, entry.dataOffset, h, sizeof h);
    uint32_t dictionary = get32(h + 5);
    unsigned lc = h[4] % 9, lp = h[4] / 9 % 5, pb = h[4] / 45;
    if (get16(h + 2) != 5 || h[4] >= 9 * 5 * 5 || lc + lp > 4 || pb > 4)
        fail("%s: entry \"%s\": LZMA properties the self-extractor does not take (it takes "
             "lc + lp up to 4)", name, shown.c_str());
    if (dictionary > LzmaMaxDictionary)
        fail("%s: entry \"%s\": an LZMA dictionary of %u MiB; the self-extractor takes up to "
             "%u MiB", name, shown.c_str(), unsigned((dictionary + 0xFFFFF) >> 20),
             unsigned(LzmaMaxDictionary >> 20));
}

#ifndef MKSFX_WITH_LZMA

bool lzmaEncoderAvailable() { return false; }

void reencodeAsLzma(Source&, ZipArchive&, unsigned) {
    fail("--lzma: this mksfx was built without liblzma; use the Linux mksfx to re-encode");
}

#else

#include <lzma.h>
#include <zlib.h>

bool lzmaEncoderAvailable() { return true; }

// The entry's compressed data is read, and its decoded data handed to the
// encoder, this much at a time.
static const size_t Chunk = 1 << 20;

// ZIP's header before an LZMA stream: the version of the LZMA SDK the
// stream follows (9.20, what 7-Zip writes) and the size of the properties.
static const uint8_t LzmaSdkMajor = 9, LzmaSdkMinor = 20, LzmaPropertiesSize = 5;
// "Version needed to extract" for LZMA entries.
static const uint16_t LzmaVersionNeeded = 63;
// Deflate's option bits (1 and 2) mean something else under method 14.
static const uint16_t DeflateOptionBits = 0x0006;

namespace {

// One entry's re-encoding under way.
struct Encoding {
    lzma_stream lzma = LZMA_STREAM_INIT;
    Bytes out;              // header and stream so far
    size_t limit;           // the stream is given up when out reaches this
    uint64_t decoded = 0;
    bool givenUp = false;
};

// Hands count decoded bytes to the encoder (finish: the last of them).
void encode(Encoding& e, const uint8_t* bytes, size_t count, bool finish) {
    if (e.givenUp)
        return;
    e.decoded += count;
    e.lzma.next_in = bytes;
    e.lzma.avail_in = count;
    for (;;) {
        if (e.out.size() >= e.limit) {
            e.givenUp = true;
            return;
        }
        size_t at = e.out.size();
        e.out.resize(std::min(e.limit, at + Chunk));
        e.lzma.next_out = e.out.data() + at;
        e.lzma.avail_out = e.out.size() - at;
        lzma_ret ret = lzma_code(&e.lzma, finish ? LZMA_FINISH : LZMA_RUN);
        e.out.resize(e.out.size() - e.lzma.avail_out);
        if (ret == LZMA_STREAM_END)
            return;
        if (ret != LZMA_OK)
            fail("--lzma: liblzma failed (error %d)", int(ret));
        if (e.lzma.avail_in == 0 && !finish)
            return;
    }
}

void updateCrcLong(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        uint32_t n = uint32_t(std::min(count, size_t(1) << 30));
        updateCrc(bytes, n);
        bytes += n;
        count -= n;
    }
}

// Decodes the entry's data (stored or Deflate) into the encoder, checking
// its size and CRC-32 unless the encoding is given up on the way. False
// when it is given up.
bool reencode(const Source& input, const ZipEntry& entry, Encoding& e) {
    std::string shown = printable(entry.name);
    const char* name = input.name.c_str();
    crc32(nullptr, 0);   // builds the table
    CrcRegister = 0xFFFFFFFFu;
    std::vector<uint8_t> in(Chunk), decoded(entry.method == MethodDeflated ? Chunk : 0);
    z_stream z = {};
    if (entry.method == MethodDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        fail("--lzma: zlib cannot start");
    uint64_t offset = entry.dataOffset, left = entry.compressedSize;
    bool deflated = entry.method == MethodDeflated, ended = !deflated;
    while (left > 0 && !e.givenUp && !(deflated && ended)) {
        size_t n = size_t(std::min<uint64_t>(left, Chunk));
        readAt(input, offset, in.data(), n);
        offset += n;
        left -= n;
        if (entry.method == MethodStored) {
            updateCrcLong(in.data(), n);
            encode(e, in.data(), n, false);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = uInt(n);
        // Until the piece is used up: output room left over says so.
        do {
            z.next_out = decoded.data();
            z.avail_out = uInt(decoded.size());
            int ret = inflate(&z, Z_NO_FLUSH);
            if (ret == Z_STREAM_END)
                ended = true;
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                fail("%s: damaged: the Deflate data of entry \"%s\" cannot be decoded", name,
                     shown.c_str());
            size_t got = decoded.size() - z.avail_out;
            updateCrcLong(decoded.data(), got);
            encode(e, decoded.data(), got, false);
        } while (!ended && !e.givenUp && z.avail_out == 0);
    }
    if (deflated)
        inflateEnd(&z);
    if (e.givenUp)
        return false;
    if (!ended)
        fail("%s: damaged: the Deflate data of entry \"%s\" ends early", name, shown.c_str());
    if (e.decoded != entry.uncompressedSize || (CrcRegister ^ 0xFFFFFFFFu) != entry.crc32)
        fail("%s: damaged: entry \"%s\" does not decode to its size and CRC-32", name,
             shown.c_str());
    encode(e, nullptr, 0, true);
    return !e.givenUp;
}

// The entry's data as LZMA (ZIP's header, then a stream without end marker:
// the header holds the size), or empty when that is not smaller.
Bytes lzmaData(const Source& input, const ZipEntry& entry, unsigned level) {
    // Level 9 is the extreme variant of liblzma's preset 9: its longer
    // match search takes about twice the time for a file 0.5% smaller
    // (text and XML gain most).
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, level == 9 ? 9 | LZMA_PRESET_EXTREME : level))
        fail("--lzma: liblzma has no preset %u", level);
    // No window beyond the data: less memory here and in the stub alike.
    options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN,
                                           std::min(options.dict_size, entry.uncompressedSize));
    options.ext_flags = 0;
    options.ext_size_low = options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    Encoding e;
    e.limit = entry.compressedSize;
    if (lzma_raw_encoder(&e.lzma, filters) != LZMA_OK)
        fail("--lzma: liblzma cannot start the encoder at preset %u", level);
    uint32_t d = options.dict_size;
    e.out = {LzmaSdkMajor, LzmaSdkMinor, LzmaPropertiesSize, 0,
             uint8_t((options.pb * 5 + options.lp) * 9 + options.lc),
             uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
    bool smaller = reencode(input, entry, e) && e.out.size() < entry.compressedSize;
    lzma_end(&e.lzma);
    return smaller ? e.out : Bytes();
}

// Writes bytes to the new archive.
void put(FILE* out, const uint8_t* bytes, size_t n) {
    if (n && fwrite(bytes, 1, n, out) != n)
        fail("--lzma: cannot write the temporary file: %s", strerror(errno));
}

// Copies n bytes of the input from offset.
void copy(FILE* out, const Source& input, uint64_t offset, uint64_t n) {
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(n, Chunk)));
    while (n > 0) {
        size_t k = size_t(std::min<uint64_t>(n, Chunk));
        readAt(input, offset, buffer.data(), k);
        put(out, buffer.data(), k);
        offset += k;
        n -= k;
    }
}

}  // namespace

void reencodeAsLzma(Source& input, ZipArchive& archive, unsigned level) {
    FILE* out = tmpfile();
    if (!out)
        fail("--lzma: cannot create a temporary file: %s", strerror(errno));
    std::vector<uint32_t> offsets;
    uint64_t at = 0;
    for (ZipEntry& e : archive.entries) {
        // Without the password an encrypted entry cannot be read: it stays.
        bool candidate = !(e.flags & FlagEncrypted) && e.uncompressedSize > 0 &&
                         (e.method == MethodStored || e.method == MethodDeflated);
        Bytes data = candidate ? lzmaData(input, e, level) : Bytes();
        bool keep = data.empty();
        if (!keep) {
            e.method = MethodLzma;
            e.flags = uint16_t(e.flags & ~(DeflateOptionBits | FlagDescriptor));
            e.versionNeeded = std::max(e.versionNeeded, LzmaVersionNeeded);
            e.compressedSize = uint32_t(data.size());
        }
        Bytes extra = withoutZip64(e.localExtra);
        Bytes header;
        append32(header, LocalHeaderSignature);
        appendSharedFields(header, e, extra.size());
        appendName(header, e.name);
        appendBytes(header, extra);
        offsets.push_back(uint32_t(at));
        put(out, header.data(), header.size());
        if (keep)
            copy(out, input, e.dataOffset, e.compressedSize);
        else
            put(out, data.data(), data.size());
        at += header.size() + e.compressedSize;
        if (e.flags & FlagDescriptor) {
            Piece descriptor = descriptorPiece(e);
            put(out, descriptor.bytes.data(), descriptor.bytes.size());
            at += descriptor.bytes.size();
        }
        if (at > MaxFinishedSize)
            fail("%s: too big: the archive would pass 2 GiB", input.name.c_str());
    }

    Bytes directory;
    for (size_t i = 0; i < archive.entries.size(); i++)
        appendCentralHeader(directory, archive.entries[i], offsets[i]);
    uint16_t count = uint16_t(archive.entries.size());
    Bytes end;
    append32(end, EndRecordSignature);
    append16(end, 0);
    append16(end, 0);
    append16(end, count);
    append16(end, count);
    append32(end, uint32_t(directory.size()));
    append32(end, count ? uint32_t(at) : 0);
    append16(end, uint16_t(archive.comment.size()));
    appendBytes(end, archive.comment);
    put(out, directory.data(), directory.size());
    put(out, end.data(), end.size());
    if (fflush(out) != 0)
        fail("--lzma: cannot write the temporary file: %s", strerror(errno));

    Source rebuilt = {out, at + directory.size() + end.size(), input.name};
    fclose(input.file);
    input = rebuilt;
    archive = readArchive(input);
}

#endif
