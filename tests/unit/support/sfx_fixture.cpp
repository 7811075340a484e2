/*
 * Gives each extraction test its own temporary tree, with drives C: and D: mapped into it, fresh
 * process state and buffers, and the destination C:\out. The platform's message-box, exit and
 * file-creation hooks are static, so they reach the running fixture through current_, which SetUp
 * sets and TearDown clears. load writes and opens the finished file, then clears the fault plan,
 * so a test sets its faults after load and before run. TearDown fails the test when scripted
 * answers are left unused or when the creations refused outside the tree differ from the expected
 * list.
 */
#include "support/sfx_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "extract/streams.h"
#include "extract/walker.h"
#include "messages/abort_point.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/system_state.h"

namespace fs = std::filesystem;

SfxFixture* SfxFixture::current_;

void SfxFixture::SetUp() {
    // Time conversions in the code under test then use UTC, so results don't depend on the
    // machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp replaces the XXXXXX in place, and root takes the name of the folder it created.
    char pattern[] = "/tmp/sfxtest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root + "/c");
    fs::create_directories(root + "/d");

    resetSystemState();
    allocateSystemBuffers();
    resetSystemState();
    posixMapDrive('C', (root + "/c").c_str());
    posixMapDrive('D', (root + "/d").c_str());
    snprintf(DestinationFolder, PathCapacity, "%s", "C:\\out");
    // Set before the hooks below, which find the fixture only through current_.
    current_ = this;
    PosixMessageBoxHook = answerBox;
    PosixExitHook = exitCalled;
    PosixCreateObserver = insideRoot;
}

void SfxFixture::TearDown() {
    EXPECT_TRUE(answers.empty()) << answers.size() << " scripted answers left unused";
    EXPECT_EQ(refused, expectedRefusals) << "creations outside the test's machine";
    resetSystemState();
    releaseSystemBuffers();
    current_ = nullptr;
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root, ignored);
}

void SfxFixture::load(const std::string& archive, uint32_t configFlags, uint32_t totalSize,
                      size_t prefixSize) {
    writeFile(root + "/d/setup.exe", ziptest::stubPrefix(prefixSize) + archive);
    ASSERT_TRUE(openFinishedFile("D:\\setup.exe", static_cast<uint32_t>(prefixSize), totalSize,
                                 configFlags));
    posixResetFaults();
}

int SfxFixture::run() {
    return runExtraction();
}

int SfxFixture::guarded(void (*fn)()) {
    // 0 when the point is first armed; nonzero when an unwind comes back through it, and then fn
    // is not called again. The point is disarmed in both cases.
    int result = ARM_ABORT_POINT(RunPoint);
    if (result == 0)
        fn();
    disarmAbortPoint(RunPoint);
    return result;
}

std::string SfxFixture::native(const std::string& windowsPath) const {
    std::string p = windowsPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    // Example: C:\out\a becomes C:/out/a, then root/c/out/a. The | 0x20 lowercases the drive
    // letter, and a slash is added for a path like C:x that has none after the colon.
    if (p.size() >= 2 && p[1] == ':')
        p = root + "/" + static_cast<char>(p[0] | 0x20) + (p.size() > 2 && p[2] != '/' ? "/" : "") +
            p.substr(2);
    return p;
}

bool SfxFixture::exists(const std::string& nativePath) const {
    std::error_code ignored;
    // symlink_status counts a symlink as existing even when its target is missing; any error reads
    // as false.
    return fs::exists(fs::symlink_status(nativePath, ignored));
}

std::string SfxFixture::slurp(const std::string& nativePath) const {
    std::ifstream in(nativePath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void SfxFixture::writeFile(const std::string& nativePath, const std::string& bytes) const {
    fs::create_directories(fs::path(nativePath).parent_path());
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> SfxFixture::tree(const std::string& nativeFolder) const {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::exists(nativeFolder, ec))
        return found;
    for (auto it = fs::recursive_directory_iterator(nativeFolder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), nativeFolder).string();
        if (it->is_directory())
            rel += "/";
        found.push_back(rel);
    }
    // Sorted, so the result doesn't depend on the order the directory iteration returns entries
    // in.
    std::sort(found.begin(), found.end());
    return found;
}

std::string SfxFixture::readErrorText(int code) {
    return "Error reading D:\\setup.exe.  Possible cause: bad disk or file transfer error. <" +
           std::to_string(code) + ">";
}

std::vector<std::string> SfxFixture::errorTexts() const {
    std::vector<std::string> texts;
    // The style's high nibble holds the icon and its low nibble the buttons, which answerBox
    // reads.
    for (const ShownBox& b : boxes)
        if ((b.style & 0xF0) == BoxIconError)
            texts.push_back(b.text);
    return texts;
}

int SfxFixture::answerBox(const char* text, const char* caption, unsigned style, bool owned) {
    SfxFixture* self = current_;
    // Recorded before it is answered, so onBox already sees this box as boxes.back().
    self->boxes.push_back({text, caption, style, owned});
    if (self->onBox)
        self->onBox(self->boxes.back());
    unsigned buttons = style & 0xF;
    // OK-only boxes are answered without taking a scripted answer.
    if (buttons == BoxOk)
        return AnswerOk;
    if (!self->answers.empty()) {
        int answer = self->answers.front();
        self->answers.pop_front();
        return answer;
    }
    // An unscripted question fails the test and is answered with Abort for abort/retry/ignore
    // boxes, and with Cancel otherwise.
    ADD_FAILURE() << "unexpected question: " << text;
    return buttons == BoxAbortRetryIgnore ? AnswerAbort : AnswerCancel;
}

// Nothing a test runs may create anything outside its temporary machine,
// whatever the code under test gets wrong.
bool SfxFixture::insideRoot(const char* nativePath, bool folder) {
    std::string path = nativePath;
    // A relative path is resolved against the working directory. If that can't be read, the
    // creation is refused without being listed in refused.
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        path = std::string(cwd) + "/" + path;
    }
    std::string prefix = current_->root + "/";
    // Refused: any path not under root/, and any path that contains /../ or ends in /.., because
    // those can climb back out of root. For example, root/c/../../etc is refused.
    bool inside = path.compare(0, prefix.size(), prefix) == 0 &&
                  path.find("/../") == std::string::npos &&
                  (path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
    if (!inside)
        current_->refused.push_back(std::string(folder ? "folder " : "file ") + nativePath);
    return inside;
}

void SfxFixture::exitCalled() {
    fprintf(stderr, "platformExitProcess called during a test: an unwind found no AbortPoint\n");
    abort();
}
