#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The temporary file while it exists, and the end of the line the signal
// handler prints; both fixed before any handler can run.
static char TempName[PATH_MAX + 16];
static volatile sig_atomic_t TempCreated = 0;
static char SignedName[sizeof TempName + 8];   // osslsigncode's output
static volatile sig_atomic_t SignedCreated = 0;
static char StoppedTail[PATH_MAX + 64];
static bool ToStandardOutput = false;
static int OutputFd = -1;
static std::string OutputPath;

static const int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

static void say(const char* text) {
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

static void removeTemp() {
    if (TempCreated) {
        unlink(TempName);
        TempCreated = 0;
    }
    if (SignedCreated) {
        unlink(SignedName);
        SignedCreated = 0;
    }
}

static void onSignal(int signal) {
    removeTemp();
    say("mksfx: ");
    say(signal == SIGINT    ? "interrupted (SIGINT)"
        : signal == SIGTERM ? "terminated (SIGTERM)"
        : signal == SIGHUP  ? "hung up (SIGHUP)"
                            : "the file size limit was reached (SIGXFSZ)");
    say(StoppedTail);
    // The file-size limit ends in an error exit, not in a core dump; the
    // others end in the signal itself, so that a calling shell or make
    // sees the interrupt.
    if (signal == SIGXFSZ)
        _exit(1);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + signal);
}

static void blockSignals(bool block) {
    static sigset_t saved;
    if (block) {
        sigset_t set;
        sigemptyset(&set);
        for (int s : HandledSignals)
            sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &saved);
    } else {
        sigprocmask(SIG_SETMASK, &saved, nullptr);
    }
}

// Takes over the signals, except those the caller chose to ignore (nohup,
// a background job, SIGXFSZ ignored so that writes fail with EFBIG).
static void takeSignals() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : HandledSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : HandledSignals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

// ---- inputs --------------------------------------------------------------------

InputFile identifyInput(const std::string& path, const char* what) {
    InputFile input = {path, what, false, 0, 0};
    struct stat st;
    if (path == "-" ? fstat(0, &st) == 0 : stat(path.c_str(), &st) == 0) {
        input.known = true;
        input.dev = st.st_dev;
        input.ino = st.st_ino;
    }
    return input;
}

static Bytes readStandardInput(const char* what) {
    if (isatty(0))
        fail("the %s would come from standard input, which is a terminal", what);
    Bytes data;
    uint8_t buffer[65536];
    while (true) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read the %s from standard input: %s", what, strerror(errno));
        if (n == 0)
            return data;
        appendBytes(data, buffer, size_t(n));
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
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        fail("%s: the %s is not a regular file", path, what);
    }
    if (uint64_t(st.st_size) > MaxFinishedSize) {
        fclose(f);
        fail("%s: too big: the %s has %llu bytes; offsets must stay below 2 GiB", path, what,
             static_cast<unsigned long long>(st.st_size));
    }
    Bytes data(size_t(st.st_size));
    size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
    bool failed = ferror(f) != 0 || got != data.size();
    fclose(f);
    if (failed)
        fail("cannot read %s %s", what, path);
    return data;
}

// ---- the output ------------------------------------------------------------------

static const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

static void checkOutputPath(const std::string& path, const std::vector<InputFile>& inputs) {
    const char* name = path.c_str();
    struct stat st;
    if (lstat(name, &st) != 0)
        return;   // a new file; mkstemp reports a missing folder
    if (!S_ISREG(st.st_mode))
        fail("%s: the output exists and is %s; mksfx only replaces regular files", name,
             kindOf(st.st_mode));
    for (const InputFile& input : inputs)
        if (input.known && input.dev == st.st_dev && input.ino == st.st_ino)
            fail("%s: the output is the %s itself; choose another output name", name, input.what);
}

void beginOutput(const std::string& path, const std::vector<InputFile>& inputs) {
    OutputPath = path;
    if (path == "-") {
        if (isatty(1))
            fail("standard output is a terminal; redirect it or give an output file");
        ToStandardOutput = true;
        OutputFd = 1;
        snprintf(StoppedTail, sizeof StoppedTail,
                 "; the finished file on standard output is incomplete\n");
        takeSignals();
        return;
    }
    checkOutputPath(path, inputs);

    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    if (temp.size() >= sizeof TempName)
        fail("%s: the output path is too long", path.c_str());
    snprintf(StoppedTail, sizeof StoppedTail, "; %s was not written\n", printable(path).c_str());
    memcpy(TempName, temp.c_str(), temp.size() + 1);

    atexit(removeTemp);
    blockSignals(true);
    takeSignals();
    OutputFd = mkstemp(TempName);
    int error = errno;
    if (OutputFd >= 0)
        TempCreated = 1;
    blockSignals(false);
    if (OutputFd < 0)
        fail("cannot create a temporary file beside %s: %s", path.c_str(), strerror(error));
    mode_t mask = umask(0);
    umask(mask);
    fchmod(OutputFd, 0666 & ~mask);
}

static bool writeAll(int fd, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// ---- signing ----------------------------------------------------------------------

void checkSigner() {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (access((folder + "/osslsigncode").c_str(), X_OK) == 0)
            return;
        start = end + 1;
    }
    fail("--sign: osslsigncode is not installed (on Debian: apt-get install osslsigncode)");
}

// Runs osslsigncode; the first line it writes to stderr explains a failure.
static void sign(const char* in, const char* out, const std::string& cert,
                 const std::string& key) {
    FILE* errors = tmpfile();
    if (!errors)
        fail("--sign: cannot create a temporary file: %s", strerror(errno));
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fileno(errors), 2);
        execlp("osslsigncode", "osslsigncode", "sign", "-certs", cert.c_str(), "-key",
               key.c_str(), "-in", in, "-out", out, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        fclose(errors);
        return;
    }
    char line[256] = "";
    rewind(errors);
    while (fgets(line, sizeof line, errors) && strspn(line, " \t\r\n") == strlen(line)) {
    }
    fclose(errors);
    line[strcspn(line, "\r\n")] = 0;
    fail("--sign: osslsigncode could not sign %s: %s", OutputPath.c_str(),
         *line ? printable(line).c_str() : "it failed without a message");
}

void finishOutput(const std::vector<const Bytes*>& parts, const std::string& cert,
                  const std::string& key) {
    const char* shown = ToStandardOutput ? "standard output" : OutputPath.c_str();
    bool written = true;
    for (const Bytes* part : parts)
        written = written && writeAll(OutputFd, *part);
    int error = errno;
    if (!ToStandardOutput && close(OutputFd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        fail("cannot write %s: %s", shown, strerror(error));
    if (ToStandardOutput)
        return;

    const char* finished = TempName;
    if (!cert.empty()) {
        snprintf(SignedName, sizeof SignedName, "%s.signed", TempName);
        SignedCreated = 1;
        sign(TempName, SignedName, cert, key);
        finished = SignedName;
    }

    blockSignals(true);
    if (rename(finished, OutputPath.c_str()) != 0) {
        error = errno;
        blockSignals(false);
        fail("cannot create %s: %s", shown, strerror(error));
    }
    SignedCreated = 0;
    removeTemp();
    blockSignals(false);
}
