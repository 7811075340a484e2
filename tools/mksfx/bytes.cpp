#include "bytes.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

uint32_t crc32(const uint8_t* data, size_t length) {
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void (*FailHook)(const char* message) = nullptr;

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

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}
