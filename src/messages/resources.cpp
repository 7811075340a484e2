// Unpacking the resource block at start-up.
#include "messages/resources.h"

#include "codecs/inflate.h"
#include "codecs/inflate_block.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/platform.h"

char* CatalogBlock;

void unpackResources() {
    unpackResourcesFrom(ResourceBlock, ResourceBlockLength);
}

void unpackResourcesFrom(const uint8_t* block, uint32_t length) {
    uint8_t* work = static_cast<uint8_t*>(platformAlloc(CatalogBlockSize));
    if (!work)
        headerCorrupt();
    work[CatalogUsable] = 0xDE;
    work[CatalogUsable + 1] = 0xAD;

    // The decoder's output is bounded by the usable part, so a damaged stream
    // can never reach the guard bytes or beyond; running over is damage too.
    bool fitted;
    if (inflateBlock(block, length, work, CatalogUsable, nullptr, &fitted) == DecodeNoMemory) {
        platformFree(work);
        notEnoughMemory();
    }
    if (!fitted || work[CatalogUsable] != 0xDE || work[CatalogUsable + 1] != 0xAD) {
        platformFree(work);
        headerCorrupt();
    }
    // Only the texts are in the OEM code page; the template is not converted.
    platformOemToAnsi(reinterpret_cast<char*>(work), MessageOffsets[MsgMainTemplate]);

    CatalogBlock = static_cast<char*>(platformAlloc(CatalogBlockSize));
    if (!CatalogBlock) {
        platformFree(work);
        headerCorrupt();
    }
    for (uint32_t i = 0; i < CatalogBlockSize; i++)
        CatalogBlock[i] = static_cast<char>(work[i]);
    platformFree(work);
}

void unpackPasswordTemplate(uint8_t* buffer) {
    bool fitted;
    if (inflateBlock(PasswordTemplateBlock, PasswordTemplateLength, buffer, PasswordTemplateBufferSize,
                     nullptr, &fitted) == DecodeNoMemory)
        notEnoughMemory();
}
