// Entry names that would leave the destination or name a device are
// refused before anything is made of them, by the rules mksfx builds with
// (extract/names.h).
#include "extract/entry_names.h"

#include "extract/archive_input.h"
#include "extract/names.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

// A part made only of dots and blanks with two dots or more climbs out of
// its folder ("..", "...", ".. "). One dot (".", ". ") names the folder it
// is in: archives of other tools hold "./x", and it stays where it is.
bool climbs(const char* start, const char* end) {
    if (!isDotsAndBlanksOnly(start, end))
        return false;
    int dots = 0;
    for (const char* p = start; p < end; p++)
        dots += *p == '.';
    return dots >= 2;
}

}  // namespace

bool isEntryNameSafe(const char* name, bool utf8) {
    if (!name[0])
        return false;
    const char* p = isSlash(name[0]) ? name + 1 : name;
    if (isSlash(p[0]))
        return false;                               // still absolute, or UNC
    const char* part = p;
    for (const char* c = p;; c++) {
        if (*c == ':')
            return false;                           // a drive letter or a stream
        if (*c == '\0' || isSlash(*c)) {
            if (climbs(part, c) || isReservedDeviceName(part, c, utf8))
                return false;
            if (*c == '\0')
                return true;
            part = c + 1;
        }
    }
}

void checkEntryNameSafe(const char* name) {
    if (!isEntryNameSafe(name, Entry.utf8Name)) {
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
