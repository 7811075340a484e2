// The files mksfx reads and writes: the stub and the archive come from a
// path or, for "-", from standard input; the finished file goes to
// standard output for "-", or to a temporary file beside the output path
// that is renamed into place once it is complete. Until then an error, an
// interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows) or the file-size
// limit (SIGXFSZ) removes the temporary file and says why mksfx stopped.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "host.h"
#include "signing.h"

// An input as the file system knows it, to tell whether the output would
// replace it.
struct InputFile {
    std::string path;   // "-": standard input
    const char* what;   // "archive", "stub"
    bool known;         // id is valid
    HostFileId id;
};

// Looks the input up without reading it; a missing file is left for
// readInput to report.
InputFile identifyInput(const std::string& path, const char* what);

// Reads the whole input (a regular file, or standard input for "-").
Bytes readInput(const InputFile& input);

// Refuses an output path that is one of the inputs or that exists and is
// not a regular file (a symbolic link, a FIFO, a device, a folder), then
// creates the temporary file and takes over the signals above.
void beginOutput(const std::string& path, const std::vector<InputFile>& inputs);

// The stream the finished file is written to, once beginOutput has run.
FILE* outputStream();

// Closes the stream, signs the file with osslsigncode when signing is
// wanted, and puts it in place. written false means that a write failed, and
// errno still says why; that, or a failure to close, is reported here.
void finishOutput(bool written, Signing& signing);
