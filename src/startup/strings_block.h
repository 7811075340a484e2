// The strings block between the stub and the archive.
#pragma once

// Reads the strings block from ArchiveStream and distributes the strings.
void readStrings();
