// The configuration record and the settings of the process.
#include "extract/config.h"

// The builder finds this object by its signature and fills it in after
// linking: it must stay initialised data, never zero-filled. (Its type is
// the one config.h declares: const in the stub.)
__attribute__((used)) decltype(ConfigRecord) ConfigRecord = {
    {'V', 'R', 'Q', 0x01, 's', 'f', 'x', 0x02},
    0, 0, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0},
};

char DestinationFolder[PathCapacity];
char* CaptionText;
char* InfoText;
char* IntroText;
char* LicenseText;
bool OverwriteFiles;
bool AutoMode;
bool VersionFlag;
bool spannedSet;
bool exeVolumes;
char RunCommand[RunCommandCapacity];
char AboutText[AboutCapacity];
char HelpText[HelpCapacity];
