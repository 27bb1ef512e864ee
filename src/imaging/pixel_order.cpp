/*
 * Swaps the red and blue bytes of 3-byte pixels. On x86-64 a 16-byte shuffle is used when the CPU
 * has SSSE3, checked once and kept in a static; otherwise a byte loop does the work, and it also
 * finishes the shuffle's leftover pixels.
 */
#include "imaging/pixel_order.h"

#include <cstring>

namespace kavio::imaging {

namespace {

void SwapScalar(const uint8_t* in, uint8_t* out, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x, in += 3, out += 3) {
        // All three bytes are read before any is written, which lets in and out be the same
        // buffer.
        const uint8_t b = in[0], g = in[1], r = in[2];
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Five pixels per byte shuffle; the sixteenth byte is written back unchanged,
// which keeps the in-place case correct.
__attribute__((target("ssse3"))) void SwapShuffle(const uint8_t* in, uint8_t* out, std::size_t n) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
#if !defined(__clang__)
    const Bytes mask = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
#endif
    std::size_t x = 0;
    // Each step loads 16 bytes, five pixels plus one byte of the next, so it runs only while six
    // pixels remain and never reads past the end. With n = 7 one step runs and pixels 5 and 6 are
    // left.
    for (; x + 6 <= n; x += 5) {
        Bytes v;
        std::memcpy(&v, in + 3 * x, sizeof v);
#if defined(__clang__)
        v = __builtin_shufflevector(v, v, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
#else
        v = __builtin_shuffle(v, mask);
#endif
        std::memcpy(out + 3 * x, &v, sizeof v);
    }
    // Between zero and five pixels remain here.
    SwapScalar(in + 3 * x, out + 3 * x, n - x);
}
#endif

}  // namespace

void SwapRedBlue(const uint8_t* in, uint8_t* out, std::size_t n) {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) return SwapShuffle(in, out, n);
#endif
    SwapScalar(in, out, n);
}

}  // namespace kavio::imaging
