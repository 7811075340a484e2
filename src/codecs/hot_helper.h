// The stub is optimised for size, which would leave the small helpers of the
// codecs' hot loops as calls: those the loops run for every byte or symbol
// are declared HOT_HELPER and always inlined. The loads they share are here.
#pragma once

#include <stdint.h>

#define HOT_HELPER [[gnu::always_inline]] static inline

// Four or eight bytes, the first in the low bits, whatever the machine's
// byte order (compilers turn this into one load).
HOT_HELPER uint32_t loadLittleEndian32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

HOT_HELPER uint64_t loadLittleEndian64(const uint8_t* p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
           static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
           static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}
