// Bounded text formatting: the only way any text with values is built.
//
// Understands %s, %d, %u, %x, %lx, %ld, %lu, a zero-padded width (%08lx)
// and %%. The output is always terminated and never exceeds capacity bytes,
// terminator included; what does not fit is cut off.
#pragma once

#include <stdarg.h>
#include <stddef.h>

size_t formatText(char* out, size_t capacity, const char* format, ...);
size_t formatTextV(char* out, size_t capacity, const char* format, va_list args);

// Bounded copy and append; both always terminate (capacity > 0).
size_t copyText(char* out, size_t capacity, const char* text);
size_t appendText(char* out, size_t capacity, const char* text);
