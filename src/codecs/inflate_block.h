// Decoding a raw Deflate stream that lies whole in memory into a bounded
// destination: the resource block's texts and templates.
#pragma once

#include <stdint.h>

// Decodes block (length bytes) into destination. Output beyond capacity is
// dropped, and *fitted is then false. *produced (when given) is the count
// kept. Returns the decoder's result (DecodeOk, ...).
int inflateBlock(const uint8_t* block, uint32_t length, uint8_t* destination, uint32_t capacity,
                 uint32_t* produced, bool* fitted);
