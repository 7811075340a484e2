// The fixture of the extraction tests: a temporary machine with drive C:
// (where files are extracted, destination C:\out) and drive D: (where the
// finished file D:\setup.exe lies), the process-wide state reset, the
// buffers and the catalogue in place, and message boxes recorded and
// answered from a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/zip_builder.h"

struct ShownBox {
    std::string text;
    std::string caption;
    unsigned style;
    bool owned;
};

class SfxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes D:\setup.exe (a stub prefix of prefixSize bytes, then archive)
    // and opens it as the running executable. The fault plan and the call
    // counts start afresh here, so a test sets its faults after load.
    void load(const std::string& archive, uint32_t configFlags = 0, uint32_t totalSize = 0,
              size_t prefixSize = 1536);
    void load(const ziptest::Builder& zip, uint32_t configFlags = 0) {
        load(zip.build(), configFlags, zip.totalSize());
    }
    // Runs the extraction as the Unzip command does: counters reset, then
    // runExtraction; its result.
    int run();
    // Runs fn with the run's AbortPoint armed: 0, or the result of an unwind.
    static int guarded(void (*fn)());

    // Native path of a Windows path on the mapped drives (C:\out\a -> .../c/out/a).
    std::string native(const std::string& windowsPath) const;
    // Native path of a file under the destination C:\out.
    std::string outPath(const std::string& relative) const { return native("C:\\out\\" + relative); }
    bool exists(const std::string& nativePath) const;
    std::string slurp(const std::string& nativePath) const;
    void writeFile(const std::string& nativePath, const std::string& bytes) const;
    // Everything under a native folder, relative, folders ending in '/'.
    std::vector<std::string> tree(const std::string& nativeFolder) const;
    // Message 36 as readError(code) shows it for D:\setup.exe.
    static std::string readErrorText(int code);

    std::string lastText() const { return boxes.empty() ? std::string() : boxes.back().text; }
    // Texts of the error boxes (error icon) in order.
    std::vector<std::string> errorTexts() const;

    std::string root;                    // the temporary machine
    std::vector<ShownBox> boxes;         // every box shown, in order
    std::deque<int> answers;             // answers for question boxes, in order
    // Native paths outside the temporary machine that the run tried to
    // create (refused); a test that expects such attempts lists them.
    std::vector<std::string> refused;
    std::vector<std::string> expectedRefusals;
    // Called with every box before it is answered (a test swaps disks here).
    std::function<void(const ShownBox&)> onBox;

private:
    static int answerBox(const char* text, const char* caption, unsigned style, bool owned);
    static void exitCalled();
    static bool insideRoot(const char* nativePath, bool folder);
    static SfxFixture* current_;
};

// Drive C: is where the run writes; an error in the path handling must never
// leave it holding anything else than out/.
