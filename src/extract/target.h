// Where an entry goes: its path under the destination, and the folders on
// the way, made where missing.
#pragma once

// Entry.name becomes the target path: the destination, a separator and the
// name, with backslashes. A path the platform cannot open is refused.
void composeTargetPath();
// Makes the folders of the target path that are missing (all of a folder
// entry's path); a folder that cannot be made is fatal.
void createFolders();
// Forgets the folders and drive createFolders found or created; every run
// starts with this.
void forgetKnownFolders();
// After a file could not be created where createFolders relied on folders
// it knew: looks at every folder again. True when one had to be made anew,
// so that creating the file is worth trying once more.
bool foldersMadeAgain();
