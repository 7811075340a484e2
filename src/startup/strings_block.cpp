// The strings block: five strings between the stub and the archive, and
// with the publisher's own brand two more, the texts of About and Help;
// with SFX_LICENSE the licence, after all of them.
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

// Reads length bytes at offset of the file, or reports the header corrupt.
void readAt(uint32_t offset, char* out, uint32_t length) {
    if (platformSeek(ArchiveStream, offset, SeekStart) != offset ||
        platformRead(ArchiveStream, out, length) != static_cast<long>(length))
        headerCorrupt();
}

}  // namespace

void readStrings() {
    uint32_t stringsOffset = config().stringsOffset, archiveOffset = config().archiveOffset;
    if (stringsOffset == 0)
        return;
    if (stringsOffset >= archiveOffset)
        headerCorrupt();
    // The five strings (seven with the own brand) lie within the first
    // StringsBlockCapacity (BrandedBlockCapacity) bytes; a licence after
    // them may run on far beyond.
    uint32_t length = archiveOffset - stringsOffset;
    bool ownBrand = configFlag(SFX_OWN_BRAND);
    uint32_t capacity = ownBrand ? BrandedBlockCapacity : StringsBlockCapacity;
    if (length > capacity) {
        if (!configFlag(SFX_LICENSE))
            headerCorrupt();
        length = capacity;
    }

    if (spannedSet)
        askForDisk(1, true);
    char block[BrandedBlockCapacity];
    readAt(stringsOffset, block, length);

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
    if (ownBrand) {
        if (CaptionText[0])
            BoxCaption = CaptionText;
        s = nextString(s, end);
        takeString(s, end, AboutText, AboutCapacity);
        s = nextString(s, end);
        takeString(s, end, HelpText, HelpCapacity);
    }
    if (!configFlag(SFX_LICENSE))
        return;

    // The licence, the last string, runs from there up to the archive and
    // holds its own terminator; it gets a block of its own, which adds one
    // more.
    uint32_t at = stringsOffset + uint32_t(nextString(s, end) - block);
    length = archiveOffset - at;
    if (length - 1 > LicenseCapacity)            // none at all, or too long
        headerCorrupt();
    LicenseText = static_cast<char*>(platformAlloc(length + 1));
    if (!LicenseText)
        headerCorrupt();
    readAt(at, LicenseText, length);
}
