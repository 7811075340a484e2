/*
 * Supports the startup tests. Message boxes are recorded in Boxes and answered from Answers or
 * with a default for their button set, and resetProcessState releases what a run left and returns
 * to the starting folder. Finished self-extractors are made by running the mksfx builder on
 * sampleArchive's bytes with a chosen stub. Tests then read or patch the configuration record,
 * which is found in the file by its signature, recompute the stub CRC after a patch, and run the
 * file through sfxMain with runFinished. The PE helpers map RVAs to file offsets through the
 * section table to list imported DLLs and pull out the manifest.
 */
#include "support/startup_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <string>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/streams.h"
#include "messages/abort_point.h"
#include "messages/catalog.h"
#include "messages/resources.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "startup/startup.h"
#include "support/system_state.h"
#include "support/zip_builder.h"

namespace startupfx {

// Every box shown since the last reset or runFinished, plus the answers still to give, which are
// taken front first.
std::vector<Box> Boxes;
std::vector<int> Answers;

const char HeaderCorrupt[] =
    "Quobix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char Damaged[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   "
    "If you downloaded this file, try downloading again.";
const char Incomplete[] =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char NeedsWin32[] = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";

namespace {

// Opens the configuration record: resetProcessState writes it into ConfigRecord, and recordOffset
// searches files for it.
const uint8_t Signature[8] = {'V', 'R', 'Q', 1, 's', 'f', 'x', 2};

int recordBox(const char* text, const char* caption, unsigned style, bool owned) {
    // A null text or caption is stored as an empty string.
    Boxes.push_back(Box{text ? text : "", caption ? caption : "", style, owned});
    if (!Answers.empty()) {
        int answer = Answers.front();
        Answers.erase(Answers.begin());
        return answer;
    }
    // With no scripted answer left, questions get a default instead of failing the test: Abort for
    // abort/retry/ignore, Yes for yes/no with or without cancel, and OK otherwise.
    switch (style & 0xF) {
    case BoxAbortRetryIgnore: return AnswerAbort;
    case BoxYesNo:
    case BoxYesNoCancel: return AnswerYes;
    default: return AnswerOk;
    }
}

std::string& startFolder() {
    // Caches the working directory at the first call. resetProcessState calls it before anything
    // else, so the folder it restores is the one the tests started in. It stays empty, and is
    // tried again on the next call, when getcwd fails.
    static std::string folder;
    if (folder.empty()) {
        char here[4096];
        if (getcwd(here, sizeof here))
            folder = here;
    }
    return folder;
}

void freeBlock(char*& block) {
    platformFree(block);
    // Nulled so that a later reset doesn't free the same block twice.
    block = nullptr;
}

}  // namespace

void resetProcessState() {
    startFolder();
    // What sfxMain left when it ended early (no teardown), or a test's own
    // buffers: release them all the way the orderly end does.
    teardown();
    freeBlock(IntroText);
    freeBlock(LicenseText);
    resetSystemState();
    memcpy(ConfigRecord.signature, Signature, sizeof Signature);
    PosixMessageBoxHook = recordBox;
    Boxes.clear();
    Answers.clear();
    // Returns to the starting folder, so a test that changed directory doesn't move the tests
    // after it.
    if (chdir(startFolder().c_str()) != 0)
        perror("chdir");
}

void allocateTextBuffers() {
    CaptionText = static_cast<char*>(platformAlloc(CaptionCapacity));
    InfoText = static_cast<char*>(platformAlloc(InfoCapacity));
    MessageBuffer = static_cast<char*>(platformAlloc(MessageBufferCapacity));
}

void allocateStreamBuffers() {
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    InputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    OutputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    // Each cursor starts at the beginning of its buffer, with nothing consumed yet.
    InputBuffer.cursor = InputBuffer.data;
    OutputBuffer.cursor = OutputBuffer.data;
}

bool prepareCatalog() {
    allocateTextBuffers();
    allocateStreamBuffers();
    // unpackResources runs only after the text and stream buffers exist. The result is true only
    // when it ended without an unwind and left a catalogue block.
    return guarded([] { unpackResources(); }) == 0 && CatalogBlock != nullptr;
}

int runGuarded(void (*fn)(void*), void* context) {
    // volatile: the values must survive the longjmp back into this frame.
    volatile int result = ARM_ABORT_POINT(StartupPoint);
    if (result == 0)
        fn(context);
    // Disarmed on both paths: when fn returned and when an unwind came back here.
    disarmAbortPoint(StartupPoint);
    return result;
}

// ---- files ---------------------------------------------------------------------

TempDir::TempDir() {
    char pattern[] = "/tmp/startupfx.XXXXXX";
    const char* made = mkdtemp(pattern);
    // Empty when mkdtemp fails; the destructor then removes nothing.
    path = made ? made : "";
}

TempDir::~TempDir() {
    if (path.empty())
        return;
    // Removed through the shell with the path in single quotes; a failure is only reported on
    // stderr.
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", path.c_str());
}

Bytes readFile(const std::string& path) {
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file reads as empty, the same as an empty file.
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void writeFile(const std::string& path, const std::string& bytes) {
    writeFile(path, Bytes(bytes.begin(), bytes.end()));
}

uint16_t get16(const Bytes& b, size_t at) {
    // Little-endian. at() throws std::out_of_range rather than reading past the end. Example:
    // bytes 01 02 03 04 at `at` give get16 0x0201 and get32 0x04030201.
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
uint32_t get32(const Bytes& b, size_t at) {
    return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

std::vector<size_t> findAll(const Bytes& bytes, const void* pattern, size_t length) {
    std::vector<size_t> found;
    const uint8_t* p = static_cast<const uint8_t*>(pattern);
    // Finds every match, overlapping ones included: "aa" in "aaa" is found at 0 and at 1. An empty
    // pattern finds nothing.
    for (size_t i = 0; length && i + length <= bytes.size(); i++)
        if (memcmp(&bytes[i], p, length) == 0)
            found.push_back(i);
    return found;
}

// ---- finished files ----------------------------------------------------------------

namespace {

bool exists(const char* path) {
    return path && *path && access(path, R_OK) == 0;
}

}  // namespace

std::string anyStub() {
    // The 32-bit stub is preferred when both exist; an empty string means neither one does.
    if (exists(STUB32_PATH))
        return STUB32_PATH;
    if (exists(STUB64_PATH))
        return STUB64_PATH;
    return "";
}

std::string finishedFilesUnavailable() {
    // An empty string means the builder and at least one stub are present; otherwise the string
    // gives the reason.
    if (!exists(MKSFX_PATH))
        return "the builder mksfx has not been built (" MKSFX_PATH ")";
    if (anyStub().empty())
        return "no stub built: run cmake --build --preset win32 (" STUB32_PATH ")";
    return "";
}

void FinishedFiles::SetUp() {
    resetProcessState();
    std::string missing = finishedFilesUnavailable();
    // FAIL ends SetUp here, and gtest then doesn't run the test body.
    if (!missing.empty())
        FAIL() << missing;
}

void FinishedFiles::TearDown() { resetProcessState(); }

std::string FinishedFiles::makeFile(const std::vector<std::string>& options, const std::string& name) {
    // Without a name, files are numbered per fixture: made1.exe, made2.exe, and so on.
    std::string file = name.empty() ? "made" + std::to_string(++made) + ".exe" : name;
    // An empty string from makeFinished means mksfx succeeded; the path is returned either way.
    EXPECT_EQ(makeFinished(dir, file, options), "");
    return dir.at(file);
}

const char* const SampleFiles[] = {"hello.txt", "docs/data.bin"};

namespace {

std::string le16(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string rawDeflate(const std::string& data) {
    z_stream z = {};
    // Window bits of -15 give a raw deflate stream with no zlib header or trailer, which is how
    // ZIP method 8 stores data.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for a single Z_FINISH call; the result is then cut to what was
    // actually written.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// A plain, well-formed archive as any zip tool writes it: local headers with
// sizes, a central directory with true offsets, the end record.
std::string sampleArchive() {
    struct Item {
        std::string name, content;
        uint16_t method;
    } items[] = {
        {"hello.txt", "Hello from the self-extractor, hello again and again.\n", 8},
        {"docs/", "", 0},
        {"docs/data.bin", ziptest::noise(3000), 0},
    };
    std::string local, central;
    for (const Item& item : items) {
        std::string data = item.method == 8 ? rawDeflate(item.content) : item.content;
        // The CRC is taken over the uncompressed content, whatever the method.
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.content.data()), static_cast<uInt>(item.content.size())));
        // Fields shared by the local and central headers: version needed 20, flags 0, the method,
        // a fixed time and date, the CRC, the compressed and uncompressed sizes, the name length,
        // and a zero extra length.
        std::string common = le16(20) + le16(0) + le16(item.method) + le16(0x6000) + le16(0x52CF) +
                             le32(crc) + le32(static_cast<uint32_t>(data.size())) +
                             le32(static_cast<uint32_t>(item.content.size())) +
                             le16(static_cast<uint32_t>(item.name.size())) + le16(0);
        // Central entry: version made by, the shared fields, a zero comment length, disk number
        // and internal attributes, then external attributes 0x10 for names ending in '/' and 0x20
        // otherwise, then the local header's offset. It is built before local grows, so
        // local.size() is this entry's own offset.
        central += "PK\x01\x02" + le16(20) + common + le16(0) + le16(0) + le16(0) +
                   le32(item.name.back() == '/' ? 0x10 : 0x20) + le32(static_cast<uint32_t>(local.size())) +
                   item.name;
        local += "PK\x03\x04" + common + item.name + data;
    }
    // End record: both disk numbers 0, both entry counts 3 to match the three items, the central
    // size, and the central offset (all the local data comes before it), with no comment.
    return local + central + "PK\x05\x06" + le16(0) + le16(0) + le16(3) + le16(3) +
           le32(static_cast<uint32_t>(central.size())) + le32(static_cast<uint32_t>(local.size())) + le16(0);
}

std::string makeFinished(const TempDir& dir, const std::string& name,
                         const std::vector<std::string>& options, const std::string& stub) {
    std::string archive = dir.at("sample.zip");
    writeFile(archive, sampleArchive());
    // Builder command line: mksfx --stub stub, then the options, the archive and the output path.
    std::vector<std::string> args = {MKSFX_PATH, "--stub", stub};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.push_back(dir.at(name));
    std::vector<char*> argv;
    // argv points into the strings held in args, which are left unchanged until execv runs.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::string errors = dir.at("mksfx.err");
    pid_t child = fork();
    if (child == 0) {
        // The child sends both stdout and stderr to mksfx.err, which the parent reads back when
        // the build fails.
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 2);
            dup2(fd, 1);
        }
        execv(argv[0], argv.data());
        // _exit when execv fails, so the child runs none of the test process's exit handlers and
        // reports status 127.
        _exit(127);
    }
    int status = 0;
    // A failed fork or wait is reported separately from mksfx's own failure; an empty string means
    // exit status 0.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return "cannot run mksfx";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    Bytes text = readFile(errors);
    return "mksfx failed: " + std::string(text.begin(), text.end());
}

size_t recordOffset(const Bytes& file) {
    std::vector<size_t> found = findAll(file, Signature, sizeof Signature);
    // First match only; SIZE_MAX when the signature isn't in the file.
    return found.empty() ? SIZE_MAX : found.front();
}

SfxConfigRecord recordOf(const Bytes& file) {
    SfxConfigRecord record;
    // All zeros when the record is missing or would run past the end of the file.
    memset(&record, 0, sizeof record);
    size_t at = recordOffset(file);
    if (at != SIZE_MAX && at + sizeof record <= file.size())
        memcpy(&record, &file[at], sizeof record);
    return record;
}

void putRecord(Bytes& file, const SfxConfigRecord& record) {
    size_t at = recordOffset(file);
    // Nothing is written unless the whole record fits where the signature was found.
    if (at != SIZE_MAX && at + sizeof record <= file.size())
        memcpy(&file[at], &record, sizeof record);
}

void refreshStubCrc(Bytes& file) {
    SfxConfigRecord record = recordOf(file);
    // A zero stubCrc is left as it is, and so is a record whose archive offset lies past the end
    // of the file.
    if (record.stubCrc == 0 || record.archiveOffset > file.size())
        return;
    // The sum covers the bytes before the archive, taken from a copy in which the four bytes right
    // after the signature are zeroed.
    Bytes prefix(file.begin(), file.begin() + record.archiveOffset);
    put32(prefix, recordOffset(file) + 8, 0);
    size_t start = 0;
    // With SFX_CRC_AFTER_HEADERS the sum starts 248 bytes past the offset held at 60, which readPe
    // reads as the NT headers' offset. For example, headers at 0x80 start the sum at 376.
    if (record.configFlags & SFX_CRC_AFTER_HEADERS)
        start = get32(prefix, 60) + 248;
    record.stubCrc = static_cast<uint32_t>(
        crc32(0, prefix.data() + start, static_cast<uInt>(prefix.size() - start)));
    putRecord(file, record);
}

int runFinished(const std::string& path, const char* commandTail, const Bytes* image) {
    snprintf(PosixModulePath, sizeof PosixModulePath, "%s", path.c_str());
    // A passed image supplies the record instead of the file on disk, so a test can run patched
    // bytes; the path still names the running executable.
    ConfigRecord = recordOf(image ? *image : readFile(path));
    Boxes.clear();
    return sfxMain(commandTail);
}

std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const Box& box : Boxes)
        texts.push_back(box.text);
    return texts;
}

