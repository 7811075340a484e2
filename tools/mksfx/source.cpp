#define _FILE_OFFSET_BITS 64

#include "source.h"

#include <errno.h>
#include <string.h>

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

bool writePieces(FILE* out, const Source& source, const std::vector<Piece>& pieces, uint64_t from,
                 uint64_t to) {
    uint64_t at = 0;   // stream position of the current piece
    for (const Piece& p : pieces) {
        if (at >= to)
            break;
        // The piece's two parts: [at, at + held) held, then the input.
        uint64_t held = p.bytes.size();
        uint64_t end = at + held + p.inputLength;
        if (end > from) {
            uint64_t a = from > at ? from - at : 0;
            uint64_t b = (to < end ? to : end) - at;
            uint64_t upto = b < held ? b : held;
            if (a < upto) {
                if (fwrite(p.bytes.data() + a, 1, size_t(upto - a), out) != upto - a)
                    return false;
            }
            if (b > held) {
                uint64_t first = a > held ? a - held : 0;
                if (!copyInput(out, source, p.inputOffset + first, b - held - first))
                    return false;
            }
        }
        at = end;
    }
    return true;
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
