/*
 * Decides from the text alone whether an entry's name is fit for Windows. entryNameFault refuses
 * an empty name or a colon anywhere, allows one leading slash, then walks the parts between
 * separators and applies the forbidden-character, dots-and-blanks and device tests in that order.
 * It returns the first failure together with the bounds of the part that failed.
 */
#include "extract/names.h"

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether [start, end) is word, in any case.
bool sameWord(const char* start, const char* end, const char* word) {
    // word must be upper case. The loop fails at a character past word's end, and the final test
    // refuses a part shorter than word, so "CONX" and "CO" both fail against "CON".
    for (const char* p = start; p < end; p++, word++)
        if (!*word || upper(*p) != *word)
            return false;
    return !*word;
}

// Whether [start, end) is one of the digits that count after COM and LPT:
// 1 to 9, or a superscript 1, 2 or 3.
bool isDeviceDigit(const char* start, const char* end, bool utf8) {
    long length = end - start;
    // end[-1] needs a non-empty range, which the caller ensures by passing one only after more
    // than three characters. "COM²" in UTF-8 leaves C2 B2, length 2, and passes; "COM10" leaves
    // two plain digits and fails.
    unsigned char last = static_cast<unsigned char>(end[-1]);
    bool superscript = last == 0xB9 || last == 0xB2 || last == 0xB3;
    if (length == 1)
        return (*start >= '1' && *start <= '9') || (!utf8 && superscript);
    return length == 2 && utf8 && static_cast<unsigned char>(*start) == 0xC2 && superscript;
}

}  // namespace

bool isDotsAndBlanksOnly(const char* start, const char* end) {
    if (start == end)
        return false;
    for (const char* p = start; p < end; p++)
        if (*p != '.' && *p != ' ')
            return false;
    return true;
}

bool isReservedDeviceName(const char* start, const char* end, bool utf8) {
    // The name before its extension, without the blanks Windows drops.
    const char* stem = start;
    while (stem < end && *stem != '.')
        stem++;
    // For "con .txt" the first loop stops at the dot and this one backs over the blank, leaving
    // "con".
    while (stem > start && stem[-1] == ' ')
        stem--;
    // One string of names, each ended by its zero, the list by an empty one.
    static const char devices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
    for (const char* device = devices; *device;) {
        if (sameWord(start, stem, device))
            return true;
        while (*device++)
            ;
    }
    // A stem of just "COM" or "LPT", with no digit after it, is not a device here.
    return stem - start > 3 && (sameWord(start, start + 3, "COM") || sameWord(start, start + 3, "LPT")) &&
           isDeviceDigit(start + 3, stem, utf8);
}

bool hasForbiddenCharacter(const char* start, const char* end, bool utf8) {
    for (const char* p = start; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
            c == '*')
            return true;
        if (!utf8 && c >= 0x81 && c <= 0xFE)
            p++;   // the second byte of a double-byte character
    }
    return false;
}

NameFault entryNameFault(const char* name, bool utf8, const char** partStart,
                         const char** partEnd) {
    const char* end = name;
    while (*end)
        end++;
    *partStart = name;
    *partEnd = end;
    if (name == end)
        return NameEmpty;
    for (const char* p = name; p < end; p++)
        if (*p == ':')
            return NameColon;
    const char* part = isSlash(name[0]) ? name + 1 : name;
    if (isSlash(part[0]))
        return NameRooted;
    for (;;) {
        const char* next = part;
        while (next < end && !isSlash(*next))
            next++;
        *partStart = part;
        *partEnd = next;
        if (hasForbiddenCharacter(part, next, utf8))
            return NameForbiddenCharacter;
        if (isDotsAndBlanksOnly(part, next))
            return NameDotsAndBlanks;
        if (isReservedDeviceName(part, next, utf8))
            return NameDevice;
        // An empty part, as in the trailing slash of "a/" or in "a//b", passes all three tests, so
        // such names come out NameSafe.
        if (next == end)
            return NameSafe;
        part = next + 1;
    }
}
