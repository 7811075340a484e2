// Entry names that would leave the destination or name a device are
// refused before anything is made of them.
#include "extract/entry_names.h"

#include "extract/archive_input.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

// A component of only dots and blanks with two dots or more climbs out of
// its folder on the platforms we serve ("..", "...", ".. ").
bool isClimbingComponent(const char* start, const char* end) {
    int dots = 0;
    for (const char* p = start; p < end; p++) {
        if (*p == '.')
            dots++;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A component that names a device rather than a file: NUL, CON, AUX, PRN,
// COM1-COM9 or LPT1-LPT9, also with an extension ("nul.txt") and with
// trailing dots and blanks ("con .", "aux.c "), which Windows drops.
bool isDeviceComponent(const char* start, const char* end) {
    const char* stem = start;
    while (stem < end && *stem != '.')
        stem++;
    while (stem > start && stem[-1] == ' ')
        stem--;
    long length = stem - start;
    if (length == 4 && (stem[-1] < '1' || stem[-1] > '9'))
        return false;
    if (length != 3 && length != 4)
        return false;
    static const char devices[] = "NULCONAUXPRNCOMLPT";   // the last two take a digit
    for (const char* d = devices; *d; d += 3) {
        bool numbered = d >= devices + 12;
        if ((length == 4) == numbered && upper(start[0]) == d[0] && upper(start[1]) == d[1] &&
            upper(start[2]) == d[2])
            return true;
    }
    return false;
}

}  // namespace

bool isEntryNameSafe(const char* name) {
    if (!name[0])
        return false;
    const char* p = isSlash(name[0]) ? name + 1 : name;
    if (isSlash(p[0]))
        return false;                               // still absolute, or UNC
    const char* component = p;
    for (const char* c = p;; c++) {
        if (*c == ':')
            return false;                           // a drive letter or a stream
        if (*c == '\0' || isSlash(*c)) {
            if (isClimbingComponent(component, c) || isDeviceComponent(component, c))
                return false;
            if (*c == '\0')
                return true;
            component = c + 1;
        }
    }
}

void checkEntryNameSafe(const char* name) {
    if (!isEntryNameSafe(name)) {
        showPath(name);
        fatalMessage(MsgUnsafeName, Entry.shownName);
    }
}

void showPath(const char* path) {
    if (Entry.utf8Name)
        platformUtf8ToAnsi(path, Entry.shownName, sizeof Entry.shownName);
    else
        copyText(Entry.shownName, sizeof Entry.shownName, path);
}