// ---- PE images ---------------------------------------------------------------------

size_t PeImage::offsetOf(uint32_t rva) const {
    // Only the raw part of a section counts, so an RVA past rawSize lies in no file bytes and
    // gives SIZE_MAX. Example: a section at 0x1000 with raw offset 0x400 and raw size 0x200 maps
    // 0x1010 to 0x410.
    for (const PeSection& s : sections)
        if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize)
            return s.rawOffset + (rva - s.virtualAddress);
    return SIZE_MAX;
}

uint32_t PeImage::directoryRva(const Bytes& file, unsigned index) const {
    // The data directories follow the first 96 bytes of a PE32 optional header, or 112 of a PE32+
    // one. Each is 8 bytes, with its RVA first.
    uint32_t directories = optionalHeader + (pe32Plus ? 112 : 96);
    return get32(file, directories + 8 * index);
}

const PeSection* PeImage::section(const std::string& name) const {
    for (const PeSection& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

PeImage readPe(const Bytes& file) {
    PeImage image;
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z')
        return image;
    image.ntHeaders = get32(file, 60);
    // The NT headers' offset is stored at 60, and the headers must begin with the PE signature.
    if (image.ntHeaders + 24 > file.size() || get32(file, image.ntHeaders) != 0x00004550)
        return image;
    uint16_t sectionCount = get16(file, image.ntHeaders + 6);
    uint16_t optionalSize = get16(file, image.ntHeaders + 20);
    image.optionalHeader = image.ntHeaders + 24;
    uint16_t magic = get16(file, image.optionalHeader);
    // 0x10B is PE32 and 0x20B is PE32+; any other magic is refused.
    if (magic != 0x10B && magic != 0x20B)
        return image;
    image.pe32Plus = magic == 0x20B;
    image.entryPoint = get32(file, image.optionalHeader + 16);
    image.subsystem = get16(file, image.optionalHeader + 68);
    size_t table = image.optionalHeader + optionalSize;
    for (unsigned i = 0; i < sectionCount; i++) {
        size_t at = table + 40 * i;
        if (at + 40 > file.size())
            return image;
        PeSection s;
        // A section name that uses all 8 bytes has no terminator, hence strnlen.
        s.name.assign(reinterpret_cast<const char*>(&file[at]), strnlen(reinterpret_cast<const char*>(&file[at]), 8));
        s.virtualSize = get32(file, at + 8);
        s.virtualAddress = get32(file, at + 12);
        s.rawSize = get32(file, at + 16);
        s.rawOffset = get32(file, at + 20);
        image.sections.push_back(s);
    }
    image.valid = true;
    return image;
}

std::vector<std::string> importedDlls(const Bytes& file, const PeImage& image) {
    std::vector<std::string> names;
    // Directory 1 is the import table. Its descriptors are 20 bytes each, with the DLL name's RVA
    // at offset 12.
    size_t at = image.offsetOf(image.directoryRva(file, 1));
    for (; at != SIZE_MAX && at + 20 <= file.size(); at += 20) {
        uint32_t nameRva = get32(file, at + 12);
        // The list ends at a descriptor whose name, first field and last field are all zero, or at
        // a name RVA that maps to no file bytes.
        if (nameRva == 0 && get32(file, at) == 0 && get32(file, at + 16) == 0)
            break;
        size_t name = image.offsetOf(nameRva);
        if (name == SIZE_MAX)
            break;
        std::string text;
        for (; name < file.size() && file[name]; name++)
            text += static_cast<char>(file[name]);
        names.push_back(text);
    }
    return names;
}

std::string manifestOf(const Bytes& file, const PeImage& image) {
    uint32_t rootRva = image.directoryRva(file, 2);
    size_t root = image.offsetOf(rootRva);
    if (root == SIZE_MAX)
        return "";
    // Type 24 (RT_MANIFEST), then the first name, then the first language.
    size_t directory = root;
    uint32_t wanted = 24;
    for (int level = 0; level < 3; level++) {
        if (directory + 16 > file.size())
            return "";
        // The directory header is 16 bytes, followed by 8-byte entries; named and ID entries are
        // both counted and walked.
        unsigned count = get16(file, directory + 12) + get16(file, directory + 14);
        size_t chosen = SIZE_MAX;
        for (unsigned i = 0; i < count; i++) {
            size_t entry = directory + 16 + 8 * i;
            if (entry + 8 > file.size())
                return "";
            // Only the top level is matched by ID; the two lower levels take their first entry.
            if (level == 0 && get32(file, entry) != wanted)
                continue;
            chosen = entry;
            break;
        }
        if (chosen == SIZE_MAX)
            return "";
        uint32_t target = get32(file, chosen + 4);
        bool subdirectory = (target & 0x80000000u) != 0;
        // Offsets are relative to the resource root. The high bit marks a subdirectory, and the
        // first two levels must lead to one.
        directory = root + (target & 0x7FFFFFFFu);
        if (level < 2 && !subdirectory)
            return "";
    }
    // After the third level, directory points at a data entry: the data's RVA, then its size.
    if (directory + 8 > file.size())
        return "";
    size_t data = image.offsetOf(get32(file, directory));
    uint32_t size = get32(file, directory + 4);
    if (data == SIZE_MAX || data + size > file.size())
        return "";
    return std::string(file.begin() + data, file.begin() + data + size);
}

}  // namespace startupfx
