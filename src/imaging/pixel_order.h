// Swapping the first and third byte of 3-byte pixels: stored pictures keep
// B,G,R while files and encoders want R,G,B.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavio::imaging {

// Writes n pixels of in to out with the first and third byte swapped; in and
// out may be the same buffer but must not otherwise overlap.
void SwapRedBlue(const uint8_t* in, uint8_t* out, std::size_t n);

}  // namespace kavio::imaging
