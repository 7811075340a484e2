// The stub's side of fuzz_roundtrip: one extraction run of a finished file
// through the Linux platform layer, as sfxrun makes it, into a throw-away
// machine (C:\out is the destination, D:\setup.exe the finished file).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct StubWalk {
    int result;                      // runExtraction's: 0 when every entry was extracted
    unsigned filesWritten;           // files finished new or moved over an older one
    std::string destination;         // the native folder C:\out stands for
};

// Once per process: the machine's folders and the system buffers.
void walkSetUp();

// Writes finished as D:\setup.exe and runs the extraction with "overwrite"
// on; password (or null) is the one typed in.
StubWalk walkFinished(const std::vector<uint8_t>& finished, uint32_t archiveOffset,
                      uint32_t totalSize, uint32_t configFlags, const char* password);
