// Whether bytes are well-formed UTF-8: every sequence complete, in its
// shortest form, no surrogate, nothing above U+10FFFF. The stub, the Linux
// platform and mksfx use this one rule to tell a UTF-8 name from one in a
// code page.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline bool isUtf8(const char* text, size_t length) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + length;
    while (p < end) {
        uint32_t c = *p++;
        unsigned trail;
        uint32_t lowest;
        if (c < 0x80)
            continue;
        if (c >= 0xC2 && c <= 0xDF)
            trail = 1, lowest = 0x80, c &= 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            trail = 2, lowest = 0x800, c &= 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            trail = 3, lowest = 0x10000, c &= 0x07;
        else
            return false;
        for (; trail; trail--, p++) {
            if (p >= end || (*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}
