// Codec speed against zlib, measured in the same run on the same data.
//
// Data: real files of this machine (/usr/bin, /usr/include, /usr/share/doc),
// each set concatenated up to 8 MiB (BENCH_CODECS_MB changes that) and
// deflated raw (no framing) by zlib at levels 1, 6 and 9. For every stream:
//   memory  decodeStream in memory mode, whole input to whole output,
//           against zlib inflate (windowBits -15) with the same buffers;
//   file    decodeStream in file mode, as entry extraction runs it: 2048-byte
//           reads from a file, every 2048 bytes of output checksummed and
//           written to /dev/null; against zlib inflate fed and drained in
//           the same 2048-byte pieces, with crc32 and the same writes.
// And updateCrc against zlib's crc32, over 2048-byte pieces and over 1 MiB.
//
// Every benchmark runs 5 times (BENCH_CODECS_REPETITIONS); at the end a table
// gives each pair's ratio of median CPU times, ours / zlib (CPU time rather
// than wall time, so that a busy machine skews both sides less). Below 1.5
// for the decoder is the target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/spanned.h"
#include "extract/streams.h"
#include "extract/walker.h"
#include "platform/platform.h"
#include "startup/config.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Regular files under root in path order, concatenated up to limit bytes.
Bytes gatherFiles(const char* root, size_t limit) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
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

struct Sample {
    std::string name;
    Bytes plain;
    Bytes stream;
    std::string streamFile;   // the stream on disk, for the file-mode pair
};

std::vector<Sample>& samples() {
    static std::vector<Sample> all;
    return all;
}

void prepareSystem() {
    buildCrcTable();
    SlideWindow = static_cast<uint8_t*>(platformAlloc(WindowStorageSize));
    InputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    OutputBuffer.data = static_cast<uint8_t*>(platformAlloc(StreamStorageSize));
    spannedSet = false;
    Entry.encrypted = false;
}

// ---- the decoder against zlib --------------------------------------------------

