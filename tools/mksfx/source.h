// The archive as mksfx reads it: a file read at 64-bit offsets through
// stdio, never held whole. An archive from standard input is first copied
// to an anonymous temporary file, which goes away with the process however
// it ends. The rebuilt archive is a list of pieces: bytes made here and
// stretches of the input copied as they are.
//
// An archive of many small entries is read and written in runs, not an
// entry at a time: the central directory, the local headers and the small
// entries' data come through a window of up to ReadRun bytes that one read
// fills, and what is written gathers into writes of up to WriteRun bytes.
// Stretches of CopyAlone bytes and more go from file to file on their own
// (on Linux the kernel copies them, as cp does).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "output.h"

const size_t ReadRun = 256 << 10;
const size_t WriteRun = 256 << 10;
const uint64_t CopyAlone = 64 << 10;
// The most a run of reads takes in between two stretches it was asked for.
const uint64_t ReadGap = 64 << 10;

struct Source {
    FILE* file;
    uint64_t size;
    std::string name;   // for messages: the path, or "standard input"
    // The bytes [windowStart, windowStart + windowLength) of the last run
    // read.
    mutable Bytes window = {};
    mutable uint64_t windowStart = 0;
    mutable uint64_t windowLength = 0;
};

// Opens the archive (a regular file, or standard input for "-") and learns
// its size; refuses one of 2 GiB or more.
Source openSource(const InputFile& input);

// Reads n bytes at offset; a short read is an error (fail).
void readAt(const Source& source, uint64_t offset, void* to, size_t n);
Bytes readBytesAt(const Source& source, uint64_t offset, size_t n);

// The bytes [offset, offset + n) of the source (n at most ReadRun, all
// inside the file), valid until the next call. When the window does not
// hold them, it is filled afresh with one read from offset up to readTo
// (at least n and at most ReadRun bytes): the caller says how far the
// stretches it will ask for next reach.
const uint8_t* windowBytes(const Source& source, uint64_t offset, size_t n, uint64_t readTo);
bool inWindow(const Source& source, uint64_t offset, size_t n);

// Whether a read of [start, end) goes on to take in [next, nextEnd) too:
// next lies after end by at most ReadGap bytes, and the read stays within
// ReadRun bytes.
bool readJoins(uint64_t start, uint64_t end, uint64_t next, uint64_t nextEnd);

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

// The CRC-32 of the bytes [from, to) of the stream the pieces make, read
// from the input as writePieces would write them, going on from crc; a
// failed read is an error (fail).
uint32_t crcOfPieces(const Source& source, const std::vector<Piece>& pieces, uint64_t from,
                     uint64_t to, uint32_t crc);

// Writes n zero bytes; false when a write fails.
bool writeZeros(FILE* out, uint64_t n);
