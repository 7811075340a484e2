// mksfx on Linux: POSIX calls, iconv for the code pages, signals, and
// osslsigncode run as a child process.
#include "host.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bytes.h"

const char HostSeparators[] = "/";

// The arguments are left exactly as the system passed them.
void hostArguments(int&, char**&) {}

std::string hostNativePath(const std::string& path) {
    return path;
}

// POSIX streams have no text mode, so there is nothing to switch.
void hostBinaryStdio() {}

bool hostIsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

// Without /proc (a chroot, some containers) the program is found as the
// shell found it: argv[0] when it holds a slash, else on the PATH.
std::string hostProgramFolder(const char* argv0) {
    char self[4096];
    // readlink does not add a terminator; the string is built from n alone, and a path longer than
    // 4095 bytes comes back cut short.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv0 ? argv0 : "");
    if (n <= 0 && path.find('/') == std::string::npos && !path.empty()) {
        const char* list = getenv("PATH");
        std::string folders = list ? list : "/usr/bin:/bin";
        std::string found;
        for (size_t start = 0; found.empty() && start <= folders.size();) {
            // An empty PATH entry means the current folder: "/usr/bin::/bin" tries "/usr/bin", "."
            // and "/bin". A trailing ":" still yields one last "." entry, because the loop runs
            // while start equals the size.
            size_t end = std::min(folders.find(':', start), folders.size());
            std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + path;
            if (access(candidate.c_str(), X_OK) == 0)
                found = candidate;
            start = end + 1;
        }
        // Falling back to "./name" makes the result "./" when the PATH search finds nothing.
        path = found.empty() ? "./" + path : found;
    }
    // With no slash at all (argv0 null or empty and no /proc), rfind gives npos, npos+1 wraps to
    // 0, and the result is "".
    return path.substr(0, path.rfind('/') + 1);
}

CodePageResult hostToCodePage(const std::string& text, unsigned codePage, std::string& out,
                              size_t& at, size_t& length) {
    char name[16];
    snprintf(name, sizeof name, "CP%u", codePage);
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return CodePageUnknown;
    out.assign(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    if (done != size_t(-1))
        done = iconv(cd, nullptr, nullptr, &to, &outLeft);   // the end of a stateful text
    // errno is saved here because iconv_close may change it.
    int error = errno;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    if (done != size_t(-1))
        return CodePageDone;
    // in has stopped at the first byte iconv could not convert.
    at = size_t(in - text.data());
    length = 1;
    // The reported character also covers the continuation bytes (10xxxxxx) that follow its lead
    // byte.
    while (at + length < text.size() && (uint8_t(text[at + length]) & 0xC0) == 0x80)
        length++;
    // A lead byte from 0xC2 up with at least one continuation byte counts as real UTF-8 that the
    // code page lacks: "é" (C3 A9) gives at on C3, length 2, CodePageLacks. A lone continuation
    // byte, C0/C1, or a sequence cut off at the end reports CodePageNotUtf8.
    return error == EILSEQ && uint8_t(text[at]) >= 0xC2 && length > 1 ? CodePageLacks
                                                                      : CodePageNotUtf8;
}

// ---- files ------------------------------------------------------------------

bool hostFileId(const std::string& path, HostFileId& id) {
    struct stat st;
    // For "-", the file already open as descriptor 0 is the one identified.
    if (path == "-" ? fstat(0, &st) != 0 : stat(path.c_str(), &st) != 0)
        return false;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

const char* hostPathKind(const std::string& path, HostFileId* id) {
    struct stat st;
    // lstat reports a symbolic link as itself, not as the file it points to.
    if (lstat(path.c_str(), &st) != 0)
        return nullptr;
    if (id)
        *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    mode_t mode = st.st_mode;
    return S_ISREG(mode)    ? ""
           : S_ISLNK(mode)  ? "a symbolic link"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

bool hostRegularSize(FILE* file, uint64_t& size) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = uint64_t(st.st_size);
    return true;
}

// umask can only be read by setting it, so it is set to 0 and put straight back.
static mode_t creationMask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

FILE* hostCreateTemp(char* name) {
    int fd = mkstemp(name);
    if (fd < 0)
        return nullptr;
    // mkstemp creates the file as 0600; this widens it to what an ordinary new file would get.
    fchmod(fd, 0666 & ~creationMask());
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // The half-made file is removed, and errno is restored so that the caller's message names
        // the fdopen error.
        int error = errno;
        close(fd);
        unlink(name);
        errno = error;
    }
    return f;
}

bool hostCreateTempFolder(char* name) {
    if (!mkdtemp(name))
        return false;
    // mkdtemp creates the folder as 0700; this widens it in the same way.
    chmod(name, 0777 & ~creationMask());
    return true;
}

bool hostCreateFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0;
}

