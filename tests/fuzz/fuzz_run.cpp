// libFuzzer target: one whole extraction run over an arbitrary archive, into
// a temporary destination. Besides the sanitizers' findings it stops (abort)
// when the run
//   - creates a file or folder anywhere but under the destination folder,
//   - leaves anything beside the destination or the finished file,
//   - writes far more than the input could expand to (a runaway decoder),
//   - returns anything but 0, 1 or 2, or leaves an output file open.
//
// Input: one control byte, then the archive that follows the stub.
//   bit 0  the overwrite option        bit 2  a spanned set (one disk, A:)
//   bit 1  password "pw" given         bits 4-7  answers to question boxes
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codecs/zipcrypt.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/format.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/system_state.h"

namespace fs = std::filesystem;

namespace {

const size_t StubSize = 512;
std::string Root;            // the temporary machine: c/ (C:), d/ (D:), a/ (A:)
std::string Destination;     // Root + "/c/out"
unsigned AnswerBits;
unsigned BoxCount;
size_t WriteLimit;           // platform writes allowed for this input

[[noreturn]] void finding(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz_run: %s: %s\n", what, detail.c_str());
    abort();
}

bool underDestination(const char* nativePath, bool) {
    std::string path = nativePath;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        path = std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "/" + path;
    }
    // Lexically inside: the destination itself or below it, and no component
    // that climbs (Linux knows only ".."; the name checks refuse more).
    bool inside = path == Destination || path.compare(0, Destination.size() + 1, Destination + "/") == 0;
    for (size_t at = Destination.size(); inside && at < path.size();) {
        size_t next = path.find('/', at + 1);
        std::string part = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (part == "..")
            inside = false;
        at = next == std::string::npos ? path.size() : next;
    }
    if (!inside)
        finding("creation outside the destination", path);
    return true;
}

int answerBox(const char*, const char*, unsigned style, bool) {
    unsigned pick = (AnswerBits >> (BoxCount++ % 4)) & 1;
    switch (style & 0xF) {
    case BoxYesNoCancel: return BoxCount > 8 ? AnswerCancel : pick ? AnswerYes : AnswerNo;
    case BoxOkCancel: return BoxCount > 8 || !pick ? AnswerCancel : AnswerOk;
    case BoxAbortRetryIgnore: return BoxCount > 8 || !pick ? AnswerAbort : AnswerIgnore;
    case BoxYesNo: return pick ? AnswerYes : AnswerNo;
    default: return AnswerOk;
    }
}

// Called after every write: the output may not outgrow what the input could
// decode to, whatever the sizes in the headers say. The limit is a write per
// input byte: Deflate (1032:1) and LZMA (a few thousand to one) stay far
// below it, as a write takes up to 64 KiB of a stream's output.
bool writeWatch() {
    if (PosixCalls.writes > WriteLimit)
        finding("runaway output", std::to_string(PosixCalls.writes) + " writes");
    return false;
}

void exitCalled() { finding("process exit", "an unwind found no AbortPoint"); }

void writeFile(const std::string& path, const uint8_t* data, size_t size, const std::string& head) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void checkLeftovers() {
    for (const auto& e : fs::directory_iterator(Root + "/c"))
        if (e.path().filename() != "out")
            finding("left beside the destination", e.path().string());
    for (const auto& e : fs::directory_iterator(Root + "/d"))
        if (e.path().filename() != "setup.exe")
            finding("left beside the finished file", e.path().string());
    for (const auto& e : fs::directory_iterator(Root + "/a"))
        if (e.path().filename() != "SETUP.ZIP" && e.path().filename() != ".windows-label")
            finding("left on the disk", e.path().string());
    for (const auto& e : fs::directory_iterator(Root))
        if (e.path().filename() != "a" && e.path().filename() != "c" && e.path().filename() != "d")
            finding("left in the machine", e.path().string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/sfxfuzz.XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    Root = pattern;
    Destination = Root + "/c/out";
    for (const char* drive : {"/a", "/c", "/d"})
        fs::create_directories(Root + drive);
    resetSystemState();
    allocateSystemBuffers();
    atexit([] {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    unsigned control = data[0];
    data++;
    size--;

    resetSystemState();
    std::error_code ignored;
    fs::remove_all(Destination, ignored);
    fs::remove(Root + "/a/SETUP.ZIP", ignored);
    posixMapDrive('A', (Root + "/a").c_str());
    posixMapDrive('C', (Root + "/c").c_str());
    posixMapDrive('D', (Root + "/d").c_str());
    PosixMessageBoxHook = answerBox;
    PosixExitHook = exitCalled;
    PosixCreateObserver = underDestination;
    ConsoleAbortHook = writeWatch;
    AnswerBits = control >> 4;
    BoxCount = 0;
    WriteLimit = 64 + size * 1032 / 2048 * 2;

    bool spanned = (control & 4) != 0;
    bool opened;
    if (spanned) {
        writeFile(Root + "/a/SETUP.ZIP", data, size, "");
        std::ofstream(Root + "/a/.windows-label") << "PKBACK# 001";
        opened = openFinishedFile("A:\\SETUP.EXE", 0, static_cast<uint32_t>(size), SFX_SPANNED);
    } else {
        writeFile(Root + "/d/setup.exe", data, size, std::string(StubSize, 'S'));
        opened = openFinishedFile("D:\\setup.exe", StubSize, static_cast<uint32_t>(size));
    }
    if (!opened)
        abort();
    OverwriteFiles = (control & 1) != 0;
    static char password[] = "pw";
    CurrentPassword = (control & 2) ? password : nullptr;
    copyText(DestinationFolder, PathCapacity, "C:\\out");

    ExtractRun.meterShown = true;
    int result = runExtraction();
    if (result < 0 || result > 2)
        finding("run result", std::to_string(result));
    if (ExtractRun.outputFile != NoFile)
        finding("output file left open", "");
    if (ExtractRun.running)
        finding("run still marked running", "");
    checkLeftovers();
    return 0;
}
