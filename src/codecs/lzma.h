// The LZMA decoder for ZIP entries of method 14. It stands alone like the
// Deflate decoder: the caller hands it input and takes its output through
// DecoderIo (decoder_io.h).
//
// An entry's data is ZIP's 4-byte header (the encoder's version, the
// properties' size: 5), the 5 properties bytes (lc, lp and pb in one byte,
// then the dictionary size) and the raw LZMA stream.
#pragma once

#include <stdint.h>

#include "codecs/decoder_io.h"

// A ZIP size field of 0xFFFFFFFF says the size is kept elsewhere; here it
// says the entry's size is not known.
const uint32_t LzmaSizeUnknown = 0xFFFFFFFF;

// The largest dictionary taken (7-Zip's at its highest level): the window
// is allocated whole, and must fit a 32-bit process.
const uint32_t LzmaMaxDictionary = 64u << 20;

// Decodes one entry's data.
//   size       the entry's uncompressed size, or LzmaSizeUnknown: the
//              stream must then end with its end marker;
//   endMarker  ZIP's flag bit 1: an end marker follows the last byte (it
//              may be left out when the stream's coder ends exactly there,
//              as liblzma allows). Without it the stream ends after size
//              bytes and nothing after them is read.
// The window is the smaller of the dictionary and size, allocated through
// platformAlloc and released before the return. Output goes to io.output
// in pieces of at most 64 KiB.
//
// DecodeOk; DecodeUnsupported for a properties size other than 5, lc + lp
// above 4 or pb above 4 (what ZIP's writers use), or a dictionary above
// LzmaMaxDictionary: refused before anything is allocated or decoded;
// DecodeBadData for a damaged or truncated stream; DecodeNoMemory when the
// window cannot be allocated.
int decodeLzmaStream(const DecoderIo& io, uint32_t size, bool endMarker);

// Releases what a stream whose caller unwound out of io.output left
// allocated (the next stream does so as well); nothing otherwise.
void releaseLzmaMemory();
