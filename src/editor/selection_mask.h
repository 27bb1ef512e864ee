// The lasso selection: outlines in picture coordinates become one byte per
// pixel (0 or 255, feathered between), the mask that limits tone corrections.
// After building, 255 marks the part the correction leaves alone and 0 the
// part it changes fully, so it blends old (at 255) and new (at 0) tables.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/picture.h"
#include "editor/edit_state.h"
#include "editor/retouch.h"

namespace kavio::editor {

using Outline = std::vector<Point>;
inline constexpr std::size_t kMaxOutlines = 100;

// A mask of the picture's size, rows top-down without padding.
struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint8_t at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
    uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * width; }
    bool empty() const { return bytes.empty(); }
};

// Fills the area inside an odd number of outline edges with 255 (outlines
// overlap by exclusive-or): one even-odd scanline pass over every outline's
// edges, sampled at pixel centres.
Mask FillOutlines(const std::vector<Outline>& outlines, int width, int height);

// Grows the set (non-zero) part of mask outwards with a cone of the given
// feather (percent of the longest side / 2); large masks are feathered on a
// reduced copy.
void FeatherMask(Mask& mask, int feather);

// The cone kernel of a radius value q (k = q with its lowest bit set, at least 3).
std::vector<uint8_t> FeatherKernel(int q, int* side);

// The whole mask as the lasso settings ask (invert, feather, feather inside).
// Outlines beyond kMaxOutlines are ignored. Empty when memory is short.
Mask BuildSelectionMask(const std::vector<Outline>& outlines, int width, int height, const LassoSettings& options);

// The mask as the curve blend takes it: rows stored bottom-up like the
// picture's, read through MaskView{bytes.data(), width}.
std::vector<uint8_t> BottomUp(const Mask& mask);

}  // namespace kavio::editor
