// Archives spread over several removable disks.
#pragma once

#include <stdint.h>

extern uint16_t currentDisk;

uint16_t readDiskNumber(const char* drive);
void askForDisk(uint16_t wanted, bool exe);
