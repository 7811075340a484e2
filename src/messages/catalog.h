// The message catalogue: every text the program shows, by index.
#pragma once

#include <stdint.h>

enum MessageIndex : unsigned {
    MsgIncomplete = 0,
    MsgInsertDisk = 1,
    MsgUnsafeName = 2,
    MsgSwitchHelp = 3,
    MsgWrongDisk = 4,
    MsgNoPassword = 5,
    MsgBadPassword = 6,
    MsgSwitchNoAuto = 7,
    MsgSetup = 8,
    MsgSwitchAuto = 9,
    MsgNeedsWin32 = 10,
    MsgAbortQuestion = 11,
    MsgUnzipAborted = 13,
    MsgOverwrite = 16,
    MsgNoFolder = 17,
    MsgUnzipped = 21,
    MsgPrompt = 22,
    MsgNoArchiver = 27,
    MsgCantCreate = 28,
    MsgBadMethod = 29,
    MsgBadCrc = 30,
    MsgBadHeader = 31,
    MsgCantCreateFolder = 32,
    MsgUnzipping = 34,
    MsgWriteError = 35,
    MsgReadError = 36,
    MsgIoError = 37,
    MsgHelp = 38,
    MsgDamaged = 39,
    MsgBadDrive = 45,
    MsgBrowseTitle = 48,
    MsgTempFolder = 49,
    MsgNameTooLong = 50,
    MsgThisFile = 51,
    MsgMainTemplate = 52,
};

const unsigned MessageCount = 52;       // texts 0..51; entry 52 is the template

// Pointer to text `index`; for MsgMainTemplate, the main dialog template.
const char* getMessage(unsigned index);

// The catalogue block once unpacked (5619 bytes), and its offsets table
// (16 bits hold any offset in the block).
extern char* CatalogBlock;
extern const uint16_t MessageOffsets[MessageCount + 1];
