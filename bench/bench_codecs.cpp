// Codec speed against zlib, libdeflate and liblzma, measured in the same
// run on the same data. The codecs stand alone here, built with the stub's
// flags (bench/CMakeLists.txt): nothing of the extraction run.
//
// Data: real files of this machine, each set concatenated up to 8 MiB
// (BENCH_CODECS_MB changes that): text (/usr/share/doc), binaries
// (/usr/bin), a mixed corpus (files of /usr/lib/x86_64-linux-gnu,
// /usr/share/doc, /usr/include and /usr/bin in turn, at most 1 MiB of
// each), C headers (/usr/include) and XML (*.xml under /usr/share).
// Deflate: every set deflated raw by zlib at levels 1, 6 and 9. For every
// stream:
//   memory  decodeStream whole input to whole output (each window copied
//           out as a caller in memory would), against zlib inflate
//           (windowBits -15) and libdeflate with the same buffers;
//   file    decodeStream fed from a file in small reads (2048 bytes, the
//           hardest case for its refills), every output checksummed and
//           written to /dev/null; against zlib inflate fed the same pieces,
//           with crc32 and the same writes.
// LZMA: text, binaries and the mixed corpus as ZIP entries liblzma encodes
// at preset 6 (8 MiB dictionary); decodeLzmaStream whole input to whole
// output against liblzma's raw decoder with the same buffers.
// And updateCrc against zlib's crc32, over 2048-byte pieces and over 1 MiB.
//
// The contenders of a task alternate within every round, and the rounds
// repeat (BENCH_CODECS_ROUNDS, 7 by default), so that a busy machine skews
// every side alike; the table gives median CPU times and, for each peer,
// the ratio ours / peer beside its goal. BENCH_CODECS_MB=0.5
// BENCH_CODECS_ROUNDS=1 is a quick smoke run; BENCH_CODECS_ONLY=TEXT keeps
// the tasks whose names contain TEXT (for a profiler).
#include <fcntl.h>
#include <libdeflate.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "platform/platform.h"
#include "support/lzma_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Regular files under root whose names end in suffix, in path order,
// concatenated up to limit bytes; files compressed already are left out.
Bytes gatherFiles(const char* root, const char* suffix, size_t limit) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::string extension = it->path().extension().string();
        if (extension == ".gz" || extension == ".xz" || extension == ".bz2" || extension == ".zst")
            continue;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && name.size() >= std::strlen(suffix) &&
            name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    Bytes data;
    for (const fs::path& p : paths) {
        std::ifstream in(p, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        data.insert(data.end(), file.begin(), file.end());
        if (data.size() >= limit) break;
    }
    data.resize(std::min(data.size(), limit));
    return data;
}

// Files of each root in turn (the first of each, then the second, ...),
// at most 1 MiB of each file, up to limit bytes.
Bytes gatherMixed(const std::vector<const char*>& roots, size_t limit) {
    std::vector<std::vector<fs::path>> lists;
    for (const char* root : roots) {
        std::vector<fs::path> paths;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string extension = it->path().extension().string();
            if (extension == ".gz" || extension == ".xz" || extension == ".bz2" || extension == ".zst")
                continue;
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                paths.push_back(it->path());
        }
        std::sort(paths.begin(), paths.end());
        lists.push_back(std::move(paths));
    }
    Bytes data;
    for (size_t i = 0; data.size() < limit; i++) {
        bool any = false;
        for (const auto& paths : lists) {
            if (i >= paths.size()) continue;
            any = true;
            std::ifstream in(paths[i], std::ios::binary);
            Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            file.resize(std::min<size_t>(file.size(), 1 << 20));
            data.insert(data.end(), file.begin(), file.end());
        }
        if (!any) break;
    }
    data.resize(std::min(data.size(), limit));
    return data;
}

