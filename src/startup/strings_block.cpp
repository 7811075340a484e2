// The strings block: five strings between the stub and the archive.
#include "startup/strings_block.h"

#include "extract/archive_input.h"
#include "extract/config.h"

#include "extract/spanned.h"
#include "extract/walker.h"
#include "messages/errors.h"
#include "messages/format.h"
#include "platform/platform.h"

namespace {

// Steps over one string of the block; returns where the next one starts.
// A block without enough terminators ends the remaining strings at its end.
const char* nextString(const char* s, const char* end) {
    while (s < end && *s)
        s++;
    return s < end ? s + 1 : end;
}

// Copies the string at s (ending at its terminator or at end) into a buffer.
void takeString(const char* s, const char* end, char* out, size_t capacity) {
    size_t n = 0;
    for (; s + n < end && s[n] && n + 1 < capacity; n++)
        out[n] = s[n];
    out[n] = '\0';
}

}  // namespace

void readStrings() {
    uint32_t stringsOffset = config().stringsOffset, archiveOffset = config().archiveOffset;
    if (stringsOffset == 0)
        return;
    if (stringsOffset >= archiveOffset)
        headerCorrupt();
    uint32_t length = archiveOffset - stringsOffset;
    if (length > StringsBlockCapacity)
        headerCorrupt();

    if (spannedSet)
        askForDisk(1, true);
    if (platformSeek(ArchiveStream, stringsOffset, SeekStart) != stringsOffset)
        headerCorrupt();
    char block[StringsBlockCapacity];
    if (platformRead(ArchiveStream, block, length) != static_cast<long>(length))
        headerCorrupt();

    const char* end = block + length;
    const char* s = block;
    takeString(s, end, DestinationFolder, PathCapacity);
    s = nextString(s, end);
    if (configFlag(SFX_RUN_PROGRAM))              // otherwise string 2 is reserved
        takeString(s, end, RunCommand, RunCommandCapacity);
    s = nextString(s, end);
    if (s < end && *s) {
        IntroText = static_cast<char*>(platformAlloc(IntroCapacity));
        if (!IntroText)
            headerCorrupt();
        takeString(s, end, IntroText, IntroCapacity);
    }
    s = nextString(s, end);
    if (configFlag(SFX_CUSTOM_CAPTION))
        takeString(s, end, CaptionText, CaptionCapacity);
    s = nextString(s, end);
    takeString(s, end, InfoText, InfoCapacity);
}