// unlink and rmdir are async-signal-safe, which is why these can run from onSignal's cleanup.
// Their results are ignored.
void hostRemove(const char* path) {
    unlink(path);
}

void hostRemoveFolder(const char* path) {
    rmdir(path);
}

bool hostReplace(const char* from, const char* to) {
    // rename swaps atomically within one filesystem and fails across filesystems.
    return rename(from, to) == 0;
}

// ---- signals ----------------------------------------------------------------

static const int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
// hostTakeStops sets these before it installs any handler; onSignal calls Cleanup without a null
// check.
static void (*Cleanup)();
static const char* StoppedTail;

// write is used rather than stdio because it is safe inside a signal handler.
static void say(const char* text) {
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// osslsigncode while it runs: it has a session of its own (see hostSign),
// so a stop from the terminal does not reach it, and mksfx ends it.
static volatile pid_t SignerPid = 0;

static void onSignal(int signal) {
    if (SignerPid > 0)
        kill(SignerPid, SIGTERM);
    Cleanup();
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
    // The delivered signal stays blocked while the handler runs. raise therefore leaves it
    // pending, and the unblock delivers it with the default action, which ends the process. _exit
    // runs only if that action did not.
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

void hostHoldStops(bool hold) {
    // Holds and releases must come in pairs: releasing restores the mask saved by the most recent
    // hold.
    static sigset_t saved;
    if (hold) {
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
void hostTakeStops(void (*cleanup)(), const char* tail) {
    Cleanup = cleanup;
    StoppedTail = tail;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Every handled signal is blocked while the handler runs, so a second stop cannot break into
    // the cleanup.
    for (int s : HandledSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : HandledSignals) {
        struct sigaction old;
        // A signal already set to SIG_IGN keeps that setting.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

// ---- signing ----------------------------------------------------------------

const char* hostSignerMissing() {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (access((folder + "/osslsigncode").c_str(), X_OK) == 0)
            return nullptr;
        start = end + 1;
    }
    return "osslsigncode is not installed (on Debian: apt-get install osslsigncode)";
}

const char HostStandardInputName[] = "/dev/stdin";   // any osslsigncode opens it

bool hostSign(const std::vector<std::string>& arguments, const std::string& passphrase,
              std::string& errors) {
    // The child's standard error goes into this file, which closes and vanishes on its own at
    // fclose.
    FILE* errorFile = tmpfile();
    if (!errorFile) {
        errors = std::string("cannot create a temporary file: ") + strerror(errno);
        return false;
    }
    // The passphrase waits in a pipe; it is far smaller than a pipe holds.
    int input[2] = {-1, -1};
    // With an empty passphrase there is no pipe, and the child reads /dev/null. Closing the write
    // end lets osslsigncode see the end of input after the passphrase.
    if (!passphrase.empty()) {
        if (pipe(input) != 0 ||
            write(input[1], passphrase.data(), passphrase.size()) != ssize_t(passphrase.size())) {
            errors = std::string("cannot pass the passphrase: ") + strerror(errno);
            // Only the ends that pipe actually opened are closed; the -1 entries are skipped.
            for (int fd : input)
                if (fd >= 0)
                    close(fd);
            fclose(errorFile);
            return false;
        }
        close(input[1]);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("osslsigncode"));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // With stops held from before fork until SignerPid is set, no handler can run while the child
    // exists unrecorded and unkilled.
    hostHoldStops(true);
    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own has no terminal: OpenSSL cannot ask there for
        // a passphrase that was not given, and fails instead of waiting.
        setsid();
        // The child inherits the blocked mask, and exec keeps it, so it unblocks here; otherwise
        // osslsigncode would run with the stops blocked.
        hostHoldStops(false);
        int null = open("/dev/null", O_RDWR);
        dup2(input[0] >= 0 ? input[0] : null, 0);
        dup2(null, 1);
        dup2(fileno(errorFile), 2);
        execvp(argv[0], argv.data());
        // Exit status 127 marks a failed exec.
        _exit(127);
    }
    SignerPid = pid;
    hostHoldStops(false);
    if (input[0] >= 0)
        close(input[0]);
    int status = 0;
    // When fork failed, pid is -1, waiting is skipped, and the result is false with errors empty.
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SignerPid = 0;
    bool done = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        // Only the first 4096 bytes of the signer's standard error are kept.
        char text[4096];
        rewind(errorFile);
        size_t n = fread(text, 1, sizeof text, errorFile);
        errors.assign(text, n);
    }
    fclose(errorFile);
    return done;
}
