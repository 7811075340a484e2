// Integrity checks of the finished file at start-up.
#pragma once

#include <stdint.h>

void checkStubCrc(uint32_t length, uint32_t expected, const uint8_t* pattern);
void checkEndRecord();
bool checkEntryPoint();
