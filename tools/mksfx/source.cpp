#define _FILE_OFFSET_BITS 64

#include "source.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#ifdef __linux__
#include <unistd.h>
#endif

#include "host.h"

// What one read or write moves: large enough that stdio passes it straight
// to the system, small enough to stay in the processor's cache.
static const size_t CopyChunk = 128 << 10;

static bool seekTo(FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

static uint8_t* copyBuffer() {
    static std::vector<uint8_t> buffer(CopyChunk);
    return buffer.data();
}

// Standard input, copied to a temporary file that has no name to remove.
static Source spoolStandardInput(const char* what) {
    if (hostIsTerminal(stdin))
        fail("the %s would come from standard input, which is a terminal", what);
    hostBinaryStdio();
    FILE* spool = tmpfile();
    if (!spool)
        fail("cannot create a temporary file for the %s from standard input: %s", what,
             strerror(errno));
    uint64_t size = 0;
    uint8_t* buffer = copyBuffer();
    for (;;) {
        size_t n = fread(buffer, 1, CopyChunk, stdin);
        if (n == 0 && ferror(stdin) && errno == EINTR) {
            clearerr(stdin);
            continue;
        }
        if (n == 0) {
            if (ferror(stdin))
                fail("cannot read the %s from standard input: %s", what, strerror(errno));
            break;
        }
        size += n;
        if (size > MaxFinishedSize)
            fail("standard input: too big: the %s has more than %llu bytes; offsets must stay "
                 "below 2 GiB",
                 what, static_cast<unsigned long long>(MaxFinishedSize));
        if (fwrite(buffer, 1, n, spool) != n)
            fail("cannot keep the %s from standard input in a temporary file: %s", what,
                 strerror(errno));
    }
    if (fflush(spool) != 0)
        fail("cannot keep the %s from standard input in a temporary file: %s", what,
             strerror(errno));
    return {spool, size, "standard input"};
}

Source openSource(const InputFile& input) {
    if (input.path == "-")
        return spoolStandardInput(input.what);
    const char* path = input.path.c_str();
    FILE* f = fopen(path, "rb");
    if (!f)
        fail("cannot open %s %s: %s", input.what, path, strerror(errno));
    uint64_t size = 0;
    if (!hostRegularSize(f, size)) {
        fclose(f);
        fail("%s: the %s is not a regular file", path, input.what);
    }
    if (size > MaxFinishedSize) {
        fclose(f);
        fail("%s: too big: the %s has %llu bytes; offsets must stay below 2 GiB", path, input.what,
             static_cast<unsigned long long>(size));
    }
    return {f, size, input.path};
}

void readAt(const Source& source, uint64_t offset, void* to, size_t n) {
    if (n == 0)
        return;
    if (offset + n > source.size || !seekTo(source.file, offset) ||
        fread(to, 1, n, source.file) != n)
        fail("cannot read %s at offset %llu%s%s", source.name.c_str(),
             static_cast<unsigned long long>(offset), ferror(source.file) ? ": " : "",
             ferror(source.file) ? strerror(errno) : " (the file became shorter)");
}

Bytes readBytesAt(const Source& source, uint64_t offset, size_t n) {
    Bytes bytes(n);
    readAt(source, offset, bytes.data(), n);
    return bytes;
}

bool inWindow(const Source& source, uint64_t offset, size_t n) {
    return offset >= source.windowStart &&
           offset + n <= source.windowStart + source.windowLength;
}

const uint8_t* windowBytes(const Source& source, uint64_t offset, size_t n, uint64_t readTo) {
    if (!inWindow(source, offset, n)) {
        // To readTo, within ReadRun bytes and the file, but n at least.
        uint64_t end = std::min(std::min(readTo, offset + ReadRun), source.size);
        end = std::max(end, offset + n);
        if (source.window.size() < end - offset)
            source.window.resize(size_t(end - offset));
        source.windowLength = 0;   // until the read is whole
        readAt(source, offset, source.window.data(), size_t(end - offset));
        source.windowStart = offset;
        source.windowLength = end - offset;
    }
    return source.window.data() + (offset - source.windowStart);
}

bool readJoins(uint64_t start, uint64_t end, uint64_t next, uint64_t nextEnd) {
    return next >= end && next - end <= ReadGap && nextEnd - start <= ReadRun;
}

#ifdef __linux__
// What copyInKernel did: the stretch is copied, a write failed (errno tells
// why), or the kernel cannot copy between these two files (the output is a
// pipe, an older kernel), and stdio copies them from here on.
enum KernelCopy { KernelCopied, KernelWriteFailed, KernelCannotCopy };

// On Linux the kernel copies a stretch of one file into another without
// passing it through mksfx, as cp does.
static KernelCopy copyInKernel(FILE* out, const Source& source, uint64_t offset, uint64_t n) {
    static bool unavailable = false;
    if (unavailable)
        return KernelCannotCopy;
    if (fflush(out) != 0)
        return KernelWriteFailed;
    int to = fileno(out);
    loff_t from = static_cast<loff_t>(offset);
    bool first = true;
    while (n > 0) {
        size_t chunk = n < (size_t(1) << 30) ? size_t(n) : size_t(1) << 30;
        ssize_t done = copy_file_range(fileno(source.file), &from, to, nullptr, chunk, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                  errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
            unavailable = true;
            return KernelCannotCopy;
        }
        if (done < 0)
            return KernelWriteFailed;
        if (done == 0)   // the input became shorter
            fail("cannot read %s at offset %llu (the file became shorter)", source.name.c_str(),
                 static_cast<unsigned long long>(from));
        first = false;
        n -= uint64_t(done);
    }
    // stdio writes on from where the kernel left the file.
    off_t end = lseek(to, 0, SEEK_CUR);
    return end >= 0 && fseeko(out, end, SEEK_SET) == 0 ? KernelCopied : KernelWriteFailed;
}
#endif

// Copies n bytes of the input from offset to out.
static bool copyInput(FILE* out, const Source& source, uint64_t offset, uint64_t n) {
#ifdef __linux__
    KernelCopy copied = copyInKernel(out, source, offset, n);
    if (copied != KernelCannotCopy)
        return copied == KernelCopied;
#endif
    uint8_t* buffer = copyBuffer();
    while (n > 0) {
        size_t chunk = n < CopyChunk ? size_t(n) : CopyChunk;
        readAt(source, offset, buffer, chunk);
        if (fwrite(buffer, 1, chunk, out) != chunk)
            return false;
        offset += chunk;
        n -= chunk;
    }
    return true;
}

namespace {

// What writePieces writes gathers in pending and goes out in one write: when
// WriteRun bytes are there, before a stretch copied alone, and at the end.
struct Writer {
    FILE* out;
    Bytes pending;
};

bool flush(Writer& w) {
    bool ok = w.pending.empty() || fwrite(w.pending.data(), 1, w.pending.size(), w.out) == w.pending.size();
    w.pending.clear();
    return ok;
}

bool put(Writer& w, const uint8_t* bytes, size_t n) {
    if (w.pending.size() + n > WriteRun && !flush(w))
        return false;
    if (n >= WriteRun)
        return fwrite(bytes, 1, n, w.out) == n;
    w.pending.insert(w.pending.end(), bytes, bytes + n);
    return true;
}

// Where the run of reads that starts with the input stretch [offset, end) of
// pieces[i] ends: it takes in the small stretches of the pieces after it
// that follow close behind in the input.
uint64_t runEnd(const std::vector<Piece>& pieces, size_t i, uint64_t offset, uint64_t end) {
    for (size_t j = i + 1; j < pieces.size(); j++) {
        const Piece& p = pieces[j];
        if (p.inputLength == 0)
            continue;
        if (p.inputLength >= CopyAlone ||
            !readJoins(offset, end, p.inputOffset, p.inputOffset + p.inputLength))
            break;
        end = p.inputOffset + p.inputLength;
    }
    return end;
}

// Walks [from, to) of the stream the pieces make, in order: bytes held in a
// piece and short stretches of the input come as memory, bytes(data, n);
// stretches of CopyAlone bytes or more as their place in the input,
// stretch(offset, n), for the consumer to read as it likes. False as soon as
// a consumer says false.
template <typename OnBytes, typename OnStretch>
bool walkPieces(const Source& source, const std::vector<Piece>& pieces, uint64_t from, uint64_t to,
                OnBytes bytes, OnStretch stretch) {
    uint64_t at = 0;   // stream position of the current piece
    for (size_t i = 0; i < pieces.size() && at < to; i++) {
        const Piece& p = pieces[i];
        // The piece's two parts: [at, at + held) held, then the input.
        uint64_t held = p.bytes.size();
        uint64_t end = at + held + p.inputLength;
        if (end > from) {
            uint64_t a = from > at ? from - at : 0;
            uint64_t b = (to < end ? to : end) - at;
            uint64_t upto = b < held ? b : held;
            if (a < upto && !bytes(p.bytes.data() + a, size_t(upto - a)))
                return false;
            if (b > held) {
                uint64_t first = a > held ? a - held : 0;
                uint64_t offset = p.inputOffset + first, n = b - held - first;
                if (n >= CopyAlone) {
                    if (!stretch(offset, n))
                        return false;
                } else {
                    uint64_t readTo = inWindow(source, offset, size_t(n))
                                          ? 0
                                          : runEnd(pieces, i, offset, offset + n);
                    if (!bytes(windowBytes(source, offset, size_t(n), readTo), size_t(n)))
                        return false;
                }
            }
        }
        at = end;
    }
    return true;
}

}  // namespace

bool writePieces(FILE* out, const Source& source, const std::vector<Piece>& pieces, uint64_t from,
                 uint64_t to) {
    Writer w = {out, Bytes()};
    w.pending.reserve(WriteRun);
    return walkPieces(
               source, pieces, from, to, [&](const uint8_t* data, size_t n) { return put(w, data, n); },
               [&](uint64_t offset, uint64_t n) { return flush(w) && copyInput(out, source, offset, n); }) &&
           flush(w);
}

uint32_t crcOfPieces(const Source& source, const std::vector<Piece>& pieces, uint64_t from,
                     uint64_t to, uint32_t crc) {
    uint8_t* buffer = copyBuffer();
    walkPieces(
        source, pieces, from, to,
        [&](const uint8_t* data, size_t n) {
            crc = crc32(data, n, crc);
            return true;
        },
        [&](uint64_t offset, uint64_t n) {
            for (uint64_t done = 0; done < n;) {
                size_t chunk = n - done < CopyChunk ? size_t(n - done) : CopyChunk;
                readAt(source, offset + done, buffer, chunk);
                crc = crc32(buffer, chunk, crc);
                done += chunk;
            }
            return true;
        });
    return crc;
}

bool writeZeros(FILE* out, uint64_t n) {
    static const uint8_t zeros[4096] = {};
    while (n > 0) {
        size_t chunk = n < sizeof zeros ? size_t(n) : sizeof zeros;
        if (fwrite(zeros, 1, chunk, out) != chunk)
            return false;
        n -= chunk;
    }
    return true;
}
