// The whole-archive check (SFX_ARCHIVE_CHECKSUM): every byte of the archive,
// or of one volume of a spanned set, read once more and checksummed before
// anything of it is used, so that a changed byte (in an entry's data, a name,
// the central directory) stops the run before the first file is written.
#pragma once

#include <stdint.h>

// Reads the record's checksum table from the executable. Start-up calls it
// once, after the strings block: a table that cannot be read, or one with no
// entries or more than MaxVolumes, is the header-corrupt error.
void readArchiveChecksums();

// Checks the bytes of volume `volume` (1 for a file that holds its whole
// archive) in ArchiveStream from offset `start` against the table, showing
// progress and polling for an abort as it goes. Returns with ArchiveStream
// at `start`; a mismatch, a short read or a volume the table does not know
// is the damaged-archive error (message 39).
void checkArchiveBytes(uint16_t volume, uint32_t start);
