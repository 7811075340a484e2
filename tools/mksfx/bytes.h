// Byte buffers, little-endian fields, CRC-32 and the one-line error exit
// shared by the parts of mksfx. The loads and the CRC are the system's own
// (codecs/hot_helper.h, codecs/crc32.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "codecs/hot_helper.h"

typedef std::vector<uint8_t> Bytes;

// Every offset in the finished file is read by the stub with a signed 32-bit
// seek, so the whole file has to stay below 2 GiB.
const uint64_t MaxFinishedSize = 0x7FFFFFFF;

inline uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    return loadLittleEndian32(p);
}
inline uint64_t get64(const uint8_t* p) {
    return loadLittleEndian64(p);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void append16(Bytes& out, uint16_t v) {
    uint8_t b[2];
    put16(b, v);
    out.insert(out.end(), b, b + 2);
}
inline void append32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    out.insert(out.end(), b, b + 4);
}
inline void appendBytes(Bytes& out, const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
}
inline void appendBytes(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Zero bytes up to the next multiple of alignment.
inline void appendPadding(Bytes& out, size_t alignment) {
    while (out.size() % alignment)
        out.push_back(0);
}

// value rounded up to a multiple of alignment (a power of two).
inline uint64_t alignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~uint64_t(alignment - 1);
}

// A function whose arguments format takes as printf does. MinGW's own
// printf (__USE_MINGW_ANSI_STDIO) knows %zu and %llu.
#ifdef __MINGW32__
#define PRINTF_LIKE(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define PRINTF_LIKE(string, first) __attribute__((format(printf, string, first)))
#endif

// CRC-32 of ZIP (reflected 0xEDB88320, preset and complement); crc is the
// value of the bytes before these, to go on from (0 for none).
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

// Prints "mksfx: " and the message on one line to stderr and exits with 1.
// When FailHook is set, fail hands it the message instead; the hook must not
// return (the round-trip fuzz target throws, to go on with the next input).
[[noreturn]] void fail(const char* format, ...) PRINTF_LIKE(1, 2);
extern void (*FailHook)(const char* message);

// A name or text made safe for a one-line message: control bytes become '?'.
std::string printable(const std::string& text);