void decodeMemory(benchmark::State& state, const Sample* s) {
    Bytes out(s->plain.size());
    for (auto _ : state) {
        InputBuffer.cursor = s->stream.data();
        InputBuffer.available = static_cast<int32_t>(s->stream.size());
        OutputBuffer.cursor = out.data();
        OutputBuffer.count = 0;
        OutputBuffer.limit = out.data() + out.size();
        OutputBuffer.overflow = false;
        ExtractRun.memoryMode = true;
        int result = decodeStream();
        ExtractRun.memoryMode = false;
        if (result != 0 || OutputBuffer.cursor != out.data() + out.size()) {
            state.SkipWithError("decodeStream failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s->plain)
        state.SkipWithError("decodeStream gave other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->plain.size()));
}

void zlibMemory(benchmark::State& state, const Sample* s) {
    Bytes out(s->plain.size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(s->stream.data());
        z.avail_in = static_cast<uInt>(s->stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->plain.size()));
}

void decodeFile(benchmark::State& state, const Sample* s) {
    for (auto _ : state) {
        ArchiveStream = platformOpenRead(s->streamFile.c_str(), false);
        ExtractRun.outputFile = platformCreateFile("/dev/null");
        Entry.compressedSize = static_cast<uint32_t>(s->stream.size());
        InputBuffer.available = 0;
        OutputBuffer.cursor = OutputBuffer.data;
        OutputBuffer.count = 0;
        CrcRegister = 0xFFFFFFFF;
        int result = decodeStream();
        // The caller's share: the last partial buffer.
        updateCrc(OutputBuffer.data, OutputBuffer.count);
        platformWrite(ExtractRun.outputFile, OutputBuffer.data, OutputBuffer.count);
        platformClose(ArchiveStream);
        platformClose(ExtractRun.outputFile);
        if (result != 0) {
            state.SkipWithError("decodeStream failed");
            break;
        }
        benchmark::DoNotOptimize(CrcRegister);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->plain.size()));
}

void zlibFile(benchmark::State& state, const Sample* s) {
    uint8_t in[2048], out[2048];
    for (auto _ : state) {
        int input = open(s->streamFile.c_str(), O_RDONLY);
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
        if (rc != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->plain.size()));
}

// ---- CRC-32 against zlib ----------------------------------------------------------

const Bytes& crcData() {
    static const Bytes data = [] {
        Bytes d(1 << 20);
        uint32_t x = 12345;
        for (auto& b : d) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
        return d;
    }();
    return data;
}

void crcOurs(benchmark::State& state) {
    const Bytes& data = crcData();
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        CrcRegister = 0xFFFFFFFF;
        for (size_t at = 0; at < data.size(); at += piece)
            updateCrc(data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
        benchmark::DoNotOptimize(CrcRegister);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void crcZlib(benchmark::State& state) {
    const Bytes& data = crcData();
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        uLong crc = crc32(0, nullptr, 0);
        for (size_t at = 0; at < data.size(); at += piece)
            crc = crc32(crc, data.data() + at, static_cast<uInt>(std::min(piece, data.size() - at)));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// ---- the ratio table ---------------------------------------------------------------

// Console output as usual, and the median of each benchmark's repetitions
// kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.function_name +
                      (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

void printRatios(const RatioReporter& reporter, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::printf("\n%-40s %12s %12s %8s\n", "ours / zlib", "ours", "zlib", "ratio");
    double worstDecode = 0;
    for (const auto& [ours, theirs] : pairs) {
        auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        if (a == reporter.times.end() || b == reporter.times.end())
            continue;
        double ratio = a->second / b->second;
        if (ours.rfind("decode", 0) == 0)
            worstDecode = std::max(worstDecode, ratio);
        std::printf("%-40s %12.3f %12.3f %8.2f\n", ours.c_str(), a->second, b->second, ratio);
    }
    std::printf("\nworst decoder ratio %.2f (target below 1.50)\n", worstDecode);
}

}  // namespace

int main(int argc, char** argv) {
    prepareSystem();
    size_t limit = 8u << 20;
    if (const char* mb = std::getenv("BENCH_CODECS_MB"))
        limit = static_cast<size_t>(std::atof(mb) * (1 << 20));
    const char* folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";

    struct Source { const char* name; const char* root; };
    const Source sources[] = {{"bin", "/usr/bin"}, {"include", "/usr/include"}, {"doc", "/usr/share/doc"}};
    samples().reserve(9);
    for (const Source& src : sources) {
        Bytes plain = gatherFiles(src.root, limit);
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
            samples().push_back(std::move(s));
        }
    }

    // Each pair runs side by side, several times; the medians are compared.
    int repetitions = 5;
    if (const char* r = std::getenv("BENCH_CODECS_REPETITIONS"))
        repetitions = std::max(1, std::atoi(r));
    auto add = [&](const std::string& name, auto function, auto... args) {
        return benchmark::RegisterBenchmark(name.c_str(), function, args...)
            ->Repetitions(repetitions)
            ->DisplayAggregatesOnly(true);
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Sample& s : samples()) {
        add("decode_memory/" + s.name, decodeMemory, &s)->Unit(benchmark::kMillisecond);
        add("zlib_memory/" + s.name, zlibMemory, &s)->Unit(benchmark::kMillisecond);
        add("decode_file/" + s.name, decodeFile, &s)->Unit(benchmark::kMillisecond);
        add("zlib_file/" + s.name, zlibFile, &s)->Unit(benchmark::kMillisecond);
        pairs.push_back({"decode_memory/" + s.name, "zlib_memory/" + s.name});
        pairs.push_back({"decode_file/" + s.name, "zlib_file/" + s.name});
    }
    for (int piece : {2048, 1 << 20}) {
        add("crc_ours", crcOurs)->Arg(piece)->Unit(benchmark::kMicrosecond);
        add("crc_zlib", crcZlib)->Arg(piece)->Unit(benchmark::kMicrosecond);
        pairs.push_back({"crc_ours/" + std::to_string(piece), "crc_zlib/" + std::to_string(piece)});
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter, pairs);
    for (const Sample& s : samples())
        std::remove(s.streamFile.c_str());
    benchmark::Shutdown();
    return 0;
}
