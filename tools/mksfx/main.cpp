// mksfx: builds a self-extracting file from the stub and a ZIP archive.
//
//   mksfx [options] ARCHIVE.zip OUTPUT.exe
//
// The finished file is the stub image with its configuration record filled
// in, a new last section "_quobix_" that begins with the strings block, and
// the archive rebuilt so that the stub can walk it front to back and its
// offsets count from the start of the file. The archive follows the strings
// block at once and runs on past the section's end, as data after the image
// that the loader does not map: the stub reads it from the file, and a large
// archive costs nothing at start-up. --archive-in-section makes the section
// hold the whole archive instead, as earlier versions did.

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"
#include "host.h"
#include "lzma_entries.h"
#include "options.h"
#include "output.h"
#include "pe.h"
#include "resources.h"
#include "signing.h"
#include "source.h"
#include "span.h"
#include "extract/config.h"
#include "strings_block.h"
#include "zip.h"

// Where mksfx looks for its stub without --stub, relative to its own
// folder: beside it, in an installed tree (bin/ and share/quobix-sfx/), and
// in the build tree (build/host/tools/mksfx/ and build/win32/).
static const char* const StubPlaces[] = {"sfxstub.exe", "../share/quobix-sfx/sfxstub.exe",
                                         "../../../win32/sfxstub.exe"};

static const uint8_t RecordSignature[SfxRecordSignatureSize] = {'V', 'R', 'Q', 1,
                                                                's', 'f', 'x', 2};

// ---- files ------------------------------------------------------------------

// The default stub, found relative to this program so that a copied,
// installed or packaged mksfx finds its own.
static std::string defaultStub(const char* argv0) {
    std::string folder = hostProgramFolder(argv0);
    for (const char* place : StubPlaces) {
        if (FILE* f = fopen((folder + place).c_str(), "rb")) {
            fclose(f);
            return folder + place;
        }
    }
    fail("no stub beside %s: looked for %s%s, %s and %s; give one with --stub", folder.c_str(),
         folder.c_str(), StubPlaces[0], StubPlaces[1], StubPlaces[2]);
}

// ---- the record -------------------------------------------------------------

// Offset of the record in the stub; the signature must occur exactly once.
static size_t findRecord(const Bytes& stub, const std::string& path) {
    size_t found = 0;
    int count = 0;
    for (size_t i = 0; i + sizeof(SfxConfigRecord) <= stub.size(); i++) {
        if (memcmp(&stub[i], RecordSignature, sizeof RecordSignature) == 0) {
            found = i;
            count++;
        }
    }
    if (count != 1)
        fail("%s: the stub holds %s configuration record signature, not exactly one",
             path.c_str(), count == 0 ? "no" : "more than one");
    return found;
}

