/*
 * Turns lasso outlines into a selection mask. FillOutlines fills them by the even-odd rule, and
 * BuildSelectionMask sets the polarity from the invert and feather-inside options. FeatherMask
 * softens the edge by stamping a cone kernel from FeatherKernel on every edge pixel, keeping the
 * larger value. Large masks are feathered on an area-averaged copy no more than 1024 pixels a side
 * and then enlarged back. BottomUp reorders the rows for the masked curves operations.
 */
#include "editor/selection_mask.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/polygon_fill.h"

namespace kavio::editor {

Mask FillOutlines(const std::vector<Outline>& outlines, int width, int height) {
    Mask mask;
    if (width <= 0 || height <= 0) return mask;
    mask.width = width;
    mask.height = height;
    mask.bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::vector<imaging::Polygon> polygons;
    // Outlines past kMaxOutlines are ignored; under the even-odd rule, a region inside two
    // outlines stays unfilled.
    const std::size_t count = std::min(outlines.size(), kMaxOutlines);
    for (std::size_t o = 0; o < count; ++o) {
        imaging::Polygon& polygon = polygons.emplace_back();
        for (const Point& p : outlines[o]) polygon.push_back({double(p.x), double(p.y)});
    }
    imaging::FillEvenOdd(polygons, width, height, mask.bytes);
    return mask;
}

std::vector<uint8_t> FeatherKernel(int q, int* side) {
    // The side is q made odd, at least 3; q 7 gives k 7 and c 3, so entries one from the centre
    // hold 170 and those at distance 3 or more hold 0.
    const int k = std::max(3, q | 1);
    const int c = k / 2;
    std::vector<uint8_t> kernel(static_cast<std::size_t>(k) * k);
    auto at = [&](int i, int j) -> uint8_t& { return kernel[static_cast<std::size_t>(j) * k + i]; };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            at(i, j) = static_cast<uint8_t>(std::max(0.0, c - std::hypot(i - c, j - c)) * 255.0 / c);
    // A zero entry next to a visible one (toward the centre) becomes 1, so the
    // feather reaches the cone's rim without a hard step.
    std::vector<uint8_t> lifted = kernel;
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < k; ++i) {
            if (at(i, j) != 0) continue;
            const int ni = i < c ? i + 1 : i > c ? i - 1 : i;
            const int nj = j < c ? j + 1 : j > c ? j - 1 : j;
            // Neighbours are read from the unlifted kernel, and an entry must be at least 2 to
            // lift its outer neighbour.
            if (at(ni, j) >= 2 || at(i, nj) >= 2) lifted[static_cast<std::size_t>(j) * k + i] = 1;
        }
    }
    if (side) *side = k;
    return lifted;
}

namespace {

// Steps 1 to 3 of feathering on a mask small enough to stamp the cone on every edge pixel.
void FeatherDirect(Mask& mask, int feather) {
    const int longest = std::max(mask.width, mask.height);
    int k = 0;
    // q is longest x feather / 200, so the cone's radius is about longest x feather / 400; a
    // longest side of 800 at feather 10 gives k 41 and c 20.
    const std::vector<uint8_t> kernel = FeatherKernel(longest * feather / 200, &k);
    const int c = k / 2;
    // Edges are found in this untouched copy, so values stamped into mask never turn pixels into
    // new edges or start further cones.
    const Mask before = mask;
    const int w = mask.width, h = mask.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (before.at(x, y) == 0) continue;
            // Only zero 4-neighbours count; the picture's border does not make an edge.
            const bool edge = (x > 0 && before.at(x - 1, y) == 0) || (x + 1 < w && before.at(x + 1, y) == 0) ||
                              (y > 0 && before.at(x, y - 1) == 0) || (y + 1 < h && before.at(x, y + 1) == 0);
            if (!edge) continue;
            const int y0 = std::max(0, y - c), y1 = std::min(h, y + c + 1);
            const int x0 = std::max(0, x - c), x1 = std::min(w, x + c + 1);
            for (int yy = y0; yy < y1; ++yy) {
                const uint8_t* krow = kernel.data() + static_cast<std::size_t>(yy - y + c) * k + (x0 - x + c);
                uint8_t* mrow = mask.row(yy) + x0;
                // Stamping takes the maximum, so the mask only rises and the soft edge spreads
                // outward from the nonzero area.
                for (int i = 0; i < x1 - x0; ++i) mrow[i] = std::max(mrow[i], krow[i]);
            }
        }
    }
}

