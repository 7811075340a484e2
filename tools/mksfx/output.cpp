/*
 * Reads the stub and the archive into memory and carries the finished file from creation to its
 * final place. beginOutput either takes over standard output or creates a dot-prefixed temporary
 * file beside the output path; outputStream hands out that stream; finishOutput flushes and closes
 * it, signs it when asked, and renames the result into place. The static names and flags below are
 * shared with removeTemp, which runs at exit and from the stop handler, so a temporary file is
 * removed unless the rename went through. beginOutput must run before the other two.
 */
#include "output.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

// The temporary file while it exists, and the end of the line a stop
// prints; both fixed before a stop can be handled.
static char TempName[4096 + 16];
// Set only once hostCreateTemp has returned a stream, so removeTemp deletes TempName only when
// that file exists; volatile sig_atomic_t because the stop handler reads it.
static volatile sig_atomic_t TempCreated = 0;
// Eight bytes longer than TempName, so the ".signed" suffix and its terminator always fit after
// the longest accepted temporary name.
static char SignedName[sizeof TempName + 8];   // osslsigncode's output
static volatile sig_atomic_t SignedCreated = 0;
// Filled before hostTakeStops receives it, so a stop only ever prints finished text.
static char StoppedTail[sizeof TempName + 64];
static bool ToStandardOutput = false;
static FILE* OutputFile = nullptr;
static std::string OutputPath;

// Each flag is cleared after its removal, so a later call (atexit after a stop, or after
// finishOutput) does not remove the same name twice.
static void removeTemp() {
    if (TempCreated) {
        hostRemove(TempName);
        TempCreated = 0;
    }
    if (SignedCreated) {
        hostRemove(SignedName);
        SignedCreated = 0;
    }
}

// ---- inputs --------------------------------------------------------------------

InputFile identifyInput(const std::string& path, const char* what) {
    InputFile input = {path, what, false, {0, 0}};
    input.known = hostFileId(path, input.id);
    return input;
}

static Bytes readStandardInput(const char* what) {
    // A terminal is refused so that mksfx never sits waiting for typed input.
    if (hostIsTerminal(stdin))
        fail("the %s would come from standard input, which is a terminal", what);
    hostBinaryStdio();
    Bytes data;
    uint8_t buffer[65536];
    while (true) {
        size_t n = fread(buffer, 1, sizeof buffer, stdin);
        // A read interrupted by a signal clears the error and retries instead of failing.
        if (n == 0 && ferror(stdin) && errno == EINTR) {
            clearerr(stdin);
            continue;
        }
        if (n == 0 && ferror(stdin))
            fail("cannot read the %s from standard input: %s", what, strerror(errno));
        if (n == 0)
            return data;
        appendBytes(data, buffer, n);
        // Checked after every chunk, so memory grows at most one chunk past the limit before
        // stopping.
        if (data.size() > MaxFinishedSize)
            fail("standard input: too big: the %s has more than %llu bytes; offsets must stay "
                 "below 2 GiB",
                 what, static_cast<unsigned long long>(MaxFinishedSize));
    }
}

Bytes readInput(const InputFile& input) {
    const char* path = input.path.c_str();
    const char* what = input.what;
    if (input.path == "-")
        return readStandardInput(what);
    FILE* f = fopen(path, "rb");
    if (!f)
        fail("cannot open %s %s: %s", what, path, strerror(errno));
    uint64_t size = 0;
    // One call both refuses anything but a regular file and gives the size, so the buffer is
    // allocated once at its final size.
    if (!hostRegularSize(f, size)) {
        fclose(f);
        fail("%s: the %s is not a regular file", path, what);
    }
    if (size > MaxFinishedSize) {
        fclose(f);
        fail("%s: too big: the %s has %llu bytes; offsets must stay below 2 GiB", path, what,
             static_cast<unsigned long long>(size));
    }
    Bytes data(static_cast<size_t>(size));
    size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
    // A short read, such as a file that shrank after its size was taken, fails like a stream
    // error.
    bool failed = ferror(f) != 0 || got != data.size();
    fclose(f);
    if (failed)
        fail("cannot read %s %s", what, path);
    return data;
}

// ---- the output ------------------------------------------------------------------

