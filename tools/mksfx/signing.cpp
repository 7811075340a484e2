/*
 * Turns the signing options into an osslsigncode argument list and a passphrase, then signs a file
 * through the host signer. prepareSigning checks up front that the signer and key files are there
 * and reads the passphrase from a file or an environment variable. signFile adds the input and
 * output paths and hands the passphrase to hostSign, with -readpass naming the host's standard
 * input. It then wipes the passphrase and, on failure, reports the first meaningful line of the
 * signer's errors.
 */
#include "signing.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bytes.h"
#include "host.h"

// osslsigncode's own limit for a passphrase read from a file is 4095 bytes;
// no real one comes near 1024.
static const size_t PassphraseLimit = 1024;

// Opens and closes the file only so that a missing or unreadable file fails here, with a clear
// message, before the signer runs.
static void checkReadable(const char* option, const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        fail("%s: cannot open %s: %s", option, printable(path).c_str(), strerror(errno));
    fclose(f);
}

// The first line of the file, without its line end, as osslsigncode and
// openssl take a passphrase file.
static std::string passphraseFromFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        fail("--sign-pass-file: cannot open %s: %s", printable(path).c_str(), strerror(errno));
    std::string text;
    int c;
    // Stops one byte past the limit so the checks below can tell an over-long line from one at the
    // limit: 1024 bytes plus "\r" reads as 1025, loses the "\r" and passes.
    while ((c = getc(f)) != EOF && c != '\n' && text.size() <= PassphraseLimit)
        text += char(c);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        fail("--sign-pass-file: cannot read %s", printable(path).c_str());
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        fail("--sign-pass-file: %s holds no passphrase on its first line", printable(path).c_str());
    if (text.size() > PassphraseLimit)
        fail("--sign-pass-file: the passphrase in %s is longer than %zu bytes",
             printable(path).c_str(), PassphraseLimit);
    if (text.find('\0') != std::string::npos)
        fail("--sign-pass-file: the passphrase in %s holds a NUL byte", printable(path).c_str());
    return text;
}

// The value must be set, non-empty and at most PassphraseLimit bytes.
static std::string passphraseFromVariable(const std::string& name) {
    const char* value = getenv(name.c_str());
    if (!value)
        fail("--sign-pass-env: the environment variable %s is not set", printable(name).c_str());
    if (!*value)
        fail("--sign-pass-env: the environment variable %s is empty", printable(name).c_str());
    if (strlen(value) > PassphraseLimit)
        fail("--sign-pass-env: the passphrase in %s is longer than %zu bytes",
             printable(name).c_str(), PassphraseLimit);
    return value;
}

bool signing(const Options& o) {
    return !o.signCert.empty() || !o.signPfx.empty();
}

// When no certificate or PKCS#12 file is given, returns a Signing whose wanted stays unset. A
// PKCS#12 file wins over a certificate and key pair, and a passphrase file wins over a variable.
Signing prepareSigning(const Options& o) {
    Signing s;
    if (!signing(o))
        return s;
    if (const char* why = hostSignerMissing())
        fail("--sign: %s", why);
    s.wanted = true;
    std::vector<std::string>& a = s.arguments;
    a = {"sign"};
    if (!o.signPfx.empty()) {
        checkReadable("--sign-pfx", o.signPfx);
        a.insert(a.end(), {"-pkcs12", o.signPfx});
    } else {
        checkReadable("--sign", o.signCert);
        checkReadable("--sign", o.signKey);
        a.insert(a.end(), {"-certs", o.signCert, "-key", o.signKey});
    }
    if (!o.signPassFile.empty())
        s.passphrase = passphraseFromFile(o.signPassFile);
    else if (!o.signPassEnv.empty())
        s.passphrase = passphraseFromVariable(o.signPassEnv);
    // -readpass is added only when a passphrase was read, so a key without one is never asked for
    // it.
    if (!s.passphrase.empty())
        a.insert(a.end(), {"-readpass", HostStandardInputName});
    const std::string& product = o.resources.versionStrings[ProductNameString];
    // The signature's description defaults to the product name from the version strings; when both
    // are empty, -n is left out.
    const std::string& name = o.signName.empty() ? product : o.signName;
    if (!name.empty())
        a.insert(a.end(), {"-n", name});
    if (!o.signUrl.empty())
        a.insert(a.end(), {"-i", o.signUrl});
    if (!o.signTimestamp.empty())
        a.insert(a.end(), {"-ts", o.signTimestamp});
    return s;
}

// What OpenSSL prints when it would ask for a passphrase ("Enter PEM pass
// phrase:"): osslsigncode runs without a terminal, so the question goes
// unanswered and the lines after it tell what went wrong.
static bool isPrompt(const std::string& line) {
    // compare on a line shorter than six characters just yields a mismatch, so short lines are not
    // prompts.
    return line.compare(0, 6, "Enter ") == 0 && !line.empty() && line.back() == ':';
}

// Returns the first non-blank line that is not a prompt, trailing blanks trimmed: for "Enter PEM
// pass phrase:\nunable to load key\n" it gives "unable to load key". It gives "" when no such line
// exists.
static std::string explanation(const std::string& errors) {
    for (size_t pos = 0; pos < errors.size();) {
        size_t end = errors.find('\n', pos);
        if (end == std::string::npos)
            end = errors.size();
        std::string line = errors.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos && !isPrompt(line))
            return line;
        pos = end + 1;
    }
    return "";
}

bool signFile(Signing& signing, const char* in, const char* out, std::string& why) {
    // Works on a copy so the prepared arguments stay unchanged.
    std::vector<std::string> arguments = signing.arguments;
    arguments.insert(arguments.end(), {"-in", in, "-out", out});
    std::string errors;
    bool signedOk = hostSign(arguments, signing.passphrase, errors);
    // The passphrase is needed no more.
    volatile char* p = &signing.passphrase[0];
    for (size_t i = 0; i < signing.passphrase.size(); i++)
        p[i] = 0;
    signing.passphrase.clear();
    // why is set only on failure and may be empty when the signer printed nothing useful.
    if (!signedOk)
        why = explanation(errors);
    return signedOk;
}