int main(int argc, char** argv) {
    hostArguments(argc, argv);
    Options o = parseOptions(argc, argv);

    std::string stubPath = o.stub.empty() ? defaultStub(argv[0]) : o.stub;
    if (stubPath == "-" && o.archive == "-")
        fail("the stub and the archive cannot both come from standard input");
    InputFile stubFile = identifyInput(stubPath, "stub");
    InputFile archiveFile = identifyInput(o.archive, "archive");
    Signing signing = prepareSigning(o);
    // A spanned set goes into a folder of disks, written by writeSpannedSet.
    if (!o.spanSize)
        beginOutput(o.output, {stubFile, archiveFile});
    Bytes stub = readInput(stubFile);
    size_t record = findRecord(stub, stubPath);
    PeImage image = readPe(stub, stubPath);
    if (hasResources(o.resources)) {
        // The new resource section follows every other section, so the
        // record, wherever it moved, is still the first signature in the
        // file: the one the stub checksum finds.
        stub = rewriteResources(stub, image, o.resources, stubPath);
        image = readPe(stub, stubPath);
        record = size_t(std::search(stub.begin(), stub.end(), RecordSignature,
                                    RecordSignature + sizeof RecordSignature) -
                        stub.begin());
    }
    if (!isLoaded(image, record, sizeof(SfxConfigRecord)))
        fail("%s: the stub's configuration record lies outside its sections' data",
             stubPath.c_str());

    Source input = openSource(archiveFile);
    ZipArchive archive = readArchive(input);
    bool encrypted = false;
    for (const ZipEntry& entry : archive.entries) {
        checkEntry(entry, input.name);
        checkLzmaEntry(input, entry);
        encrypted = encrypted || (entry.flags & FlagEncrypted);
    }
    if (o.lzmaLevel >= 0)
        reencodeAsLzma(input, archive, unsigned(o.lzmaLevel));
    // A silent run asks nothing, so it would end at the first encrypted
    // entry, every time.
    if ((configFlags(o) & SFX_SILENT) && encrypted)
        fail("--silent and an encrypted archive exclude each other: a silent run cannot ask for "
             "the password");
    Bytes strings = stringsBlock(o, archive);
    if (o.hasRun) {
        std::string program = runProgram(o.run);
        bool found = false;
        for (const ZipEntry& entry : archive.entries) {
            std::string name = entry.name;
            for (char& c : name)
                if (c == '/')
                    c = '\\';
            found = found || strcasecmp(name.c_str(), program.c_str()) == 0;
        }
        if (!found)
            fprintf(stderr, "mksfx: warning: --run: %s is not in the archive\n",
                    printable(program).c_str());
    }

    if (o.spanSize) {
        SpanRequest span = {stub, image, record, strings, configFlags(o), !o.noStubCrc,
                            o.spanSize, o.exeVolumes, o.archiveInSection, o.archive, o.output};
        writeSpannedSet(span, input, archive);
        return 0;
    }

    // The section begins with the checksum table (one entry: the whole
    // archive) and ends with the strings block. In the default layout the
    // section is padded in front of the strings, so that it ends where the
    // archive begins: the archive lies wholly after the image, as an
    // appended ZIP does. Readers that take the image for a container of its
    // own (7-Zip does once a signature makes the image reach the end of
    // the file) look for an archive where the image ends, and must find
    // its start there.
    uint32_t flags = configFlags(o);
    bool archiveCrc = (flags & SFX_ARCHIVE_CHECKSUM) != 0;
    std::vector<ArchiveChecksumEntry> table(archiveCrc ? 1 : 0);
    size_t tableLength = table.size() * ArchiveChecksumSize;
    uint32_t sectionStart = newSectionStart(image);
    size_t headLength = o.archiveInSection ? tableLength + strings.size()
                                           : alignUp(tableLength + strings.size(), image.fileAlignment);
    uint32_t archiveOffset = sectionStart + uint32_t(headLength);
    uint32_t stringsOffset = archiveOffset - uint32_t(strings.size());
    RebuiltArchive rebuilt = rebuildArchive(archive, archiveOffset,
                                            o.archiveInSection ? uint32_t(headLength) : 0,
                                            image.fileAlignment, input.name);
    if (rebuilt.totalSize > 0xFFFFFFFF)
        fail("%s: the entries add up to %llu bytes; the total must fit in 32 bits",
             input.name.c_str(), static_cast<unsigned long long>(rebuilt.totalSize));
    if (archiveCrc)
        table[0] = {uint32_t(rebuilt.length), crcOfPieces(input, rebuilt.pieces, 0, rebuilt.length, 0)};
    Bytes head = sectionHead(table, strings, headLength);

    // The section: the head and, with --archive-in-section, the archive.
    uint64_t sectionLength = o.archiveInSection ? headLength + rebuilt.length : headLength;
    addSection(stub, image, uint32_t(sectionLength));

    flags |= rebuilt.encrypted ? uint32_t(SFX_ENCRYPTED) : 0;
    RecordFields fields = {archiveOffset, stringsOffset, uint32_t(archiveOffset + rebuilt.endRecordPosition),
                           uint32_t(rebuilt.totalSize), flags, archiveCrc ? sectionStart : 0,
                           uint16_t(table.size())};
    fillConfigRecord(stub, image, record, fields, head, !o.noStubCrc);

    // Headers, strings, then the archive streamed from the input.
    FILE* out = outputStream();
    bool written = fwrite(stub.data(), 1, stub.size(), out) == stub.size() &&
                   fwrite(head.data(), 1, head.size(), out) == head.size() &&
                   writePieces(out, input, rebuilt.pieces, 0, rebuilt.length);
    finishOutput(written, signing);
    return 0;
}
