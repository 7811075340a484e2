// Message texts by index, from the unpacked catalogue block.
#include "messages/catalog.h"

const char* getMessage(unsigned index) {
    return CatalogBlock + MessageOffsets[index];
}
