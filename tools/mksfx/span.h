// Spanned sets: the archive written as volumes for removable disks, one
// folder per disk, each disk labelled "PKBACK# nnn".
#pragma once

#include <stdint.h>

#include <string>

#include "bytes.h"
#include "pe.h"
#include "source.h"
#include "zip.h"

// Reads a volume size: a number of bytes, or with k or m kibibytes or
// mebibytes ("1423k"). false when the text is not such a size or the size
// is not below 2 GiB.
bool parseVolumeSize(const std::string& text, uint64_t& bytes);

struct SpanRequest {
    Bytes stub;                 // the stub as read, record not yet filled
    PeImage image;
    size_t record;              // file offset of SfxConfigRecord in stub
    Bytes strings;              // the strings block
    uint32_t flags;             // configuration flags of the options
    bool stubCrc;
    uint64_t volumeSize;        // what one disk holds
    bool exeVolumes;            // volumes named .exe rather than .zip
    bool archiveInSection;      // volume 1's part of the stream in the loaded image
    std::string archivePath;    // for messages
    std::string output;         // OUTPUT.exe
};

// Writes the set as OUTPUT.disks/1/, 2/, ... (OUTPUT without its .exe) and
// prints each disk's folder and label. Checks everything before it writes:
// on any error (fail) there is no output.
void writeSpannedSet(SpanRequest& request, const Source& input, const ZipArchive& archive);
