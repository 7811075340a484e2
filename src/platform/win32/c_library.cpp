// The C library functions that the system code calls and the compiler does
// not expand in place (memcpy and memset it does): defined here, so that the
// stub imports nothing from the C runtime DLL. This file is built without
// turning loops into library calls, which here would call themselves.
#include <stddef.h>

extern "C" {

void* memmove(void* to, const void* from, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    if (d < s) {
        while (count--)
            *d++ = *s++;
    } else {
        while (count--)
            d[count] = s[count];
    }
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; count; count--, p++, q++)
        if (*p != *q)
            return *p - *q;
    return 0;
}

size_t strlen(const char* text) {
    const char* end = text;
    while (*end)
        end++;
    return static_cast<size_t>(end - text);
}

}  // extern "C"
