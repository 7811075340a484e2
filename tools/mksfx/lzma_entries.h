// --lzma: the entries of a stored or Deflate archive re-encoded as LZMA
// (method 14) with liblzma, for smaller finished files.
#pragma once

#include "source.h"
#include "zip.h"

// The preset taken by --lzma without a level: liblzma's highest, whose
// 64 MiB dictionary is the largest the stub takes (its window is the
// smaller of that and the entry's size).
const unsigned DefaultLzmaLevel = 9;

// Refuses (fail) an LZMA entry whose properties the stub would refuse:
// a properties size other than 5, lc + lp above 4, pb above 4 or a
// dictionary above 64 MiB. Encrypted entries cannot be looked into.
void checkLzmaEntry(const Source& input, const ZipEntry& entry);

// Whether this mksfx was built with liblzma.
bool lzmaEncoderAvailable();

// Writes the archive afresh into a temporary file, every stored or
// deflated entry re-encoded as LZMA at preset level (0-9) when that makes
// it smaller; the other entries (encrypted ones, those already LZMA, those
// that do not shrink) are copied as they are. input and archive then stand
// for the new archive. The decoded data must match the entry's CRC-32 and
// size (fail otherwise).
void reencodeAsLzma(Source& input, ZipArchive& archive, unsigned level);
