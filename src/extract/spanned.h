// Archives spread over several removable disks.
#pragma once

#include <stdint.h>

extern uint16_t currentDisk;

uint16_t readDiskNumber(const char* drive);
void askForDisk(uint16_t wanted, bool exe);
// Reads count bytes of entry data from ArchiveStream; on a spanned set a
// volume that ends first is continued on the next disk. The count read, or -1.
long readAcrossVolumes(void* buffer, uint32_t count);
// Skips count bytes forward from the current position, across volumes.
void skipBytes(uint32_t count);
