// Where the rewritten resource tree goes in the stub image: a new last
// section ".rsrc", while the old resource section's data leaves the file.
#pragma once

#include <vector>

#include "bytes.h"
#include "pe.h"
#include "rsrc_tree.h"

// The stub's resource tree as its resource data directory gives it.
std::vector<Resource> readStubResources(const Bytes& stub, const PeImage& image, const char* path);

// The stub (image is readPe of it) with resources as its tree, written into a
// new section that follows every other one, in memory and in the file. The
// old resource section's data leaves the file and the sections behind it
// move down (as the last section it goes altogether; before others its
// address range stays, empty, as ".oldrsrc"). Refuses (fail) a stub without
// a resource entry in its headers or room for another section header.
Bytes placeResources(const Bytes& stub, const PeImage& image, std::vector<Resource>& resources,
                     const char* path);
