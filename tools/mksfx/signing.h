// Signing the finished file with osslsigncode: the command that --sign or
// --sign-pfx and the --sign-* options make, checked and prepared before any
// other work, and the run of osslsigncode once the file is written. The
// passphrase travels to osslsigncode through a pipe, never on its command
// line, and mksfx never shows it.
#pragma once

#include <string>
#include <vector>

#include "options.h"

struct Signing {
    bool wanted = false;
    std::vector<std::string> arguments;   // osslsigncode's, up to -in and -out
    std::string passphrase;               // empty: none given
};

// Refuses, with one line, what cannot sign: osslsigncode missing, a
// certificate, key or PFX file that cannot be read, a passphrase file that
// cannot be read or holds none, a variable that is not set or empty.
Signing prepareSigning(const Options& o);

// Signs in into out; false with the line of osslsigncode's errors that says
// why (or "") when it failed. The passphrase is wiped afterwards.
bool signFile(Signing& signing, const char* in, const char* out, std::string& why);
