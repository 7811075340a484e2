// The decoder over a block in memory: its input is the block, its output
// goes straight into the destination, never past its end.
#include "codecs/inflate_block.h"

#include <string.h>

#include "codecs/inflate.h"

namespace {

DecoderInput BlockInput;
uint8_t* OutputAt;
uint32_t OutputRoom;
bool Overflow;

// The block has no next piece: its end is the end of the data.
int endOfBlock(uint16_t&) {
    BlockInput.available = 0;
    return 0;
}

void keepOutput(const uint8_t* bytes, uint32_t count) {
    if (count > OutputRoom) {
        count = OutputRoom;
        Overflow = true;
    }
    memcpy(OutputAt, bytes, count);
    OutputAt += count;
    OutputRoom -= count;
}

const DecoderIo BlockIo = {&BlockInput, endOfBlock, keepOutput};

}  // namespace

int inflateBlock(const uint8_t* block, uint32_t length, uint8_t* destination, uint32_t capacity,
                 uint32_t* produced, bool* fitted) {
    BlockInput.cursor = block;
    BlockInput.available = static_cast<int32_t>(length);
    OutputAt = destination;
    OutputRoom = capacity;
    Overflow = false;
    int result = decodeStream(BlockIo);
    if (produced)
        *produced = static_cast<uint32_t>(OutputAt - destination);
    *fitted = !Overflow;
    return result;
}
