// The stub is optimised for size, which would leave the small helpers of the
// codecs' hot loops as calls: those the loops run for every byte or symbol
// are declared HOT_HELPER and always inlined.
#pragma once

#define HOT_HELPER [[gnu::always_inline]] static inline
