// Process-wide state of the system code, put back between tests (and between
// fuzz inputs): one process runs many extractions.
#pragma once

#include <stdint.h>

// Closes open files and clears every piece of state the system code keeps,
// as a fresh process has it; the CRC table and signatures are rebuilt. The
// buffers stay allocated.
void resetSystemState();
// SlideWindow, InputBuffer.data, OutputBuffer.data, MessageBuffer,
// CaptionText, InfoText, then the catalogue (unpackResources).
void allocateSystemBuffers();
void releaseSystemBuffers();
// Makes the finished file at ownPath (Windows form) the running executable:
// OwnPath, the module path, the configuration record, ArchiveStream.
bool openFinishedFile(const char* ownPath, uint32_t archiveOffset, uint32_t totalSize,
                      uint32_t configFlags = 0);