static void checkOutputPath(const std::string& path, const std::vector<InputFile>& inputs) {
    const char* name = path.c_str();
    HostFileId id = {0, 0};
    // A null kind means nothing is at the path; an empty string means a regular file; any other
    // text names what is there and is shown in the refusal.
    const char* kind = hostPathKind(path, &id);
    if (!kind)
        return;   // a new file; creating the temporary file reports a missing folder
    if (*kind)
        fail("%s: the output exists and is %s; mksfx only replaces regular files", name, kind);
    // Comparing volume and file index catches the same file reached by another name, such as a
    // hard link or a relative path.
    for (const InputFile& input : inputs)
        if (input.known && input.id.volume == id.volume && input.id.index == id.index)
            fail("%s: the output is the %s itself; choose another output name", name, input.what);
}

void beginOutput(const std::string& path, const std::vector<InputFile>& inputs) {
    OutputPath = path;
    if (path == "-") {
        if (hostIsTerminal(stdout))
            fail("standard output is a terminal; redirect it or give an output file");
        hostBinaryStdio();
        ToStandardOutput = true;
        OutputFile = stdout;
        // No temporary file exists here, so removeTemp finds no flag set and the stop message only
        // warns that the output is incomplete.
        snprintf(StoppedTail, sizeof StoppedTail,
                 "; the finished file on standard output is incomplete\n");
        hostTakeStops(removeTemp, StoppedTail);
        return;
    }
    checkOutputPath(path, inputs);

    size_t slash = path.find_last_of(HostSeparators);
    // Example: "out/setup.exe" gives folder "out/" and base "setup.exe", so the temporary name is
    // "out/.setup.exe.XXXXXX", in the same folder as the output.
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    // The name needs its terminator too, hence >= rather than >.
    if (temp.size() >= sizeof TempName)
        fail("%s: the output path is too long", path.c_str());
    snprintf(StoppedTail, sizeof StoppedTail, "; %s was not written\n", printable(path).c_str());
    memcpy(TempName, temp.c_str(), temp.size() + 1);

    // Stops are held while the file is created and TempCreated set, so a stop between the two
    // cannot leave the file behind; errno is kept at once because later calls may change it.
    atexit(removeTemp);
    hostHoldStops(true);
    hostTakeStops(removeTemp, StoppedTail);
    OutputFile = hostCreateTemp(TempName);
    int error = errno;
    if (OutputFile)
        TempCreated = 1;
    hostHoldStops(false);
    if (!OutputFile)
        fail("cannot create a temporary file beside %s: %s", path.c_str(), strerror(error));
}

FILE* outputStream() {
    return OutputFile;
}

void finishOutput(bool written, Signing& signing) {
    // Taken first, before any call here changes it, since a failed write leaves its cause there.
    int error = errno;
    const char* shown = ToStandardOutput ? "standard output" : OutputPath.c_str();
    written = written && !ferror(OutputFile);
    if (written && fflush(OutputFile) != 0) {
        written = false;
        error = errno;
    }
    // Standard output is left open; a close failure replaces the error only when nothing failed
    // earlier, so the first cause is the one reported.
    if (!ToStandardOutput && fclose(OutputFile) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        fail("cannot write %s: %s", shown, strerror(error));
    if (ToStandardOutput)
        return;

    const char* finished = TempName;
    if (signing.wanted) {
        snprintf(SignedName, sizeof SignedName, "%s.signed", TempName);
        // Set before signing starts, so a stop or failure while signing also removes a partly
        // written signed file.
        SignedCreated = 1;
        std::string why;
        if (!signFile(signing, TempName, SignedName, why))
            fail("--sign: osslsigncode could not sign %s: %s", OutputPath.c_str(),
                 !why.empty() ? printable(why).c_str() : "it failed without a message");
        finished = SignedName;
    }

    // Held from the rename until the flags are cleared, so a stop cannot come between putting the
    // file in place and the cleanup that removeTemp does.
    hostHoldStops(true);
    if (!hostReplace(finished, OutputPath.c_str())) {
        error = errno;
        hostHoldStops(false);
        fail("cannot create %s: %s", shown, strerror(error));
    }
    // The signed file has been renamed away, so its flag is dropped first; when signed, removeTemp
    // then deletes the unsigned temporary file left beside the output.
    SignedCreated = 0;
    removeTemp();
    hostHoldStops(false);
}