Bytes zlibDeflate(const Bytes& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- the decoder's input and output, as a caller provides them -----------------

// Memory: the whole stream is one piece; output is appended to a buffer.
DecoderInput input;
uint8_t* outputCursor;
uint8_t* outputEnd;
bool outputOverflow;

int endOfInput(uint16_t&) { return 0; }

void toMemory(const uint8_t* bytes, uint32_t count) {
    if (count > static_cast<size_t>(outputEnd - outputCursor)) {
        outputOverflow = true;
        return;
    }
    std::memcpy(outputCursor, bytes, count);
    outputCursor += count;
}

// File: 2048-byte reads; output checksummed and written to /dev/null.
int inputFile, outputFile;
uint8_t piece[2048];

int nextPiece(uint16_t& slot) {
    ssize_t got = read(inputFile, piece, sizeof piece);
    if (got <= 0)
        return 0;
    slot = piece[0];
    input.cursor = piece + 1;
    input.available = static_cast<int32_t>(got - 1);
    return 8;
}

void toFile(const uint8_t* bytes, uint32_t count) {
    updateCrc(bytes, count);
    if (write(outputFile, bytes, count) != static_cast<ssize_t>(count))
        outputOverflow = true;
}

struct Sample {
    std::string name;
    Bytes plain;
    Bytes stream;
    std::string streamFile;
};

// Each contender runs once and says whether it gave the right bytes.
bool oursMemory(const Sample& s, Bytes& out) {
    input.cursor = s.stream.data();
    input.available = static_cast<int32_t>(s.stream.size());
    outputCursor = out.data();
    outputEnd = out.data() + out.size();
    outputOverflow = false;
    const DecoderIo io = {&input, endOfInput, toMemory};
    return decodeStream(io) == DecodeOk && !outputOverflow && outputCursor == outputEnd;
}

bool zlibMemory(const Sample& s, Bytes& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(s.stream.data());
    z.avail_in = static_cast<uInt>(s.stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

libdeflate_decompressor* libdeflate;

bool libdeflateMemory(const Sample& s, Bytes& out) {
    size_t produced = 0;
    return libdeflate_deflate_decompress(libdeflate, s.stream.data(), s.stream.size(), out.data(),
                                         out.size(), &produced) == LIBDEFLATE_SUCCESS &&
           produced == out.size();
}

bool oursFile(const Sample& s, Bytes&) {
    inputFile = open(s.streamFile.c_str(), O_RDONLY);
    outputFile = open("/dev/null", O_WRONLY);
    input.available = 0;
    outputOverflow = false;
    CrcRegister = 0xFFFFFFFF;
    const DecoderIo io = {&input, nextPiece, toFile};
    int result = decodeStream(io);
    close(inputFile);
    close(outputFile);
    return result == DecodeOk && !outputOverflow &&
           ~CrcRegister == crc32(0, s.plain.data(), static_cast<uInt>(s.plain.size()));
}

bool zlibFile(const Sample& s, Bytes&) {
    static uint8_t in[2048], out[WindowSize];
    int input = open(s.streamFile.c_str(), O_RDONLY);
    int output = open("/dev/null", O_WRONLY);
    z_stream z{};
    inflateInit2(&z, -15);
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    z.next_out = out;
    z.avail_out = sizeof out;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            ssize_t got = read(input, in, sizeof in);
            if (got <= 0) break;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(got);
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0 || rc == Z_STREAM_END) {
            uInt n = static_cast<uInt>(sizeof out - z.avail_out);
            crc = crc32(crc, out, n);
            if (write(output, out, n) != static_cast<ssize_t>(n)) rc = Z_ERRNO;
            z.next_out = out;
            z.avail_out = sizeof out;
        }
    }
    inflateEnd(&z);
    close(input);
    close(output);
    return rc == Z_STREAM_END;
}

// LZMA: the stream is a ZIP entry of known size, without an end marker.
bool oursLzma(const Sample& s, Bytes& out) {
    input.cursor = s.stream.data();
    input.available = static_cast<int32_t>(s.stream.size());
    outputCursor = out.data();
    outputEnd = out.data() + out.size();
    outputOverflow = false;
    const DecoderIo io = {&input, endOfInput, toMemory};
    return decodeLzmaStream(io, static_cast<uint32_t>(s.plain.size()), false) == DecodeOk && !outputOverflow &&
           outputCursor == outputEnd;
}

lzma_reference::Properties lzmaProperties;   // those of every LZMA sample

bool liblzmaMemory(const Sample& s, Bytes& out) {
    lzma_options_lzma options{};
    options.lc = lzmaProperties.lc;
    options.lp = lzmaProperties.lp;
    options.pb = lzmaProperties.pb;
    options.dict_size = lzmaProperties.dictionary;
    options.ext_size_low = static_cast<uint32_t>(s.plain.size());
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t inPos = 9, outPos = 0;
    return lzma_raw_buffer_decode(filters, nullptr, s.stream.data(), &inPos, s.stream.size(), out.data(), &outPos,
                                  out.size()) == LZMA_OK &&
           outPos == out.size();
}

// ---- CRC-32 ---------------------------------------------------------------------

const Bytes& crcData() {
    static const Bytes data = [] {
        Bytes d(1 << 20);
        uint32_t x = 12345;
        for (auto& b : d) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
        return d;
    }();
    return data;
}

uint32_t crcOurs(size_t pieceSize) {
    const Bytes& data = crcData();
    CrcRegister = 0xFFFFFFFF;
    for (size_t at = 0; at < data.size(); at += pieceSize)
        updateCrc(data.data() + at, static_cast<uint32_t>(std::min(pieceSize, data.size() - at)));
    return ~CrcRegister;
}

uint32_t crcZlib(size_t pieceSize) {
    const Bytes& data = crcData();
    uLong crc = crc32(0, nullptr, 0);
    for (size_t at = 0; at < data.size(); at += pieceSize)
        crc = crc32(crc, data.data() + at, static_cast<uInt>(std::min(pieceSize, data.size() - at)));
    return static_cast<uint32_t>(crc);
}

// 16 MiB checksummed, every result checked.
bool repeat16(uint32_t (*crc)(size_t), size_t pieceSize, uint32_t expected) {
    bool ok = true;
    for (int i = 0; i < 16; i++)
        ok &= crc(pieceSize) == expected;
    return ok;
}

// ---- rounds and medians ------------------------------------------------------------

// Only run is timed; prepare, when there is one, goes before it and check
// looks at its output afterwards.
struct Contender {
    std::string name;
    std::function<bool()> run;
    std::function<void()> prepare;
    std::function<bool()> check;
    std::vector<double> seconds;
    bool failed = false;
};

Contender contender(const char* name, std::function<bool()> run) {
    Contender c;
    c.name = name;
    c.run = std::move(run);
    return c;
}

// A group is ours (the first contender) and its peers on one task;
// goals[i] is the largest ratio ours / peer i + 1 that meets the goal
// against that peer (0: none).
struct Group {
    std::string task;
    std::vector<Contender> contenders;
    std::vector<double> goals;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    buildCrcTable();
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    libdeflate = libdeflate_alloc_decompressor();
    size_t limit = 8u << 20;
    if (const char* mb = std::getenv("BENCH_CODECS_MB"))
        limit = static_cast<size_t>(std::atof(mb) * (1 << 20));
    int rounds = 7;
    if (const char* r = std::getenv("BENCH_CODECS_ROUNDS"))
        rounds = std::max(1, std::atoi(r));
    const char* folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";

    struct Source { const char* name; const char* root; const char* suffix; bool lzma; };
    const Source sources[] = {{"text", "/usr/share/doc", "", true},
                              {"bin", "/usr/bin", "", true},
                              {"mixed", nullptr, "", true},
                              {"include", "/usr/include", ".h", false},
                              {"xml", "/usr/share", ".xml", false}};
    lzmaProperties.dictionary = 8u << 20;
    std::vector<Sample> samples, lzmaSamples;
    for (const Source& src : sources) {
        Bytes plain = src.root ? gatherFiles(src.root, src.suffix, limit)
                               : gatherMixed({"/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/include", "/usr/bin"},
                                             limit);
        if (plain.empty())
            continue;
        for (int level : {1, 6, 9}) {
            Sample s;
            s.name = std::string(src.name) + "/level" + std::to_string(level);
            s.plain = plain;
            s.stream = zlibDeflate(plain, level);
            s.streamFile = std::string(folder) + "/bench_codecs_" + src.name + std::to_string(level) +
                           "_" + std::to_string(getpid());
            std::ofstream(s.streamFile, std::ios::binary)
                .write(reinterpret_cast<const char*>(s.stream.data()), static_cast<std::streamsize>(s.stream.size()));
            std::printf("%-16s %9zu bytes -> %9zu\n", s.name.c_str(), s.plain.size(), s.stream.size());
            samples.push_back(std::move(s));
        }
        if (src.lzma) {
            Sample s;
            s.name = std::string(src.name) + "/lzma6";
            s.plain = plain;
            s.stream = lzma_reference::encodeEntry(plain, lzmaProperties, false, 6);
            std::printf("%-16s %9zu bytes -> %9zu\n", s.name.c_str(), s.plain.size(), s.stream.size());
            lzmaSamples.push_back(std::move(s));
        }
    }

    Bytes out(limit);
    // The output buffer, zeroed before and compared after the timed part.
    auto inMemory = [&out](const Sample* p, const char* name, bool (*f)(const Sample&, Bytes&)) {
        Contender c = contender(name, [p, &out, f] { return f(*p, out); });
        c.prepare = [p, &out] { out.assign(p->plain.size(), 0); };
        c.check = [p, &out] { return out == p->plain; };
        return c;
    };
    // Deflate against zlib with room to spare, and level with libdeflate
    // within 10%; LZMA at 0.9 times liblzma's speed or better.
    const double ZlibGoal = 0.8, LibdeflateGoal = 1.1, LiblzmaGoal = 1 / 0.9;
    std::vector<Group> groups;
    for (const Sample& s : samples) {
        const Sample* p = &s;
        groups.push_back({"memory " + s.name,
                          {inMemory(p, "ours", oursMemory), inMemory(p, "zlib", zlibMemory),
                           inMemory(p, "libdeflate", libdeflateMemory)},
                          {ZlibGoal, LibdeflateGoal}});
        groups.push_back({"file   " + s.name,
                          {contender("ours", [p, &out] { return oursFile(*p, out); }),
                           contender("zlib", [p, &out] { return zlibFile(*p, out); })},
                          {ZlibGoal}});
    }
    for (const Sample& s : lzmaSamples) {
        const Sample* p = &s;
        groups.push_back({"memory " + s.name,
                          {inMemory(p, "ours", oursLzma), inMemory(p, "liblzma", liblzmaMemory)},
                          {LiblzmaGoal}});
    }
    for (size_t pieceSize : {size_t(2048), size_t(1) << 20}) {
        const uint32_t expected = crcZlib(pieceSize);
        groups.push_back({"crc32 pieces of " + std::to_string(pieceSize),
                          {contender("ours", [=] { return repeat16(crcOurs, pieceSize, expected); }),
                           contender("zlib", [=] { return repeat16(crcZlib, pieceSize, expected); })},
                          {1.0}});
    }

    if (const char* only = std::getenv("BENCH_CODECS_ONLY"))
        groups.erase(std::remove_if(groups.begin(), groups.end(),
                                    [only](const Group& g) { return g.task.find(only) == std::string::npos; }),
                     groups.end());

    // Every round runs every group once, its contenders in an order that
    // rotates from round to round.
    for (int round = 0; round < rounds; round++) {
        for (Group& g : groups) {
            const size_t n = g.contenders.size();
            for (size_t i = 0; i < n; i++) {
                Contender& c = g.contenders[(i + static_cast<size_t>(round)) % n];
                if (c.prepare)
                    c.prepare();
                double start = cpuSeconds();
                bool ok = c.run();
                c.seconds.push_back(cpuSeconds() - start);
                if (c.check)
                    ok &= c.check();
                c.failed |= !ok;
            }
        }
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    }

    std::printf("\nmedian CPU ms of %d rounds; ratio = ours / peer (below 1: ours faster)\n\n", rounds);
    std::printf("%-26s %9s  %-10s %9s %7s  %s\n", "task", "ours", "peer", "peer ms", "ratio", "goal");
    bool allMet = true, anyFailed = false;
    for (const Group& g : groups) {
        for (const Contender& c : g.contenders) {
            if (c.failed) {
                std::printf("%s: %s gave wrong output\n", g.task.c_str(), c.name.c_str());
                anyFailed = true;
            }
        }
        const double ours = median(g.contenders[0].seconds) * 1e3;
        for (size_t i = 1; i < g.contenders.size(); i++) {
            const double peer = median(g.contenders[i].seconds) * 1e3;
            const double ratio = ours / peer;
            const double goal = g.goals[i - 1];
            const bool met = ratio <= goal;
            allMet &= met;
            std::printf("%-26s %9.2f  %-10s %9.2f %7.2f  at most %.2f %s\n", i == 1 ? g.task.c_str() : "",
                        ours, g.contenders[i].name.c_str(), peer, ratio, goal, met ? "met" : "MISSED");
        }
    }
    std::printf("\n%s\n", allMet ? "every goal met" : "some goals missed");
    for (const Sample& s : samples)
        std::remove(s.streamFile.c_str());
    libdeflate_free_decompressor(libdeflate);
    return anyFailed ? 1 : 0;
}
