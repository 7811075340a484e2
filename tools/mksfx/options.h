// The command line of mksfx: its options and the two files, read and
// checked before anything is read or written.
#pragma once

#include <stdint.h>

#include <string>

#include "resources.h"

struct Options {
    std::string folder;
    std::string intro;
    std::string caption;
    std::string info;
    std::string license;         // --license: the file, as given
    std::string licenseText;     // its UTF-8 text, as read
    std::string stub;
    bool hasCaption = false;
    bool hasInfo = false;
    bool ownBrand = false;       // --own-brand: nothing shown names Quobix
    std::string about;           // its About and Help texts, when given
    std::string help;
    bool hasAbout = false;
    bool hasHelp = false;
    bool introYesNo = false;
    bool introOkCancel = false;
    bool titleFromCaption = false;
    bool overwrite = false;
    bool autoMode = false;
    std::string run;             // --run: "PROGRAM [ARGUMENTS]", checked
    bool hasRun = false;
    bool temp = false;
    bool silent = false;
    bool crcAfterHeaders = false;   // given explicitly; it is the default
    bool fullStubCrc = false;
    bool noStubCrc = false;
    bool noArchiveCrc = false;   // --no-archive-crc: no whole-archive checksum
    // Signing: a certificate and a key (--sign) or a PKCS#12 file
    // (--sign-pfx), the passphrase's file or variable, a timestamp server and
    // what the signature says of the program.
    std::string signCert, signKey;
    std::string signPfx;
    std::string signPassFile;
    std::string signPassEnv;
    std::string signTimestamp;
    std::string signName;        // empty: the product name, when given
    std::string signUrl;
    bool hasFlags = false;
    uint32_t flags = 0;
    unsigned codePage = 1252;
    uint64_t spanSize = 0;       // 0: one finished file; else what a disk holds
    bool exeVolumes = false;
    ResourceOptions resources;
    bool archiveInSection = false;   // the whole archive in the loaded image
    int lzmaLevel = -1;          // --lzma: the preset entries are re-encoded at; -1: none
    std::string archive;
    std::string output;
};

// Reads the command line. --help and --version answer at once; an option
// that is unknown, lacks its value or does not go with another is refused
// (fail).
Options parseOptions(int argc, char** argv);

// Whether the finished file is to be signed.
bool signing(const Options& o);

// The configuration flags the options ask for.
uint32_t configFlags(const Options& o);

// The program's path out of the checked --run command.
std::string runProgram(const std::string& command);
