// The record walker: reads the attached archive front to back.
#pragma once

#include <stdint.h>

#include "extract/archive_input.h"
#include "extract/zip_format.h"



// The five record signatures, composed at start-up from 'P' and stored tails.
enum SignatureKind { SigLocal, SigCentral, SigEnd, SigSpanning, SigSpannedMarker };
extern uint8_t Signatures[5][4];
void composeSignatures();

// One extraction run over the archive, its counts (files, bytes, the
// meter's mark) starting at 0: 0 when it ended normally, else the unwind's
// result.
int runExtraction();
void walkRecords();
void readLocalHeader();
void readCentralHeader();
void readEndRecord();
void readEntryName(unsigned length, char* buffer);
// Reads the local header's extra field of length bytes; a Unicode Path block
// (0x7075) whose CRC-32 matches the name read replaces the name with its
// UTF-8 one. True when it did.
bool readExtraField(uint32_t length);
// Reads and checks the 12 bytes before an encrypted entry's data with
// CurrentPassword: false when there is none or it is wrong.
bool readEncryptionHeader();
