// A small printf for the program's own texts, bounded by the output size.
#include "messages/format.h"

#include <stdint.h>

namespace {

// Write cursor for one formatted text; put keeps length below capacity, so the terminator always
// has room.
struct Output {
    char* out;
    size_t capacity;
    size_t length;
};

void put(Output& o, char c) {
    // Characters past capacity minus one are dropped without notice: with capacity 4 only three
    // are stored, and length stops counting.
    if (o.length + 1 < o.capacity)
        o.out[o.length++] = c;
}

void putNumber(Output& o, unsigned long value, unsigned base, bool negative,
               unsigned width, bool zeroPad) {
    char digits[24];
    unsigned n = 0;
    // Digits are collected least significant first and written back in reverse; 24 slots cover any
    // 64-bit value in base 10.
    do {
        unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < sizeof digits);
    // The width counts the minus sign.
    unsigned shown = n + (negative ? 1 : 0);
    // Zero padding puts the sign before the zeros, so -5 with "%04d" gives "-005", while "%4d"
    // gives "  -5".
    if (negative && zeroPad)
        put(o, '-');
    for (; shown < width; shown++)
        put(o, zeroPad ? '0' : ' ');
    if (negative && !zeroPad)
        put(o, '-');
    while (n > 0)
        put(o, digits[--n]);
}

}  // namespace

size_t formatTextV(char* out, size_t capacity, const char* format, va_list args) {
    Output o = {out, capacity, 0};
    // With no room at all, nothing is written, not even a terminator.
    if (capacity == 0)
        return 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            put(o, *p);
            continue;
        }
        p++;
        bool zeroPad = false;
        unsigned width = 0;
        if (*p == '0') {
            zeroPad = true;
            p++;
        }
        while (*p >= '0' && *p <= '9')
            width = width * 10 + static_cast<unsigned>(*p++ - '0');
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            p++;
        }
        switch (*p) {
        case 's': {
            const char* s = va_arg(args, const char*);
            for (s = s ? s : ""; *s; s++)
                put(o, *s);
            break;
        }
        case 'd': {
            long v = isLong ? va_arg(args, long) : va_arg(args, int);
            // Negating in unsigned arithmetic keeps the most negative long from overflowing.
            unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v)
                                            : static_cast<unsigned long>(v);
            putNumber(o, magnitude, 10, v < 0, width, zeroPad);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            putNumber(o, v, *p == 'u' ? 10 : 16, false, width, zeroPad);
            break;
        }
        case '%':
            put(o, '%');
            break;
        case '\0':
            // Stepping back lets the loop's increment land on the terminator and stop.
            p--;   // a lone % at the end
            break;
        default:
            // Any flag or width before an unknown conversion is dropped; only the percent sign and
            // the letter are shown.
            put(o, '%');
            put(o, *p);
            break;
        }
    }
    o.out[o.length] = '\0';
    return o.length;
}

size_t formatText(char* out, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = formatTextV(out, capacity, format, args);
    va_end(args);
    return n;
}

size_t copyText(char* out, size_t capacity, const char* text) {
    if (capacity == 0)
        return 0;
    size_t n = 0;
    for (; text[n] && n + 1 < capacity; n++)
        out[n] = text[n];
    out[n] = '\0';
    return n;
}

size_t appendText(char* out, size_t capacity, const char* text) {
    size_t n = 0;
    // When out holds no terminator within capacity, nothing is appended and capacity is returned.
    while (n < capacity && out[n])
        n++;
    if (n >= capacity)
        return n;
    return n + copyText(out + n, capacity - n, text);
}
