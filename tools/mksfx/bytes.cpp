/*
 * Computes ZIP CRC-32 through the shared codec's table and register, gives the one-line error exit
 * that the other parts of mksfx call, and makes names fit for such a message.
 */
#include "bytes.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "codecs/crc32.h"

// The table is built on the first call only. The register starts from crc with its complement
// undone, so crc32(b, m, crc32(a, n)) equals the CRC of a followed by b. A length of 3·2^30+5 goes
// as three full chunks and then 5 bytes.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static bool tablesBuilt = false;
    if (!tablesBuilt) {
        buildCrcTable();
        tablesBuilt = true;
    }
    // updateCrc counts in 32 bits.
    const size_t most = size_t(1) << 30;
    CrcRegister = crc ^ 0xFFFFFFFFu;
    for (; length > most; length -= most, data += most)
        updateCrc(data, uint32_t(most));
    updateCrc(data, uint32_t(length));
    return CrcRegister ^ 0xFFFFFFFFu;
}

void (*FailHook)(const char* message) = nullptr;

// With a hook set, a message longer than 1023 bytes is cut short, and abort stops the process if
// the hook ever returns.
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (FailHook) {
        char message[1024];
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
        FailHook(message);
        abort();
    }
    fputs("mksfx: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

// Bytes from 0x80 up are kept, so multibyte UTF-8 names pass through whole.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}
