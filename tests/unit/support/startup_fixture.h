// Helpers for the tests of the start-up sequence, the messages and the
// integrity checks: a clean process state per test, message boxes recorded
// and answered from a script, a guard that catches unwinds, finished files
// made by mksfx from a small archive, and a reader for the PE pieces the
// tests patch.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "extract/config.h"

namespace startupfx {

typedef std::vector<uint8_t> Bytes;

// ---- process state and message boxes ----------------------------------------

struct Box {
    std::string text;
    std::string caption;
    unsigned style;
    bool owned;
};

// Every box shown since the last reset, in order.
extern std::vector<Box> Boxes;
// Answers for the next boxes, taken in order; when none are left a box gets
// its first button (OK, Yes or Abort).
extern std::vector<int> Answers;

// Frees what the last test left (buffers, blocks, the open file), puts every
// piece of process-wide state back to how a fresh process has it, records
// message boxes into Boxes and restores the working folder.
void resetProcessState();

// What sfxMain allocates before its abort point (CaptionText, InfoText,
// MessageBuffer), and what initialiseStub allocates before the catalogue
// (SlideWindow and the two stream buffers).
void allocateTextBuffers();
void allocateStreamBuffers();
// Both of the above and the catalogue unpacked; false when unpacking failed.
bool prepareCatalog();

// Runs fn(context) under the start-up AbortPoint, as sfxMain runs
// initialiseStub. 0 when fn returned; the unwind's result (1 or 2) when it
// did not. fn must not own objects with destructors across the unwind.
int runGuarded(void (*fn)(void*), void* context);
template <class F>
int guarded(F&& f) {
    return runGuarded([](void* p) { (*static_cast<typename std::remove_reference<F>::type*>(p))(); },
                      &f);
}

// ---- files -------------------------------------------------------------------

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string at(const std::string& name) const { return path + "/" + name; }
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, const std::string& bytes);

uint32_t get32(const Bytes& b, size_t at);
uint16_t get16(const Bytes& b, size_t at);
void put32(Bytes& b, size_t at, uint32_t v);
void put16(Bytes& b, size_t at, uint16_t v);

// Every offset at which pattern occurs in bytes.
std::vector<size_t> findAll(const Bytes& bytes, const void* pattern, size_t length);

// ---- finished files ------------------------------------------------------------

// The stub a finished file is made from: STUB32_PATH, else STUB64_PATH;
// empty when neither has been built.
std::string anyStub();
// Empty when mksfx and a stub are there; otherwise what is missing.
std::string finishedFilesUnavailable();

// The small archive every finished file carries: a deflated text, a folder
// and a stored file in it.
std::string sampleArchive();
extern const char* const SampleFiles[];   // the two file paths, '/'-separated

// Runs mksfx with options on the sample archive; the file lands at
// dir/name. An empty result means success, otherwise mksfx's complaint.
std::string makeFinished(const TempDir& dir, const std::string& name,
                         const std::vector<std::string>& options,
                         const std::string& stub = anyStub());

// The base of tests over finished files: a fresh process state around each
// test and a folder of its own. Without mksfx or a stub the test fails: the
// build makes both, so a missing one is a fault, never a reason to skip.
class FinishedFiles : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override;
    void TearDown() override;
    // A new finished file in dir, made with the options; its path.
    std::string makeFile(const std::vector<std::string>& options, const std::string& name = "");

private:
    int made = 0;
};

// The configuration record inside a file image.
size_t recordOffset(const Bytes& file);
SfxConfigRecord recordOf(const Bytes& file);
void putRecord(Bytes& file, const SfxConfigRecord& record);
// Recomputes stubCrc as the builder would, for a record that the test
// changed on purpose (leaves a stubCrc of 0 alone).
void refreshStubCrc(Bytes& file);

// Makes path the running executable (its module path and its record, the
// way the Linux front end does) and runs sfxMain with commandTail. The record
// comes from image when given (the image in memory of a file that was cut
// or changed on disk), else from the file. Returns sfxMain's exit code.
int runFinished(const std::string& path, const char* commandTail, const Bytes* image = nullptr);
// Texts of the boxes shown, in order.
std::vector<std::string> boxTexts();

extern const char HeaderCorrupt[];
extern const char Damaged[];      // message 39
extern const char Incomplete[];   // message 0
extern const char NeedsWin32[];   // message 10

// ---- PE images -------------------------------------------------------------------

struct PeSection {
    std::string name;
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct PeImage {
    bool valid = false;
    bool pe32Plus = false;
    uint32_t ntHeaders = 0;        // e_lfanew
    uint32_t optionalHeader = 0;   // file offset of the optional header
    uint32_t entryPoint = 0;
    uint16_t subsystem = 0;
    std::vector<PeSection> sections;
    // File offset of an RVA inside a section's raw data, or SIZE_MAX.
    size_t offsetOf(uint32_t rva) const;
    // RVA and size of data directory index.
    uint32_t directoryRva(const Bytes& file, unsigned index) const;
    const PeSection* section(const std::string& name) const;
};

PeImage readPe(const Bytes& file);
// Names of the imported DLLs.
std::vector<std::string> importedDlls(const Bytes& file, const PeImage& image);
// The bytes of the first RT_MANIFEST resource, empty when there is none.
std::string manifestOf(const Bytes& file, const PeImage& image);

}  // namespace startupfx