// Area average by a whole factor.
Mask Reduce(const Mask& mask, int factor) {
    Mask small;
    // Only whole blocks are used: trailing rows and columns short of a block are dropped. A side
    // shorter than factor yields one partial block, divided by its real pixel count.
    small.width = std::max(1, mask.width / factor);
    small.height = std::max(1, mask.height / factor);
    small.bytes.assign(static_cast<std::size_t>(small.width) * small.height, 0);
    std::vector<uint32_t> sums(small.width);
    for (int sy = 0; sy < small.height; ++sy) {
        std::fill(sums.begin(), sums.end(), 0u);
        int rows = 0;
        for (int y = sy * factor; y < std::min(mask.height, (sy + 1) * factor); ++y, ++rows) {
            const uint8_t* r = mask.bytes.data() + static_cast<std::size_t>(y) * mask.width;
            for (int sx = 0; sx < small.width; ++sx) {
                const int x0 = sx * factor, x1 = std::min(mask.width, x0 + factor);
                uint32_t s = 0;
                for (int x = x0; x < x1; ++x) s += r[x];
                sums[sx] += s;
            }
        }
        uint8_t* out = small.row(sy);
        for (int sx = 0; sx < small.width; ++sx) {
            const int cols = std::min(mask.width, (sx + 1) * factor) - sx * factor;
            out[sx] = static_cast<uint8_t>(sums[sx] / static_cast<uint32_t>(std::max(1, rows * cols)));
        }
    }
    return small;
}

// Bilinear enlargement of the small copy, combined into mask by the larger value.
void EnlargeInto(const Mask& small, Mask& mask) {
    const double fx = double(small.width) / mask.width, fy = double(small.height) / mask.height;
    std::vector<int> x0(mask.width), wx(mask.width);
    for (int x = 0; x < mask.width; ++x) {
        // Pixel centres are matched through (x + 0.5) x fx - 0.5 and clamped to the small copy,
        // with the fraction kept in steps of 1/256.
        const double sx = std::clamp((x + 0.5) * fx - 0.5, 0.0, double(small.width - 1));
        x0[x] = std::min(static_cast<int>(sx), small.width - 1);
        wx[x] = static_cast<int>((sx - x0[x]) * 256);
    }
    for (int y = 0; y < mask.height; ++y) {
        const double sy = std::clamp((y + 0.5) * fy - 0.5, 0.0, double(small.height - 1));
        const int y0 = std::min(static_cast<int>(sy), small.height - 1), y1 = std::min(y0 + 1, small.height - 1);
        const int wy = static_cast<int>((sy - y0) * 256);
        const uint8_t* a = small.bytes.data() + static_cast<std::size_t>(y0) * small.width;
        const uint8_t* b = small.bytes.data() + static_cast<std::size_t>(y1) * small.width;
        uint8_t* out = mask.row(y);
        for (int x = 0; x < mask.width; ++x) {
            const int xa = x0[x], xb = std::min(xa + 1, small.width - 1);
            const int top = a[xa] * (256 - wx[x]) + a[xb] * wx[x];
            const int bottom = b[xa] * (256 - wx[x]) + b[xb] * wx[x];
            // The two 256 weights multiply to 65536, so adding 32768 and shifting by 16 rounds to
            // the nearest value.
            const int v = (top * (256 - wy) + bottom * wy + (1 << 15)) >> 16;
            // Taking the maximum keeps the unfeathered mask wherever it is higher than the blurred
            // copy.
            out[x] = std::max<uint8_t>(out[x], static_cast<uint8_t>(std::min(v, 255)));
        }
    }
}

}  // namespace

void FeatherMask(Mask& mask, int feather) {
    if (feather <= 0 || mask.empty()) return;
    const int longest = std::max(mask.width, mask.height);
    if (longest / 2 <= 511) return FeatherDirect(mask, feather);
    // Stamping a cone of a large picture's radius on every edge pixel costs too
    // much: feather a copy of at most 1024 pixels and bring it back up.
    int factor = 2;
    while (longest / factor > 1024) factor *= 2;
    Mask small = Reduce(mask, factor);
    // The kernel is sized from the copy's own longest side, so the feather stays relative to the
    // picture.
    FeatherDirect(small, feather);
    EnlargeInto(small, mask);
}

Mask BuildSelectionMask(const std::vector<Outline>& outlines, int width, int height, const LassoSettings& options) {
    Mask mask;
    try {
        mask = FillOutlines(outlines, width, height);
        if (mask.empty()) return mask;
        const bool feathered = options.feather != 0;
        // Feathering only spreads nonzero values outward, so feathering inside works in the
        // opposite polarity and inverts back afterwards. Case by case, the result is the filled
        // mask flipped exactly when invert is off; feather_inside only decides which side the cone
        // grows into.
        const bool flip = (!options.invert && (!options.feather_inside || !feathered)) ||
                          (options.invert && options.feather_inside && feathered);
        if (flip)
            for (uint8_t& b : mask.bytes) b ^= 0xFF;
        if (feathered) {
            FeatherMask(mask, std::clamp(options.feather, 0, 100));
            if (options.feather_inside)
                for (uint8_t& b : mask.bytes) b = static_cast<uint8_t>(255 - b);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory gives an empty mask, the same as a zero-sized picture.
        return Mask{};
    }
    return mask;
}

std::vector<uint8_t> BottomUp(const Mask& mask) {
    // Rows are reversed from top-down to bottom-up; an empty mask gives an empty vector.
    std::vector<uint8_t> out(mask.bytes.size());
    for (int y = 0; y < mask.height; ++y)
        std::copy_n(mask.bytes.data() + static_cast<std::size_t>(y) * mask.width, mask.width,
                    out.data() + static_cast<std::size_t>(mask.height - 1 - y) * mask.width);
    return out;
}

}  // namespace kavio::editor
