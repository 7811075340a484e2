// The archive as mksfx reads it: a file read at 64-bit offsets through
// stdio, never held whole. An archive from standard input is first copied
// to an anonymous temporary file, which goes away with the process however
// it ends. The rebuilt archive is a list of pieces: bytes made here and
// stretches of the input copied as they are.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "output.h"

struct Source {
    FILE* file;
    uint64_t size;
    std::string name;   // for messages: the path, or "standard input"
};

// Opens the archive (a regular file, or standard input for "-") and learns
// its size; refuses one of 2 GiB or more.
Source openSource(const InputFile& input);

// Reads n bytes at offset; a short read is an error (fail).
void readAt(const Source& source, uint64_t offset, void* to, size_t n);
Bytes readBytesAt(const Source& source, uint64_t offset, size_t n);

// A stretch of the rebuilt archive: bytes made here, then inputLength bytes
// of the input from inputOffset.
struct Piece {
    Bytes bytes;
    uint64_t inputOffset;
    uint64_t inputLength;
};

// Writes the bytes [from, to) of the stream the pieces make to out. false
// when a write fails (errno tells why); a failed read is an error (fail).
bool writePieces(FILE* out, const Source& source, const std::vector<Piece>& pieces, uint64_t from,
                 uint64_t to);

// Writes n zero bytes; false when a write fails.
bool writeZeros(FILE* out, uint64_t n);
