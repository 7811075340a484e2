// liblzma as the reference for the LZMA decoder: ZIP entries (method 14)
// encoded by it, and its decoding of the same entries. Header-only, shared
// by the unit tests, the differential fuzzer and the benchmark; whoever
// includes it links liblzma.
#pragma once

#include <lzma.h>
#include <stdint.h>

#include <vector>

namespace lzma_reference {

using Bytes = std::vector<uint8_t>;

// What ZIP's properties bytes say.
struct Properties {
    unsigned lc = 3, lp = 0, pb = 2;
    uint32_t dictionary = 1u << 20;
};

// ZIP's 4-byte header (version 9.20, as 7-Zip writes it; properties size
// 5) and the 5 properties bytes.
inline Bytes zipHeader(const Properties& p) {
    const uint32_t d = p.dictionary;
    return {9, 20, 5, 0, static_cast<uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc),
            static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
            static_cast<uint8_t>(d >> 24)};
}

// An entry's data: the header and liblzma's raw stream at preset `level`
// with p's properties, ending with the end marker or not. Empty when
// liblzma refuses.
inline Bytes encodeEntry(const Bytes& data, const Properties& p, bool endMarker, uint32_t level = 6) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, level))
        return {};
    options.dict_size = p.dictionary;
    options.lc = p.lc;
    options.lp = p.lp;
    options.pb = p.pb;
    // LZMA1 always writes the marker; LZMA1EXT without flags never does.
    options.ext_flags = 0;
    options.ext_size_low = options.ext_size_high = 0;
    const lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                                    {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes entry = zipHeader(p);
    size_t at = entry.size();
    entry.resize(at + data.size() + data.size() / 8 + 1024);
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), entry.data(), &at,
                               entry.size()) != LZMA_OK)
        return {};
    entry.resize(at);
    return entry;
}

// liblzma's decoding of an entry's data as ZIP means it: the uncompressed
// size when known (0xFFFFFFFF: not known, the end marker ends the stream),
// the end marker allowed after it when endMarker. True when liblzma
// decodes the whole stream; out holds what it gave either way (up to
// `limit` bytes).
inline bool decodeEntry(const uint8_t* entry, size_t length, uint32_t size, bool endMarker, Bytes& out,
                        size_t limit = SIZE_MAX) {
    out.clear();
    if (length < 9 || entry[2] != 5 || entry[3] != 0)
        return false;
    lzma_options_lzma options{};
    unsigned byte = entry[4];
    options.lc = byte % 9;
    byte /= 9;
    options.lp = byte % 5;
    options.pb = byte / 5;
    options.dict_size = static_cast<uint32_t>(entry[5] | entry[6] << 8 | entry[7] << 16) |
                        static_cast<uint32_t>(entry[8]) << 24;
    const uint64_t known = size == 0xFFFFFFFF ? LZMA_VLI_UNKNOWN : size;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<uint32_t>(known);
    options.ext_size_high = static_cast<uint32_t>(known >> 32);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK)
        return false;
    z.next_in = entry + 9;
    z.avail_in = length - 9;
    uint8_t piece[65536];
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        ret = lzma_code(&z, LZMA_FINISH);
        const size_t n = sizeof piece - z.avail_out;
        if (out.size() + n > limit) {
            ret = LZMA_BUF_ERROR;
            break;
        }
        out.insert(out.end(), piece, piece + n);
    }
    lzma_end(&z);
    return ret == LZMA_STREAM_END;
}

}  // namespace lzma_reference
