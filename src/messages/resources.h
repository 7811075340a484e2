// The compressed resource block: the message texts, the main dialog template
// and the licence dialog template in one raw Deflate stream, the password dialog template in another.
#pragma once

#include <stdint.h>

extern const uint8_t ResourceBlock[];
extern const uint32_t ResourceBlockLength;
extern const uint32_t ResourceBlockUnpackedLength;
extern const uint32_t MainTemplateLength;
// The licence dialog's template follows the main one in the catalogue block,
// at this offset (a multiple of 4).
extern const uint32_t LicenseTemplateOffset;
extern const uint8_t PasswordTemplateBlock[];
extern const uint32_t PasswordTemplateLength;
extern const uint32_t PasswordTemplateUnpackedLength;
extern const uint32_t PasswordTemplateProperLength;

const uint32_t CatalogBlockSize = 5619;     // guard bytes at 5617 and 5618
const uint32_t CatalogUsable = 5617;
const uint32_t MainDialogCopySize = 1024;
const uint32_t PasswordTemplateBufferSize = 600;

// Unpacks the texts and the main template into CatalogBlock, or reports
// headerCorrupt.
void unpackResources();
// The same for any stored stream (the tests feed damaged ones through here).
void unpackResourcesFrom(const uint8_t* block, uint32_t length);
// Unpacks the password dialog template into buffer (PasswordTemplateBufferSize).
void unpackPasswordTemplate(uint8_t* buffer);
