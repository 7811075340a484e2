// Writes the seed corpus of fuzz_inflate into a folder: raw Deflate streams
// that zlib makes from a few kinds of data at several levels and strategies,
// and the deflated entries of the ZIP files in a corpus folder when one is
// given. Each seed starts with the destination-size byte of fuzz_inflate
// (0xFF: the full destination).
//
//   make_seeds OUTPUT_FOLDER [ZIP_FOLDER]
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Window bits of -15 give a raw Deflate stream with no zlib header or Adler-32 trailer and a 32
// KiB window. The output buffer is deflateBound bytes, the worst case for this input, so the
// single Z_FINISH call completes the stream and total_out is its length.
Bytes deflateRaw(const Bytes& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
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

int written = 0;

// A stream of zero bytes or over 16384 bytes is neither written nor counted.
void writeSeed(const fs::path& folder, const std::string& name, const Bytes& stream) {
    if (stream.empty() || stream.size() > 16384)
        return;
    std::ofstream out(folder / name, std::ios::binary);
    out.put(static_cast<char>(0xFF));
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    written++;
}

std::vector<std::pair<std::string, Bytes>> sampleData() {
    // A fixed seed makes the corpus the same on every run.
    std::mt19937 random(1951);
    std::string text;
    const char* words[] = {"inflate ", "window ", "the ", "code ", "length ", "distance\n", "block "};
    // The text stops at the first word that takes it to 6000 characters or more, so it ends up
    // between 6000 and 6008 long.
    while (text.size() < 6000)
        text += words[random() % 7];
    Bytes noise(3000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    Bytes runs;
    // 40 runs, each of 1 to 300 copies of one value from 0 to 3: long matches at distance one.
    for (int i = 0; i < 40; i++)
        runs.insert(runs.end(), 1 + random() % 300, static_cast<uint8_t>(random() % 4));
    Bytes mixed(text.begin(), text.begin() + 2000);
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 500);
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    return {{"text", Bytes(text.begin(), text.end())}, {"noise", noise}, {"runs", runs},
            {"mixed", mixed}, {"byte", Bytes(1, 'x')}, {"empty", Bytes()}};
}

// Reads n bytes little-endian: bytes 50 4B 03 04 give 0x04034B50. There is no bounds check, so the
// caller keeps at + n inside b.
uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

// The deflated, unencrypted entries of a ZIP file with sizes in their local
// headers, walked front to back.
void zipEntries(const fs::path& zip, const fs::path& folder) {
    std::ifstream in(zip, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    int index = 0;
    // The loop needs the 30-byte fixed local header: flags at 6, method at 8, compressed size at
    // 18, name and extra lengths at 26 and 28. The data follows the name and extra field.
    while (at + 30 <= b.size() && le(b, at, 4) == 0x04034B50) {
        uint32_t flags = le(b, at + 6, 2), method = le(b, at + 8, 2);
        uint32_t size = le(b, at + 18, 4);
        size_t data = at + 30 + le(b, at + 26, 2) + le(b, at + 28, 2);
        // With a data descriptor (flag 8), the local size may be zero, so the next header cannot
        // be found. The walk stops there, or where the data would run past the file's end.
        if ((flags & 8) || data + size > b.size())
            break;
        // Only Deflate (method 8) entries without the encryption bit become seeds, named after the
        // ZIP's stem and a running index. Other entries are stepped over.
        if (method == 8 && !(flags & 1))
            writeSeed(folder, zip.stem().string() + "-" + std::to_string(index++),
                      Bytes(b.begin() + static_cast<long>(data), b.begin() + static_cast<long>(data + size)));
        at = data + size;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER [ZIP_FOLDER]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    // The levels and strategies cover stored blocks, fast and best matching, fixed Huffman codes
    // only, literals only (Z_HUFFMAN_ONLY) and distance-one matches only (Z_RLE).
    struct Setting { const char* name; int level; int strategy; };
    const Setting settings[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY}, {"fast", 1, Z_DEFAULT_STRATEGY},
        {"default", 6, Z_DEFAULT_STRATEGY}, {"best", 9, Z_DEFAULT_STRATEGY},
        {"fixed", 6, Z_FIXED}, {"huffman", 6, Z_HUFFMAN_ONLY}, {"rle", 6, Z_RLE},
    };
    // 6 samples by 7 settings give 42 candidate seeds, fewer if writeSeed skips some.
    for (const auto& [name, data] : sampleData())
        for (const Setting& s : settings)
            writeSeed(folder, name + "-" + s.name, deflateRaw(data, s.level, s.strategy));
    // A second argument that is not a folder is ignored; inside one, only files ending in .zip are
    // read.
    if (argc > 2 && fs::is_directory(argv[2]))
        for (const auto& entry : fs::directory_iterator(argv[2]))
            if (entry.path().extension() == ".zip")
                zipEntries(entry.path(), folder);
    std::printf("make_seeds: %d seeds in %s\n", written, folder.c_str());
    return 0;
}
