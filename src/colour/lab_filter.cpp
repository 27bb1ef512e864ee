/*
 * Filters a 24-bit picture in Lab. LabFilter converts a copy to Lab bytes, splits it into L, a and
 * b planes, runs the masked 3x3 blur and the two-pass rank filter plane by plane, then
 * interleaves, converts back and copies into the picture. The blur weights always come from L as
 * it was before filtering. Every failure returns before the final copy, so a failed run leaves the
 * picture as it was.
 */
#include "colour/lab_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "colour/convert.h"

namespace kavio::colour {

// Linear ramp from 255 at L byte 25 down toward 0 at 80; example v = 52 gives (14025 - 6885) / 55
// = 129.
int LabMaskWeight(int v) {
    if (v < 25) return 255;
    if (v < 80) return (14025 - 255 * (v - 25)) / 55;
    return 0;
}

// up holds the previous row before filtering and the row below is not yet filtered, so each pixel
// averages unfiltered neighbours; the kernel weights sum to 16, hence >>4.
void MaskedBlurPlane(uint8_t* plane, const uint8_t* lp, int32_t w, int32_t h) {
    if (w < 3 || h < 3) return;
    std::vector<uint8_t> up(plane, plane + w), here(w);
    for (int32_t y = 1; y + 1 < h; ++y) {
        uint8_t* row = plane + static_cast<std::size_t>(y) * w;
        std::memcpy(here.data(), row, w);
        const uint8_t* down = row + w;
        const uint8_t* lrow = lp + static_cast<std::size_t>(y) * w;
        for (int32_t x = 1; x + 1 < w; ++x) {
            const int wt = LabMaskWeight(lrow[x]);
            if (wt == 0) continue;
            const int avg = (up[x - 1] + 2 * up[x] + up[x + 1] + 2 * here[x - 1] + 4 * here[x] + 2 * here[x + 1] +
                             down[x - 1] + 2 * down[x] + down[x + 1]) >>
                            4;
            // Example: weight 128, average 100, old value 50 gives (12800 + 6350) / 255 = 75.
            row[x] = static_cast<uint8_t>(wt == 255 ? avg : (avg * wt + here[x] * (255 - wt)) / 255);
        }
        // After the swap up holds this row's pre-filter copy; here's old contents are overwritten
        // at the next row.
        std::swap(up, here);
    }
}

namespace {

// One rank pass: each inner pixel compared with the value at rank r of its
// n x n window (a histogram sliding along the row); raise selects raising
// pixels below it, otherwise pixels above it are lowered.
void RankPass(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int n, int r, bool raise) {
    // Only rows with a full window are filtered; each row's histogram is built from its first n
    // columns and then slid one column at a time.
    const int half = n / 2;
    for (int32_t y = half; y + half < h; ++y) {
        int hist[256] = {};
        for (int32_t yy = y - half; yy <= y + half; ++yy) {
            const uint8_t* s = src + static_cast<std::size_t>(yy) * w;
            for (int32_t xx = 0; xx < n; ++xx) ++hist[s[xx]];
        }
        // m is the value at rank r; below counts the window's values under m.
        int m = 0, below = 0;
        while (below + hist[m] <= r) below += hist[m++];
        for (int32_t x = half;; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            const int v = src[at];
            dst[at] = static_cast<uint8_t>(raise ? std::max(v, m) : std::min(v, m));
            // Stops before sliding the window past the last column.
            if (x + half + 1 >= w) break;
            for (int32_t yy = y - half; yy <= y + half; ++yy) {
                const uint8_t* s = src + static_cast<std::size_t>(yy) * w;
                const int out = s[x - half], in = s[x + half + 1];
                --hist[out];
                if (out < m) --below;
                ++hist[in];
                if (in < m) ++below;
            }
            while (below > r) below -= hist[--m];
            while (below + hist[m] <= r) below += hist[m++];
        }
    }
}

}  // namespace

// Returns false only when the copy cannot be allocated; a radius that is not positive, NaN
// included, changes nothing.
bool RankFilterPlane(uint8_t* plane, int32_t w, int32_t h, double radius, int strength) {
    // Radius and strength come from settings files: keep them to what the window allows.
    if (!(radius > 0)) return true;
    radius = std::min(radius, 14.0);
    strength = std::clamp(strength, 0, 100);
    // Example: radius 1.4 gives trunc(1.9) = 1 and a 3x3 window; the maximum 14 gives 29x29.
    const int n = 2 * static_cast<int>(std::trunc(radius + 0.5)) + 1;
    if (w < n || h < n) return true;
    const int nn = n * n;
    const int cut = nn * strength / 100;
    std::vector<uint8_t> copy;
    try {
        copy.assign(plane, plane + static_cast<std::size_t>(w) * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int pass = 0; pass < 2; ++pass) {
        // Example: 3x3 at strength 30 gives cut 2: pass 0 lowers to the rank-6 value, pass 1
        // raises to rank 2. Strength 0 ranks at the maximum and minimum, leaving every pixel
        // unchanged.
        const int r = std::clamp(pass == 0 ? nn - cut - 1 : cut, 0, nn - 1);
        RankPass(copy.data(), plane, w, h, n, r, r < nn / 2);
        // Pass 1 must read pass 0's result, and both passes read from the copy so no window sees
        // values already written in the same pass.
        if (pass == 0) std::memcpy(copy.data(), plane, copy.size());
    }
    return true;
}

int LabFilter(const PictureView& pic, const LabFilterParams& p, const std::string& work, const Progress& progress) {
    // Only 3-channel pictures are filtered.
    if (!pic.valid() || pic.channels != 3) return kTransformCannotBuild;
    const std::size_t n = static_cast<std::size_t>(pic.width) * pic.height;
    std::vector<uint8_t> planes;
    try {
        planes.resize(n * 3);
    } catch (const std::bad_alloc&) {
        return kTransformNoMemory;
    }
    // Convert a copy, so a transform that cannot open leaves the picture untouched.
    std::vector<uint8_t> lab(pic.stride * pic.height);
    std::memcpy(lab.data(), pic.rows, lab.size());
    const PictureView lv{lab.data(), pic.width, pic.height, 3, pic.stride};
    int code = ConvertToLab(lv, work);
    if (code != kTransformReady) return code;
    if (progress) progress(20, 100);
    uint8_t* L = planes.data();
    uint8_t* A = L + n;
    uint8_t* B = A + n;
    for (int32_t y = 0; y < pic.height; ++y) {
        const uint8_t* s = lv.row(y);
        for (int32_t x = 0; x < pic.width; ++x, s += 3) {
            const std::size_t i = static_cast<std::size_t>(y) * pic.width + x;
            L[i] = s[0];
            // Example: a = -1 (byte 0xFF) becomes 127 and a = 0 becomes 128.
            A[i] = static_cast<uint8_t>(s[1] ^ 0x80);  // signed a, b centred so their order is the byte order
            B[i] = static_cast<uint8_t>(s[2] ^ 0x80);
        }
    }
    std::vector<uint8_t> lcopy(L, L + n);  // the weights look at the L of each pixel before filtering
    // Five units per pass: 12 gives two passes and a negative count none.
    for (int k = 0; k < std::max(p.l_blur_passes, 0) / 5; ++k) MaskedBlurPlane(L, lcopy.data(), pic.width, pic.height);
    if (p.l_rank_radius != 0 && !RankFilterPlane(L, pic.width, pic.height, p.l_rank_radius, p.l_rank_strength))
        return kTransformNoMemory;
    if (progress) progress(50, 100);
    for (int k = 0; k < std::max(p.a_dust_passes, 0) / 5; ++k) MaskedBlurPlane(A, lcopy.data(), pic.width, pic.height);
    // Always called for a and b; a radius of 0 returns true with no change.
    if (!RankFilterPlane(A, pic.width, pic.height, p.a_blur_radius, p.a_blur_strength)) return kTransformNoMemory;
    if (progress) progress(70, 100);
    for (int k = 0; k < std::max(p.b_dust_passes, 0) / 5; ++k) MaskedBlurPlane(B, lcopy.data(), pic.width, pic.height);
    if (!RankFilterPlane(B, pic.width, pic.height, p.b_blur_radius, p.b_blur_strength)) return kTransformNoMemory;
    if (progress) progress(90, 100);
    for (int32_t y = 0; y < pic.height; ++y) {
        uint8_t* s = lv.row(y);
        for (int32_t x = 0; x < pic.width; ++x, s += 3) {
            const std::size_t i = static_cast<std::size_t>(y) * pic.width + x;
            s[0] = L[i];
            s[1] = static_cast<uint8_t>(A[i] ^ 0x80);
            s[2] = static_cast<uint8_t>(B[i] ^ 0x80);
        }
    }
    code = ConvertLabToRgb(lv, work);
    if (code != kTransformReady) return code;
    for (int32_t y = 0; y < pic.height; ++y)
        std::memcpy(pic.row(y), lv.row(y), static_cast<std::size_t>(pic.width) * 3);
    if (progress) progress(100, 100);
    return kTransformReady;
}

}  // namespace kavio::colour
