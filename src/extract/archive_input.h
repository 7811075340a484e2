// The archive as an extraction run reads it: ArchiveStream behind a
// read-ahead, so that the small records (a signature, a fixed part, a name,
// a central header) come from memory rather than one system call each.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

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
