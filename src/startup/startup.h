// The start-up sequence: the whole life of the process.
#pragma once

#include <stdint.h>

// The command line without the program name (quoted or up to the first blank).
const char* cutCommandTail(const char* commandLine);

int sfxMain(const char* commandTail);
void initialiseStub();
void parseSwitches(const char* commandTail);
// Whether the version word of the platform passes (Win32s is refused); sets
// VersionFlag when the major version is 4 or more.
bool platformSupported(uint32_t version);
// Releases every buffer and file of the process (the orderly end).
void teardown();
