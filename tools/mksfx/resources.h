// The finished file's own resources: the product's icon, its version
// information and the elevation its manifest asks for. They are written into
// the stub image before anything else is attached, as a new resource tree
// in a resource section that follows every other section. The parts:
//   rsrc_tree     the tree as a list of resources, read and written
//   icons         an .ico file as the icon group
//   version_info  VS_VERSIONINFO from the version options
//   manifest      the execution level and the assembly's name
//   rsrc_section  where the new tree goes in the image
#pragma once

#include <string>

#include "bytes.h"
#include "pe.h"
#include "version_info.h"

struct ResourceOptions {
    std::string icon;               // an .ico file, or empty
    VersionTexts versionStrings;    // UTF-8; empty: not given
    bool requireAdmin = false;
    std::string assemblyName;       // the manifest's identity; empty: the stub's
};

// Whether any resource option was given; without one the stub is used as
// it is.
bool hasResources(const ResourceOptions& resources);

// The stub image (image is readPe of it) with its resource tree rebuilt:
// the icon group and its images replaced by those of the icon file, the
// version information replaced, the manifest's execution level raised and
// its assembly renamed. The tree goes into a new last section ".rsrc"; the
// old resource section's data leaves the file. Refuses (fail) a bad icon
// file, a version string that cannot be written and a stub whose resources
// cannot be read.
Bytes rewriteResources(const Bytes& stub, const PeImage& image, const ResourceOptions& resources,
                       const std::string& stubPath);
