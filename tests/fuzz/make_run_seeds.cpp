// Writes the seed corpus of fuzz_run into a folder: small archives of every
// kind the walker knows (stored, deflated, LZMA, folders, descriptors,
// encryption, markers, repeated names, hostile names), and the small ZIP files of a
// corpus folder when one is given. Each seed starts with fuzz_run's control
// byte.
//
//   make_run_seeds OUTPUT_FOLDER [ZIP_FOLDER]
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/lzma_reference.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using ziptest::Builder;

namespace {

int Written;

// An LZMA entry's data (method 14) as liblzma writes it for ZIP.
std::string lzma(const std::string& content, bool endMarker, uint32_t dictionary = 1u << 16) {
    lzma_reference::Properties p;
    p.dictionary = dictionary;
    lzma_reference::Bytes out =
        lzma_reference::encodeEntry(lzma_reference::Bytes(content.begin(), content.end()), p, endMarker);
    return std::string(out.begin(), out.end());
}

void seed(const fs::path& folder, const std::string& name, unsigned control, const std::string& archive) {
    std::ofstream out(folder / name, std::ios::binary);
    out.put(static_cast<char>(control));
    out << archive;
    Written++;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_run_seeds OUTPUT_FOLDER [ZIP_FOLDER]\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);

    seed(out, "empty", 0, Builder().build());
    {
        Builder z;
        z.file("a.txt", "hello, world\n");
        seed(out, "stored", 0, z.build());
    }
    {
        Builder z;
        z.folder("dir/");
        z.file("dir/text.txt", ziptest::noise(3000, 1, 8), 8);
        z.file("dir/sub/bin.dat", ziptest::noise(2100, 2), 8);
        z.file("/lead.txt", "x");
        z.file("empty", "");
        seed(out, "mixed", 0, z.build());
    }
    {
        Builder z;
        z.file("streamed.txt", ziptest::noise(5000, 3, 4), 8).withFlags(8);
        z.folder("d/").withFlags(8);
        z.file("after", "after");
        seed(out, "descriptors", 0, z.build());
    }
    {
        Builder z;
        z.file("secret.txt", ziptest::noise(700, 4, 16), 8).withPassword("pw");
        z.file("secret.bin", ziptest::noise(300, 5), 0).withPassword("pw").withFlags(8);
        seed(out, "encrypted", 2, z.build());
        seed(out, "encrypted-no-password", 0, z.build());
    }
    {
        Builder z;
        z.raw("PK00");
        z.file("a", "first");
        z.file("a", "second", 8);
        z.file("a", "third");
        seed(out, "repeated-yes", 0x50, z.build());
        seed(out, "repeated-no", 0x00, z.build());
        seed(out, "repeated-overwrite", 1, z.build());
    }
    {
        Builder z;
        z.raw("PK\x07\x08");
        z.file("one", "on the only disk");
        z.raw("junk");
        z.file("two", ziptest::noise(1000, 6, 3), 8);
        seed(out, "spanned", 4, z.build());
    }
    {
        Builder z;
        z.file("ok.txt", "fine");
        z.file("../escape.txt", "no");
        seed(out, "climbing", 0, z.build());
    }
    {
        Builder z;
        z.file("folder-data/", "", 0).withData(ziptest::deflateRaw("")).withSizes(2, 0);
        z.file("m.bin", "method 12", 12);
        z.file("crc.txt", "wrong crc").withCrc(1);
        seed(out, "odd", 1, z.build());
    }

    {
        // Ended by the size, by the end marker (flag bit 1), with a data
        // descriptor; and encrypted.
        const std::string text = ziptest::noise(6000, 7, 6);
        Builder z;
        z.file("sized.txt", text, 14).withData(lzma(text, false));
        z.file("marked.txt", text, 14).withData(lzma(text, true)).withFlags(2);
        z.file("described.txt", text, 14).withData(lzma(text, true)).withFlags(2 | 8);
        seed(out, "lzma", 0, z.build());
        seed(out, "lzma-spanned", 4, z.build());
        Builder e;
        ziptest::Entry& locked = e.file("locked.txt", text, 14);
        locked.withFlags(1 | 2).withData(
            ziptest::encryptTraditional("pw", lzma(text, true), static_cast<uint8_t>(locked.trueCrc() >> 24)));
        seed(out, "lzma-encrypted", 2, e.build());
    }
    {
        // A dictionary over the limit, then one at the limit on a small entry.
        Builder z;
        z.file("huge-dictionary.txt", "abc", 14).withData(lzma("abc", false, (64u << 20) + 1));
        z.file("largest.txt", "abcabc", 14).withData(lzma("abcabc", false, 64u << 20));
        seed(out, "lzma-dictionaries", 1, z.build());
    }

    if (argc > 2) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(argv[2], ec)) {
            if (!e.is_regular_file() || e.file_size() > 16384 || e.path().filename() == "README.md")
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            seed(out, "corpus-" + e.path().filename().string(), 1, bytes);
        }
    }
    printf("make_run_seeds: %d seeds in %s\n", Written, out.c_str());
    return 0;
}
