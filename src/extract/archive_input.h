// The archive as an extraction run reads it: ArchiveStream behind a
// read-ahead, so that the small records (a signature, a fixed part, a name,
// a central header) come from memory rather than one system call each.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The local header of the entry being read.
struct EntryHeader {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;   // counted down as the data is consumed
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    bool encrypted;            // preset from SFX_ENCRYPTED; each local header overwrites it
    bool hasDescriptor;
    bool utf8Name;             // name is UTF-8: flag bit 11, or a Unicode Path extra field
    char name[520];            // the entry name, then the composed target path
    char shownName[520];       // what messages show for the current entry
};


extern EntryHeader Entry;
// The open archive: the executable, or the current volume of a spanned set.
extern FileHandle ArchiveStream;


// platformRead on ArchiveStream, from the position the caller has reached:
// the count read (short only where the file ends), or -1.
long readArchive(void* buffer, uint32_t count);
// Moves forward count bytes from the caller's position.
void skipArchive(uint32_t count);
// platformSeek on ArchiveStream, positions being the caller's.
int64_t seekArchive(int64_t offset, SeekOrigin origin);
// Forgets what was read ahead: ArchiveStream was opened afresh or moved by
// someone else.
void dropReadAhead();
