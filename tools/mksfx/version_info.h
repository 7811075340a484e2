// The finished file's version information (VS_VERSIONINFO): the strings of
// the version options in US English and Unicode, and the numeric file and
// product versions taken from the dotted versions at the start of two of
// them.
#pragma once

#include <string>
#include <vector>

#include "rsrc_tree.h"

// The version strings by their place in VersionStrings and VersionTexts.
enum VersionStringIndex {
    ProductNameString,
    ProductVersionString,
    FileVersionString,
    CompanyString,
    DescriptionString,
    CopyrightString,
    VersionStringCount
};

// Each version string: the option that gives it (for messages) and its key
// in the string table.
struct VersionString {
    const char* option;
    const char* key;
};
extern const VersionString VersionStrings[VersionStringCount];

// The texts of the version options, UTF-8; empty: not given.
typedef std::string VersionTexts[VersionStringCount];

bool hasVersion(const VersionTexts& texts);

// Replaces the stub's version information with one made of texts. Refuses
// (fail, naming the option) text that is not UTF-8, holds a control
// character or is too long, and versions that do not start with a dotted
// version of one to four numbers of 0-65535.
void replaceVersion(std::vector<Resource>& resources, const VersionTexts& texts);
