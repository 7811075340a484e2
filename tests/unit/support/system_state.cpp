/*
 * Puts the extractor's process-wide globals back to how a fresh process has them, so one test or
 * fuzz process can run many extractions in turn. resetSystemState closes open files, rewinds the
 * stream buffers and clears settings, hooks and counters, but leaves the buffers allocated.
 * allocateSystemBuffers must therefore run before any code that reads through InputBuffer,
 * OutputBuffer or the text buffers, and releaseSystemBuffers frees them together with the texts
 * and the catalogue. openFinishedFile then poses a finished file as the running executable by
 * filling the configuration record and opening ArchiveStream.
 */
#include "support/system_state.h"

#include <stdlib.h>
#include <string.h>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/inflate_block.h"
#include "codecs/zipcrypt.h"
#include "extract/paths.h"
#include "extract/target.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/format.h"
#include "messages/resources.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "ui/installer.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"

namespace {

// The platform layer's settings as the process started with them.
struct PlatformDefaults {
    // Copied when this object is initialised, before any test changes the platform settings, so
    // resetSystemState can restore them.
    uint32_t version = PosixVersion;
    unsigned codePage = PosixCodePage;
} const Defaults;

// Nulling the pointer after freeing leaves no dangling pointer for the next reset or release to
// see.
void freeText(char*& text) {
    platformFree(text);
    text = nullptr;
}

}  // namespace

void resetSystemState() {
    // Both files are closed before the structs holding their handles are overwritten, since the
    // overwrite loses the handles.
    if (ArchiveStream != NoFile)
        platformClose(ArchiveStream);
    if (ExtractRun.outputFile != NoFile)
        platformClose(ExtractRun.outputFile);
    ArchiveStream = NoFile;
    Entry = EntryHeader{};
    ExtractRun = ExtractRunState{};
    // Set explicitly after the struct is replaced, so the next reset's close check finds no open
    // output file.
    ExtractRun.outputFile = NoFile;
    // Only cursors and counts are rewound; the storage allocated by allocateSystemBuffers is kept.
    InputBuffer.cursor = InputBuffer.data;
    InputBuffer.available = 0;
    OutputBuffer.cursor = OutputBuffer.data;
    OutputBuffer.count = 0;
    OutputBuffer.limit = nullptr;
    OutputBuffer.overflow = false;
    currentDisk = 1;
    forgetKnownFolders();

    // The signature bytes are saved and written back around the wipe, so the record keeps its
    // signature while every other field becomes zero.
    uint8_t signature[SfxRecordSignatureSize];
    memcpy(signature, ConfigRecord.signature, sizeof signature);
    memset(&ConfigRecord, 0, sizeof ConfigRecord);
    memcpy(ConfigRecord.signature, signature, sizeof signature);
    DestinationFolder[0] = '\0';
    CommandFolder[0] = '\0';
    OwnPath[0] = '\0';
    AboutText[0] = HelpText[0] = '\0';
    BoxCaption = ProductCaption;
    OwnBrand = false;
    freeText(IntroText);
    freeText(LicenseText);
    OverwriteFiles = AutoMode = VersionFlag = spannedSet = exeVolumes = false;
    CurrentPassword = nullptr;
    ZipKeys = ZipKeyState{};
    CrcRegister = 0;
    // Both abort points are disarmed, so a point left armed by a test that unwound is not jumped
    // to later.
    RunPoint.armed = StartupPoint.armed = false;
    InsideDialogLoop = false;

    posixResetFaults();
    posixUnmapDrives();
    PosixMessageBoxHook = nullptr;
    PosixModulePath[0] = '\0';
    PosixVersion = Defaults.version;
    PosixCodePage = Defaults.codePage;
    PosixWindowsFolder[0] = '\0';
    PosixElevated = false;
    PosixOemToAnsiHook = nullptr;
    PosixExitHook = nullptr;
    PosixCreateObserver = nullptr;
    ConsoleAbortHook = nullptr;
    ConsolePasswordHook = nullptr;
    ConsoleLicenseHook = nullptr;
    ConsoleVerbose = false;
    ConsoleRunResult = -1;
    ConsoleMeterPercent = -1;
    ConsoleMeterUpdates = 0;
    ConsoleCheckUpdates = 0;

    // Rebuilt last, after all the state above has been cleared.
    composeSignatures();
    buildCrcTable();
}

void allocateSystemBuffers() {
    // A failed allocation aborts the process, since no test can run without these buffers.
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    InputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    OutputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    MessageBuffer = static_cast<char*>(platformAlloc(MessageBufferCapacity));
    CaptionText = static_cast<char*>(platformAlloc(CaptionCapacity));
    InfoText = static_cast<char*>(platformAlloc(InfoCapacity));
    if (!SlideWindow || !InputBuffer.data || !OutputBuffer.data || !MessageBuffer ||
        !CaptionText || !InfoText)
        abort();
    // The cursors can only be set once data exists; resetSystemState later rewinds them to the
    // same place.
    InputBuffer.cursor = InputBuffer.data;
    OutputBuffer.cursor = OutputBuffer.data;
    // Runs last because unpacking the catalogue needs the buffers allocated above.
    unpackResources();
}

void releaseSystemBuffers() {
    // A run that unwound out of a Deflate block leaves that block's tables
    // for the next decodeStream to release: run one over an empty block.
    static const uint8_t emptyFixedBlock[] = {0x03, 0x00};
    // The decoded output and the fitted flag are not used; the call only makes the decoder release
    // leftover tables.
    uint8_t sink[4];
    bool fitted;
    inflateBlock(emptyFixedBlock, sizeof emptyFixedBlock, sink, sizeof sink, nullptr, &fitted);

    // The pointers are nulled after freeing so a later reset or release does not reuse freed
    // storage.
    platformFree(SlideWindow);
    platformFree(InputBuffer.data);
    platformFree(OutputBuffer.data);
    SlideWindow = nullptr;
    InputBuffer.data = OutputBuffer.data = nullptr;
    InputBuffer.cursor = nullptr;
    OutputBuffer.cursor = nullptr;
    freeText(MessageBuffer);
    freeText(CaptionText);
    freeText(InfoText);
    freeText(IntroText);
    freeText(LicenseText);
    // The catalogue block from unpackResources is freed along with the texts.
    freeText(CatalogBlock);
}

// The flags are decoded into the same globals the start-up code sets. With SFX_SPANNED set, no
// stream is opened and the result is true. Otherwise the result is false only when OwnPath cannot
// be opened for reading.
bool openFinishedFile(const char* ownPath, uint32_t archiveOffset, uint32_t totalSize,
                      uint32_t configFlags) {
    // The path goes into both OwnPath and the platform's module path, so either lookup finds this
    // file.
    copyText(OwnPath, PathCapacity, ownPath);
    copyText(PosixModulePath, sizeof PosixModulePath, ownPath);
    ConfigRecord.archiveOffset = archiveOffset;
    ConfigRecord.totalSize = totalSize;
    ConfigRecord.configFlags = configFlags;
    ConfigRecord.buildComplete = 0xFFFF;
    spannedSet = (configFlags & SFX_SPANNED) != 0;
    exeVolumes = (configFlags & SFX_EXE_VOLUMES) != 0;
    OverwriteFiles = (configFlags & SFX_OVERWRITE) != 0;
    if (ArchiveStream != NoFile)
        platformClose(ArchiveStream);
    ArchiveStream = spannedSet ? NoFile : platformOpenRead(OwnPath, true);
    return spannedSet || ArchiveStream != NoFile;
}
