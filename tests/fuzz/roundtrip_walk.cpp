/*
 * Runs the stub's half of the round trip on a throw-away machine whose C: and D: drives are two
 * folders under one temporary root. walkSetUp is called once per process to make that root and the
 * system buffers; the whole tree is removed at exit. Each walkFinished call then resets the shared
 * system state, empties the destination, writes the finished file as D:\setup.exe and installs
 * three hooks: every message box gets its first button, a process exit aborts, and every creation
 * must lie under the destination. After runExtraction it reports the result, the finished-file
 * count and the destination's native path.
 */
#include "roundtrip_walk.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "codecs/zipcrypt.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/system_state.h"

namespace fs = std::filesystem;

namespace {

std::string Root;            // c/ (C:) and d/ (D:)
std::string Destination;     // Root + "/c/out"

[[noreturn]] void finding(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz_roundtrip: %s: %s\n", what, detail.c_str());
    abort();
}

// Everything a run creates lies under the destination folder.
bool underDestination(const char* nativePath, bool) {
    // The path is taken as given, and the destination plus "/" is matched as a prefix, so
    // "Root/c/out2/x" is refused even though it starts with "Root/c/out".
    std::string path = nativePath;
    bool inside = path == Destination || path.compare(0, Destination.size() + 1, Destination + "/") == 0;
    if (!inside || path.find("/../") != std::string::npos)
        finding("creation outside the destination", path);
    return true;
}

// Picks the first button of each kind of box, chosen by the style's low four bits: Ok, Abort, or
// Yes.
int firstButton(const char*, const char*, unsigned style, bool) {
    switch (style & 0xF) {
    case BoxOkCancel: return AnswerOk;
    case BoxAbortRetryIgnore: return AnswerAbort;
    case BoxYesNoCancel:
    case BoxYesNo: return AnswerYes;
    default: return AnswerOk;
    }
}

// Reaching the process exit hook means an unwind found no AbortPoint, so it is reported as a
// finding.
void exitCalled() { finding("process exit", "an unwind found no AbortPoint"); }

}  // namespace

void walkSetUp() {
    // UTC makes local-time conversions the same on every host.
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/sfxroundtrip.XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    Root = pattern;
    Destination = Root + "/c/out";
    fs::create_directories(Root + "/c");
    fs::create_directories(Root + "/d");
    resetSystemState();
    allocateSystemBuffers();
    // The root is removed at process exit, not after each walk, because walkFinished reuses it.
    atexit([] {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    });
}

StubWalk walkFinished(const std::vector<uint8_t>& finished, uint32_t archiveOffset,
                      uint32_t totalSize, uint32_t configFlags, const char* password) {
    // Reset before anything else, so that neither state nor files from the previous walk reach
    // this one.
    resetSystemState();
    std::error_code ignored;
    fs::remove_all(Destination, ignored);
    {
        std::ofstream out(Root + "/d/setup.exe", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(finished.data()),
                  static_cast<std::streamsize>(finished.size()));
    }
    posixMapDrive('C', (Root + "/c").c_str());
    posixMapDrive('D', (Root + "/d").c_str());
    PosixMessageBoxHook = firstButton;
    PosixExitHook = exitCalled;
    PosixCreateObserver = underDestination;

    // Overwrite is added to the caller's flags, so a repeated name replaces the earlier file
    // without a question.
    if (!openFinishedFile("D:\\setup.exe", archiveOffset, totalSize, configFlags | SFX_OVERWRITE))
        finding("cannot open the finished file", Root + "/d/setup.exe");
    // The copy is static because CurrentPassword keeps pointing at it after this function returns.
    static char typed[64];
    copyText(typed, sizeof typed, password ? password : "");
    CurrentPassword = password ? typed : nullptr;
    copyText(DestinationFolder, PathCapacity, "C:\\out");
    ExtractRun.meterShown = true;

    StubWalk walk;
    walk.result = runExtraction();
    // Files finished, new or moved over an older one: a name met again
    // replaces the earlier entry's file (a second file created beside it),
    // so the creations are no count of the files.
    walk.filesWritten = PosixCalls.finishedFiles;
    walk.destination = Destination;
    // A run must close its output file on every path, aborted ones included.
    if (ExtractRun.outputFile != NoFile)
        finding("output file left open", "");
    return walk;
}
