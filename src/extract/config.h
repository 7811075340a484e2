// The configuration record that the builder writes into the stub, and the
// process-wide settings that start-up fills from it, from the strings block
// and from the command line. Extraction runs by them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "messages/errors.h"

#pragma pack(push, 1)
struct SfxConfigRecord {
    uint8_t signature[8];        // "VRQ" 01 "sfx" 02: found by the builder and the stub check
    uint32_t stubCrc;            // CRC-32 of the stub prefix with this field as zero; 0 = no check
    uint32_t archiveOffset;      // first byte of the ZIP archive (= end of the stub prefix)
    uint32_t stringsOffset;      // first byte of the strings block; 0 = none
    uint32_t endRecordOffset;    // the ZIP end record; 0 = no end-record test
    uint32_t totalSize;          // sum of the uncompressed sizes
    uint32_t configFlags;        // SFX_ bits below
    // With SFX_ARCHIVE_CHECKSUM: the file offset, in the executable, of the
    // table of archive checksums, and its count of entries (one for each
    // volume; one for a file that holds its whole archive). The table lies
    // in the stub prefix, so the stub checksum covers it too.
    uint32_t checksumsOffset;
    uint16_t checksumCount;
    uint8_t reserved1[4];
    uint16_t buildComplete;      // 0xFFFF in finished files
    uint8_t reserved2[10];
    uint32_t expectedEntryPoint; // AddressOfEntryPoint of this very file
    uint8_t reserved3[2];
};
#pragma pack(pop)

static_assert(sizeof(SfxConfigRecord) == 60, "the record is 60 bytes");
static_assert(offsetof(SfxConfigRecord, checksumsOffset) == 0x20, "layout");
static_assert(offsetof(SfxConfigRecord, buildComplete) == 0x2A, "layout");
static_assert(offsetof(SfxConfigRecord, expectedEntryPoint) == 0x36, "layout");

const uint8_t SfxRecordSignatureSize = 8;

enum : uint32_t {
    SFX_OVERWRITE = 0x2,
    SFX_CUSTOM_CAPTION = 0x10,
    SFX_ENCRYPTED = 0x100,
    SFX_AUTO = 0x200,
    SFX_CRC_AFTER_HEADERS = 0x800,
    SFX_SPANNED = 0x1000,
    SFX_EXE_VOLUMES = 0x8000,
    SFX_TITLE_FROM_CAPTION = 0x40000,
    SFX_INTRO_ASK = 0x80000,
    SFX_INTRO_OKCANCEL = 0x100000,
    // Installer runs, bits that older builders leave clear:
    SFX_RUN_PROGRAM = 0x01000000,   // string 2 is a program to start after a complete run
    SFX_TEMP_FOLDER = 0x02000000,   // unzip into a new temporary folder, removed afterwards
    SFX_SILENT = 0x04000000,        // no introduction, dialog or box at all
    // Every byte of the archive is checked before anything is written: the
    // record's checksum table holds, for each volume, the length and CRC-32
    // of its archive bytes (from archiveOffset in the executable, or from
    // the start of a volume file). A run checks the file, or each volume
    // when its disk is read; a mismatch is the damaged-archive error.
    SFX_ARCHIVE_CHECKSUM = 0x08000000,
    // The publisher's own brand: nothing shown names this program. Every box
    // and dialog takes string 4 (the title) as its caption, the archiver's
    // button is gone and the buttons below it close up, and About and Help
    // show strings 6 and 7, which follow the information text.
    SFX_OWN_BRAND = 0x10000000,
    // A licence follows the other strings (five, or seven with
    // SFX_OWN_BRAND) as the last one, up to archiveOffset: after the
    // introduction the user must accept it before the main dialog (Decline
    // ends the run, exit 1). Unattended and silent runs take it as accepted.
    SFX_LICENSE = 0x20000000,
};

// One entry of the checksum table: 8 bytes, little-endian, in the file.
struct ArchiveChecksum {
    uint32_t length;
    uint32_t crc;
};
const uint32_t ArchiveChecksumSize = 8;
// The most volumes a set has.
const uint16_t MaxVolumes = 999;

// The record as the builder left it. In the stub it is read-only data that
// the builder patches in the file; the Linux front end and the tests fill it
// in before start-up. Either way it is read only through a volatile view, so
// the compiler never assumes its initial values.
#if defined(_WIN32)
extern const SfxConfigRecord ConfigRecord;
#else
extern SfxConfigRecord ConfigRecord;
#endif

// The record through a volatile view: every field is read from memory, so
// no initial value is folded in.
inline const volatile SfxConfigRecord& config() { return ConfigRecord; }
inline bool configFlag(uint32_t flag) { return (config().configFlags & flag) != 0; }

// Capacities of the strings and their buffers.
const size_t CaptionCapacity = 65;
const size_t InfoCapacity = 512;
const size_t IntroCapacity = 514;
const size_t StringsBlockCapacity = 1256;     // the five strings; a licence follows
const size_t RunCommandCapacity = 512;   // string 2 with SFX_RUN_PROGRAM
// With SFX_OWN_BRAND: strings 6 and 7, and the block that may hold them.
const size_t AboutCapacity = 512;
const size_t HelpCapacity = 1024;
const size_t BrandedBlockCapacity = StringsBlockCapacity + AboutCapacity + HelpCapacity;
// The licence text (the last string with SFX_LICENSE), in bytes without its
// terminator: already in the code page, with CRLF line ends.
const size_t LicenseCapacity = 65536;

// Process-wide state of the start-up sequence.
extern char DestinationFolder[PathCapacity];
extern char* CaptionText;       // CaptionCapacity bytes
extern char* InfoText;          // InfoCapacity bytes
extern char* IntroText;         // IntroCapacity bytes, or null
extern char* LicenseText;       // the last string with SFX_LICENSE, or null
extern bool OverwriteFiles;
extern bool AutoMode;
extern bool VersionFlag;
extern bool spannedSet;
extern bool exeVolumes;
// String 2 when SFX_RUN_PROGRAM is set: "PROGRAM [ARGUMENTS]", PROGRAM a
// path inside the destination folder (in quotes when it holds a blank).
extern char RunCommand[RunCommandCapacity];
// Strings 6 and 7 with SFX_OWN_BRAND: what About and Help show; empty
// otherwise, and About and Help then show their built-in texts.
extern char AboutText[AboutCapacity];
extern char HelpText[HelpCapacity];



