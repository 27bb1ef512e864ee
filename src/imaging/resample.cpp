/*
 * Resamples, crops, turns and shades 8-bit pixel data with 1, 3 or 4 bytes per pixel.
 * CreateResampler builds, for each axis, a table of source indices with integer weights and a norm
 * for each output. The Resampler then takes source rows one at a time and resamples each needed
 * row horizontally into a ring of y taps + 1 lines tagged with their row numbers. It blends a
 * destination row once all of that row's vertical taps are in the ring. ResampleBlock drives this
 * loop into a fresh block from the MemoryAccount, or averages areas when a side is under 5. The
 * ImageTable functions lock a slot's bits through Locked, build a new block, release the lock and
 * then hand the block to ReplaceWithBlock.
 */
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace kavio::imaging {

namespace {

// Cubic convolution kernel with parameter a.
double Cubic(double t, double a) {
    // Piecewise cubic that is 1 at t = 0 and 0 at every other integer and from 2 on, with a
    // shaping the negative lobe. For a = -0.6, t = 0.5 gives 0.575 and t = 1.5 gives -0.075, so
    // four taps at half phase sum to 1.
    t = std::fabs(t);
    if (t <= 1.0) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
    if (t < 2.0) return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
    return 0.0;
}

// Taps that fall outside 0..n-1 repeat the edge pixel; n must be at least 1.
int32_t Clamp(int64_t i, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1)); }

// Splits a position into its whole part and a fraction in eighths.
void Quantise(double pos, int64_t* whole, int* eighths) {
    // Rounding the fraction can reach a full 8, which carries into the whole part: 3.97 gives 3
    // and 7.76, rounded to 8, so the result is 4 and 0. Negative positions floor downward, so
    // -0.25 gives -1 and 6.
    int64_t p = static_cast<int64_t>(std::floor(pos));
    int f = static_cast<int>(std::lround((pos - static_cast<double>(p)) * 8.0));
    if (f >= 8) {
        ++p;
        f = 0;
    }
    *whole = p;
    *eighths = f;
}

using Axis = Resampler::Axis;

// Each output gets taps slots of index and weight, all zero, and a norm of 1; slots a builder
// leaves at weight 0 add nothing to a sum.
void Reserve(Axis& a, int taps, int32_t dst) {
    a.taps = taps;
    a.index.assign(static_cast<std::size_t>(taps) * static_cast<std::size_t>(dst), 0);
    a.weight.assign(a.index.size(), 0);
    a.norm.assign(static_cast<std::size_t>(dst), 1);
}

void BuildNearest(Axis& a, int32_t src, int32_t dst) {
    Reserve(a, 1, dst);
    const bool enlarge = dst > src;
    // Enlarging spreads src over dst - 1 steps so the last output reaches the source edge;
    // shrinking spreads src - 1 over dst. With src 5 and dst 9 the step is 0.625, and k = 8 lands
    // on 5, clamped to 4; with src 10 and dst 5 the step is 1.8, and k = 4 takes pixel 7.
    const double step = enlarge ? static_cast<double>(src) / (dst - 1) : static_cast<double>(src - 1) / dst;
    for (int32_t k = 0; k < dst; ++k) {
        // The last enlarged position lands one past the edge; it takes the edge pixel.
        a.index[static_cast<std::size_t>(k)] = src == dst ? k : Clamp(static_cast<int64_t>(std::floor(k * step)), src);
        a.weight[static_cast<std::size_t>(k)] = 1;
    }
}

void BuildBilinear(Axis& a, int32_t src, int32_t dst, double scale) {
    const double step = static_cast<double>(src) / dst;
    // Down to 0.3 of the size, each output blends two neighbours in eighths with norm 8. Enlarging
    // maps k to k * step from the left edge; shrinking centres the position in its step, so src 10
    // and dst 5 give position 0.5 for k = 0, eighths 4, and weights 4 and 4 on pixels 0 and 1.
    if (scale >= 0.3) {
        Reserve(a, 2, dst);
        for (int32_t k = 0; k < dst; ++k) {
            const double pos = scale >= 1.0 ? k * step : (step - 1.0) / 2.0 + k * step;
            int64_t p;
            int f;
            Quantise(pos, &p, &f);
            const std::size_t o = static_cast<std::size_t>(k) * 2;
            a.index[o] = Clamp(p, src);
            a.index[o + 1] = Clamp(p + 1, src);
            a.weight[o] = 8 - f;
            a.weight[o + 1] = f;
            a.norm[static_cast<std::size_t>(k)] = 8;
        }
        return;
    }
    // Smaller scales switch to an unweighted run of 3, 5 or 7 pixels centred on the rounded
    // position. With src 50 and dst 10 (scale 0.2) the step is 5 and n is 3, so k = 0 averages
    // pixels 1, 2 and 3.
    const int n = scale >= 0.15 ? 3 : scale >= 0.08 ? 5 : 7;
    Reserve(a, n, dst);
    for (int32_t k = 0; k < dst; ++k) {
        const int64_t c = std::llround((step - 1.0) / 2.0 + k * step);
        for (int i = 0; i < n; ++i) {
            const std::size_t o = static_cast<std::size_t>(k) * n + i;
            a.index[o] = Clamp(c - n / 2 + i, src);
            a.weight[o] = 1;
        }
        a.norm[static_cast<std::size_t>(k)] = n;
    }
}

void BuildCubic(Axis& a, int32_t src, int32_t dst, double scale) {
    if (scale >= 1.0) {
        Reserve(a, 4, dst);
        for (int32_t k = 0; k < dst; ++k) {
            // Output centres map to source centres and are clamped into 0..src-1 before
            // quantising, so an enlarged position never leaves the source.
            const double pos = std::clamp((k + 0.5) / scale - 0.5, 0.0, static_cast<double>(src - 1));
            int64_t p;
            int f;
            Quantise(pos, &p, &f);
            const double t = f / 8.0;
            const int w0 = static_cast<int>(std::lround(Cubic(1 + t, -0.6) * 100));
            const int w1 = static_cast<int>(std::lround(Cubic(t, -0.6) * 100));
            const int w2 = static_cast<int>(std::lround(Cubic(1 - t, -0.6) * 100));
            // Weights are hundredths of the cubic with a = -0.6. The last tap takes whatever the
            // rounded three leave, so the four always sum to exactly the norm of 100. At phase 0
            // the weights are 0, 100, 0, 0, which copies pixel p.
            const int ws[4] = {w0, w1, w2, 100 - w0 - w1 - w2};
            for (int i = 0; i < 4; ++i) {
                const std::size_t o = static_cast<std::size_t>(k) * 4 + i;
                a.index[o] = Clamp(p - 1 + i, src);
                a.weight[o] = ws[i];
            }
            a.norm[static_cast<std::size_t>(k)] = 100;
        }
        return;
    }
    // Shrinking widens the support instead, with 4, 6 or 8 taps, a kernel parameter b and a
    // stretch s2 chosen by scale. The unit is 64, 42 or 32, so taps times unit stays near 256.
    const int taps = scale >= 0.66 ? 4 : scale >= 0.5 ? 6 : 8;
    const double b = scale >= 0.75 ? scale - 1.75 : scale >= 0.5 ? -1.0 : -scale - 0.5;
    const double s2 = scale >= 0.4 ? scale : scale / 2 + 0.2;
    const int unit = 2 * (128 / taps);
    Reserve(a, taps, dst);
    for (int32_t k = 0; k < dst; ++k) {
        int64_t p;
        int f;
        Quantise((k + 0.5) / scale - 0.5, &p, &f);
        const double c = static_cast<double>(p) + f / 8.0;
        // The taps run from p - taps/2 + 1 and so straddle the centre c. At scale 0.5 (6 taps, b
        // -1, s2 0.5, unit 42), k = 0 has c = 0.5 and distances of ±0.5, ±1.5 and ±2.5. Scaled by
        // s2 these give weights 37, 12 and -5 on each side, truncated toward zero, for a sum of
        // 88.
        const int64_t first = p - taps / 2 + 1;
        int sum = 0;
        for (int i = 0; i < taps; ++i) {
            const std::size_t o = static_cast<std::size_t>(k) * taps + i;
            const double d = static_cast<double>(first + i) - c;
            const int w = static_cast<int>(Cubic(d * s2, b) * unit);
            a.index[o] = Clamp(first + i, src);
            a.weight[o] = w;
            sum += w;
        }
        if (sum <= 0) {  // degenerate phase: fall back to the nearest pixel
            // Only the first tap keeps a weight, so this output copies the pixel nearest c.
            for (int i = 0; i < taps; ++i) a.weight[static_cast<std::size_t>(k) * taps + i] = 0;
            a.index[static_cast<std::size_t>(k) * taps] = Clamp(std::llround(c), src);
            a.weight[static_cast<std::size_t>(k) * taps] = 1;
            sum = 1;
        }
        // The norm is the actual sum of the truncated weights, so the truncation does not shift
        // brightness.
        a.norm[static_cast<std::size_t>(k)] = sum;
    }
}

void BuildBox(Axis& a, int32_t src, int32_t dst, bool one_row) {
    const double step = static_cast<double>(src) / dst;
    // The box spans the rounded step horizontally, while the vertical axis (one_row) takes a
    // single row per output. Halving 1000 to 500 gives step 2: horizontally first = 2k, so each
    // output averages pixels 2k and 2k + 1, and vertically llround(0.5 + 2k) picks row 2k + 1.
    const int n = one_row ? 1 : std::max(1, static_cast<int>(std::lround(step)));
    Reserve(a, n, dst);
    for (int32_t k = 0; k < dst; ++k) {
        const double pos = (step - 1.0) / 2.0 + k * step;
        const int64_t first = std::llround(pos - (n - 1) / 2.0);
        for (int i = 0; i < n; ++i) {
            const std::size_t o = static_cast<std::size_t>(k) * n + i;
            a.index[o] = Clamp(first + i, src);
            a.weight[o] = 1;
        }
        a.norm[static_cast<std::size_t>(k)] = n;
    }
}

void BuildAxis(Axis& a, int32_t src, int32_t dst, int method, bool vertical) {
    const double scale = static_cast<double>(dst) / src;
    // Equal sizes always get the one-tap identity, whatever the method; any method other than the
    // three named here builds a box.
    if (src == dst || method == kNearest) return BuildNearest(a, src, dst);
    if (method == kBilinear) return BuildBilinear(a, src, dst, scale);
    if (method == kHighQuality) return BuildCubic(a, src, dst, scale);
    return BuildBox(a, src, dst, vertical);
}

uint8_t Finish(int64_t sum, int32_t norm) {
    // Divides with rounding to nearest and clamps into 0..255, because cubic lobes can push a sum
    // below 0 or above 255 times the norm. A sum of 1000 over norm 8 gives (1000 + 4) / 8 = 125.
    const int64_t v = sum >= 0 ? (sum + norm / 2) / norm : 0;
    return static_cast<uint8_t>(std::min<int64_t>(v, 255));
}

}  // namespace

ResamplerResult CreateResampler(int32_t src_w, int32_t src_h, int32_t* dst_w, int32_t* dst_h, double scale, int method,
                                int bytes_per_pixel) {
    ResamplerResult r;
    auto Fail = [](int code) {
        ResamplerResult e;
        e.error = code;
        return e;
    };
    // Source sides must be 5..30000. With scale above 0 the destination comes from rounding src *
    // scale; otherwise the caller's dst_w and dst_h are used and checked the same way.
    auto in_range = [](int64_t v) { return v >= 5 && v <= 30000; };
    if (!in_range(src_w) || !in_range(src_h)) return Fail(kResampleBadSize);
    if (scale > 0) {
        // This limit tests the unrounded product, so the rounded size must still pass the range
        // check below.
        if (scale * src_w > 32000 || scale * src_h > 32000) return Fail(kResampleBadScale);
        *dst_w = static_cast<int32_t>(std::lround(src_w * scale));
        *dst_h = static_cast<int32_t>(std::lround(src_h * scale));
    }
    if (!in_range(*dst_w) || !in_range(*dst_h)) return Fail(kResampleBadSize);
    if (bytes_per_pixel != 1 && bytes_per_pixel != 3 && bytes_per_pixel != 4) return Fail(kResampleBadDepth);
    // kAutomatic takes kHighQuality unless the width at least doubles, where it takes kNearest; it
    // is resolved before the method range check.
    if (method == kAutomatic) method = *dst_w < 2 * src_w ? kHighQuality : kNearest;
    if (method < kNearest || method > kBoxRow) return Fail(kResampleBadMethod);
    // The scale comes from the width, or from the height when the width is unchanged, and kBoxRow
    // accepts only reductions.
    const double sc = *dst_w != src_w ? static_cast<double>(*dst_w) / src_w : static_cast<double>(*dst_h) / src_h;
    if (method == kBoxRow && sc >= 1.0) return Fail(kResampleBadScale);

    auto s = std::unique_ptr<Resampler>(new (std::nothrow) Resampler);
    if (!s) return Fail(kResampleNoMemory);
    s->sw_ = src_w;
    s->sh_ = src_h;
    s->dw_ = *dst_w;
    s->dh_ = *dst_h;
    s->scale_ = sc;
    s->method_ = method;
    s->bpp_ = bytes_per_pixel;
    BuildAxis(s->x_, src_w, *dst_w, method, false);
    BuildAxis(s->y_, src_h, *dst_h, method, true);
    // The ring holds one line more than the vertical taps. Tags start at -1, which matches no row,
    // so every slot begins empty.
    const std::size_t ring = static_cast<std::size_t>(s->y_.taps) + 1;
    s->lines_.assign(ring * static_cast<std::size_t>(*dst_w) * bytes_per_pixel, 0);
    s->line_tag_.assign(ring, -1);
    // The first row wanted is the first of the first window.
    s->src_cursor_ = s->NextWanted();
    r.state = std::move(s);
    return r;
}

void Resampler::Horizontal(const uint8_t* src, uint8_t* out) const {
    const int taps = x_.taps;
    // One tap per output is a plain pixel copy, either nearest or an identity axis.
    if (taps == 1) {
        for (int32_t k = 0; k < dw_; ++k) std::memcpy(out + k * bpp_, src + x_.index[k] * bpp_, bpp_);
        return;
    }
    if (method_ == kBoxRow && taps == 2) {
        // Pairs of unit weights: the mean of two samples, rounded as Finish rounds,
        // without a division per sample (the common fit of a half-size raw preview).
        const int32_t* idx = x_.index.data();
        for (int32_t k = 0; k < dw_; ++k, idx += 2, out += bpp_) {
            const uint8_t* a = src + static_cast<std::ptrdiff_t>(idx[0]) * bpp_;
            const uint8_t* b = src + static_cast<std::ptrdiff_t>(idx[1]) * bpp_;
            // Pixels 10 and 13 give 24 >> 1 = 12.
            for (int c = 0; c < bpp_; ++c) out[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
        }
        return;
    }
    for (int32_t k = 0; k < dw_; ++k) {
        const int32_t* idx = &x_.index[static_cast<std::size_t>(k) * taps];
        const int32_t* w = &x_.weight[static_cast<std::size_t>(k) * taps];
        const int32_t norm = x_.norm[k];
        for (int c = 0; c < bpp_; ++c) {
            int64_t sum = 0;
            // The sum can go negative under cubic lobes; Finish clamps it.
            for (int i = 0; i < taps; ++i) sum += static_cast<int64_t>(w[i]) * src[idx[i] * bpp_ + c];
            out[k * bpp_ + c] = Finish(sum, norm);
        }
    }
}

int Resampler::NextWanted() const {
    // After the last destination row it answers sh_, which ends the caller's loop.
    if (dst_cursor_ >= dh_) return sh_;
    const std::size_t ring = line_tag_.empty() ? 1 : line_tag_.size();
    int lowest = -1;
    // The answer is the lowest tap of the current destination row whose line is not in the ring.
    // One row's taps are consecutive source rows, so they fall in distinct slots. When all of them
    // are present it returns src_cursor_ unchanged, and the caller passes the same row again to
    // get the next destination row, as happens when enlarging.
    for (int i = 0; i < y_.taps; ++i) {
        const int32_t idx = y_.index[static_cast<std::size_t>(dst_cursor_) * y_.taps + i];
        if (line_tag_.empty() || line_tag_[static_cast<std::size_t>(idx) % ring] != idx) {
            if (lowest < 0 || idx < lowest) lowest = idx;
        }
    }
    return lowest < 0 ? src_cursor_ : lowest;
}

int Resampler::ResampleRow(const uint8_t* src_row, uint8_t* dst_row, bool* produced) {
    *produced = false;
    // The row passed must be the one numbered by the last returned value, or by first_wanted at
    // the start.
    if (dst_cursor_ >= dh_) return sh_;
    const int taps = y_.taps;
    const std::size_t ring = line_tag_.size();
    const std::size_t line_bytes = static_cast<std::size_t>(dw_) * bpp_;
    const int32_t* idx = &y_.index[static_cast<std::size_t>(dst_cursor_) * taps];
    bool needed = false;
    for (int i = 0; i < taps; ++i) needed |= idx[i] == src_cursor_;
    const std::size_t slot = static_cast<std::size_t>(src_cursor_) % ring;
    // A row is resampled horizontally only when the current destination row uses it and its slot
    // does not already hold it, so a row passed again costs nothing.
    if (needed && line_tag_[slot] != src_cursor_) {
        Horizontal(src_row, &lines_[slot * line_bytes]);
        line_tag_[slot] = src_cursor_;
    }
    bool complete = true;
    // Blending waits until every tap's slot holds its own row number; a slot since reused by
    // another row counts as missing.
    for (int i = 0; i < taps; ++i) complete &= line_tag_[static_cast<std::size_t>(idx[i]) % ring] == idx[i];
    if (complete) {
        const int32_t* w = &y_.weight[static_cast<std::size_t>(dst_cursor_) * taps];
        const int32_t norm = y_.norm[static_cast<std::size_t>(dst_cursor_)];
        if (taps == 1) {
            // A single vertical tap copies the cached line as it is.
            std::memcpy(dst_row, &lines_[(static_cast<std::size_t>(idx[0]) % ring) * line_bytes], line_bytes);
        } else {
            for (std::size_t b = 0; b < line_bytes; ++b) {
                int64_t sum = 0;
                for (int i = 0; i < taps; ++i)
                    sum +=
                        static_cast<int64_t>(w[i]) * lines_[(static_cast<std::size_t>(idx[i]) % ring) * line_bytes + b];
                dst_row[b] = Finish(sum, norm);
            }
        }
        *produced = true;
        ++dst_cursor_;
    }
    // The return is the row to pass next, or sh_ once all destination rows are made.
    src_cursor_ = NextWanted();
    return src_cursor_;
}

static int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
    const int64_t n = a * b;
    // Rounds half away from zero: 7 * 3 / 2 gives 11, and -7 * 3 / 2 gives -11.
    const int64_t q = (n >= 0 ? n + c / 2 : n - c / 2) / c;
    return q;
}

void FitSize(int32_t box_w, int32_t box_h, int32_t w, int32_t h, int32_t* out_w, int32_t* out_h) {
    // Without a usable source size, the box itself is the answer.
    if (w <= 0 || h <= 0) {
        *out_w = box_w;
        *out_h = box_h;
        return;
    }
    // Comparing w * box_h with box_w * h in 64 bits picks the limiting side without division. A
    // 4000 x 3000 picture in a 300 x 300 box compares 1,200,000 with 900,000, so the width becomes
    // 300 and the height 3000 + round(3000 * -3700 / 4000) = 225. Smaller pictures are enlarged
    // the same way.
    const int64_t lhs = static_cast<int64_t>(w) * box_h, rhs = static_cast<int64_t>(box_w) * h;
    if (lhs < rhs) {
        *out_h = box_h;
        *out_w = static_cast<int32_t>(w + MulDivRound(w, box_h - h, h));
    } else if (lhs > rhs) {
        *out_w = box_w;
        *out_h = static_cast<int32_t>(h + MulDivRound(h, box_w - w, w));
    } else {
        *out_w = box_w;
        *out_h = box_h;
    }
    // A very thin picture can round a side to 0; it is raised to 1.
    if (*out_w < 1) *out_w = 1;
    if (*out_h < 1) *out_h = 1;
}

Placement PlaceInRect(int32_t rect_w, int32_t rect_h, int32_t w, int32_t h, bool fit) {
    Placement p;
    p.width = w;
    p.height = h;
    // Without fit, a picture that already fits keeps its size and only an oversize one is fitted.
    // The offsets centre it and never go negative, so 400 x 300 in 800 x 600 sits at 200, 150.
    if (fit || w > rect_w || h > rect_h) FitSize(rect_w, rect_h, w, h, &p.width, &p.height);
    p.x = std::max(0, (rect_w - p.width) / 2);
    p.y = std::max(0, (rect_h - p.height) / 2);
    return p;
}

namespace {

bool OutsideResamplerSizes(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    auto small = [](int32_t v) { return v >= 1 && v < 5; };
    auto fits = [](int32_t v) { return v >= 1 && v <= 30000; };
    // True only when every side is in 1..30000 and at least one is under 5; other sizes go to
    // CreateResampler, which applies its own range.
    return fits(sw) && fits(sh) && fits(dw) && fits(dh) && (small(sw) || small(sh) || small(dw) || small(dh));
}

// Pictures with a side under the streaming resampler's 5-pixel minimum (a
// 1000 x 10 strip reduced to 200 x 2) are averaged over the source area each
// destination pixel covers, or repeated where they grow.
template <typename SrcRow, typename DstRow, typename Done>
bool AreaResample(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int bpp, SrcRow src_row, DstRow dst_row, Done done) {
    // Output k covers source [k * from / to, (k + 1) * from / to) and is at least one pixel wide,
    // so enlarging repeats pixels: from 2 to 5 gives spans starting at 0, 0, 0, 1 and 1.
    auto span = [](int32_t k, int32_t from, int32_t to) {
        int32_t a = static_cast<int32_t>(static_cast<int64_t>(k) * from / to);
        int32_t b = static_cast<int32_t>(static_cast<int64_t>(k + 1) * from / to);
        return std::pair<int32_t, int32_t>(a, std::max(b, a + 1));
    };
    // Holds the totals for each channel of one destination row, summed across all the source rows
    // that row covers.
    std::vector<uint32_t> sum(static_cast<std::size_t>(dw) * bpp);
    for (int32_t y = 0; y < dh; ++y) {
        const auto [y0, y1] = span(y, sh, dh);
        std::fill(sum.begin(), sum.end(), 0u);
        for (int32_t sy = y0; sy < y1; ++sy) {
            const uint8_t* row = src_row(sy);
            for (int32_t x = 0; x < dw; ++x) {
                const auto [x0, x1] = span(x, sw, dw);
                for (int32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < bpp; ++c) sum[static_cast<std::size_t>(x) * bpp + c] += row[sx * bpp + c];
            }
        }
        uint8_t* out = dst_row(y);
        for (int32_t x = 0; x < dw; ++x) {
            const auto [x0, x1] = span(x, sw, dw);
            // Each total is divided by the pixel count of its rectangle, rounded to nearest.
            const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
            for (int c = 0; c < bpp; ++c)
                out[x * bpp + c] = static_cast<uint8_t>((sum[static_cast<std::size_t>(x) * bpp + c] + n / 2) / n);
        }
        // A false from done stops at once, and the whole resample fails.
        if (!done(y)) return false;
    }
    return true;
}

DecodedImage NewImage(MemoryAccount& account, int32_t w, int32_t h, int bpp) {
    DecodedImage d;
    d.block = AllocPixelBlock(account, w, h, bpp);
    // A failed allocation gives an empty image with a null block, which callers test.
    if (!d.block) return {};
    d.width = w;
    d.height = h;
    d.channels = bpp;
    return d;
}

}  // namespace

DecodedImage ResampleBlock(MemoryAccount& account, const DecodedImage& src, int32_t dst_w, int32_t dst_h, int method) {
    return ResampleBlock(
        account, src.width, src.height, src.channels, [&](int32_t y) { return src.top_row(y); }, dst_w, dst_h, method);
}

DecodedImage ResampleBlock(MemoryAccount& account, int32_t src_w, int32_t src_h, int bytes_per_pixel,
                           const SourceRows& source, int32_t dst_w, int32_t dst_h, int method,
                           const ResampleSink& sink) {
    // The area path bypasses the streaming resampler and ignores method. CreateResampler with
    // scale 0 keeps the caller's destination size and only checks it.
    const bool area = OutsideResamplerSizes(src_w, src_h, dst_w, dst_h);
    ResamplerResult r;
    if (!area) {
        r = CreateResampler(src_w, src_h, &dst_w, &dst_h, 0, method, bytes_per_pixel);
        if (!r.state) return {};
    }
    DecodedImage out = NewImage(account, dst_w, dst_h, bytes_per_pixel);
    if (!out.block) return {};
    // A row that is stored on its way into the block is written aside first.
    std::vector<uint8_t> aside(sink.store ? static_cast<std::size_t>(dst_w) * bytes_per_pixel : 0);
    auto target = [&](int32_t y) { return aside.empty() ? out.top_row(y) : aside.data(); };
    auto done = [&](int32_t y) {
        if (!aside.empty()) sink.store(aside.data(), out.top_row(y), dst_w);
        // rows_done hears the count of finished rows and returns false to cancel, which discards
        // the block.
        return !sink.rows_done || sink.rows_done(y + 1);
    };
    if (area)
        return AreaResample(src_w, src_h, dst_w, dst_h, bytes_per_pixel, source, target, done) ? std::move(out)
                                                                                               : DecodedImage{};
    int32_t y = 0;
    // Rows are fetched in the order the resampler asks for them, until it signals the end with
    // src_h or every destination row exists.
    for (int next = r.state->first_wanted(); next < src_h && y < dst_h;) {
        bool produced = false;
        next = r.state->ResampleRow(source(next), target(y), &produced);
        if (next < 0) return {};
        if (produced && !done(y++)) return {};
    }
    // Only a fully filled block is returned; a source that ran out early gives an empty image.
    return y == dst_h ? std::move(out) : DecodedImage{};
}

bool ScaleBlockToFit(MemoryAccount& account, DecodedImage& image, int32_t longest) {
    int32_t w, h;
    FitSize(longest, longest, image.width, image.height, &w, &h);
    // FitSize also enlarges, so the longest side is fitted to longest in both directions, and a
    // picture already that size is left alone. Four-channel blocks use bilinear and others
    // kAutomatic; on failure the original image stays.
    if (w == image.width && h == image.height) return true;
    DecodedImage scaled = ResampleBlock(account, image, w, h, image.channels == 4 ? kBilinear : kAutomatic);
    if (!scaled.block) return false;
    image = std::move(scaled);
    return true;
}

namespace {

// A view of a slot's pixels as a DecodedImage-like source (not owning).
struct Locked {
    ImageTable& table;
    ImageHandle h;
    uint8_t* rows = nullptr;
    int32_t w = 0, ht = 0;
    int bpp = 0;
    // GetImageBits gives the slot's rows, held until the destructor calls ReleaseImageBits; a null
    // result means nothing is held, and the destructor then releases nothing.
    Locked(ImageTable& t, ImageHandle handle) : table(t), h(handle) {
        int bits = 0;
        rows = t.GetImageBits(h, &w, &ht, &bits);
        bpp = bits / 8;
    }
    ~Locked() {
        if (rows) table.ReleaseImageBits(h);
    }
    std::size_t stride() const { return RowStride(w, bpp); }
    // Rows are stored bottom-up, so top row y is stored row ht - 1 - y.
    uint8_t* top_row(int32_t y) const { return rows + stride() * static_cast<std::size_t>(ht - 1 - y); }
};

}  // namespace

bool ResampleImage(ImageTable& table, ImageHandle h, int32_t dst_w, int32_t dst_h, int method) {
    DecodedImage out;
    {
        // The braces end the lock on the old pixels before ReplaceWithBlock gives the slot its new
        // block.
        Locked src(table, h);
        if (!src.rows) return false;
        out = ResampleBlock(
            table.memory(), src.w, src.ht, src.bpp, [&](int32_t y) { return src.top_row(y); }, dst_w, dst_h, method);
        if (!out.block) return false;
    }
    return ReplaceWithBlock(table, h, std::move(out));
}

bool ShrinkToFit(ImageTable& table, ImageHandle h, int32_t longest, bool fast) {
    int32_t w, ht;
    int bits;
    // A handle whose size cannot be read fails, and a size that already fits returns true without
    // work. fast chooses kHighQuality; otherwise kAutomatic picks by the width ratio.
    if (!table.GetImageSize(h, &w, &ht, &bits)) return false;
    int32_t fw, fh;
    FitSize(longest, longest, w, ht, &fw, &fh);
    if (fw == w && fh == ht) return true;
    return ResampleImage(table, h, fw, fh, fast ? kHighQuality : kAutomatic);
}

int64_t CroppedLength(int32_t size, double from_percent, double to_percent) {
    // Each edge is rounded on its own before subtracting, so the length matches the rounded edges:
    // 333 pixels from 10 to 70 percent gives 233 - 33 = 200. Non-finite or huge values give 0.
    const double a = std::round(size * from_percent / 100.0), b = std::round(size * to_percent / 100.0);
    if (!(a > -1e9 && a < 1e9 && b > -1e9 && b < 1e9)) return 0;
    return static_cast<int64_t>(b) - static_cast<int64_t>(a);
}

bool CropImage(ImageTable& table, ImageHandle h, double left, double top, double right, double bottom) {
    DecodedImage out;
    {
        Locked src(table, h);
        if (!src.rows) return false;
        // Each edge goes to its nearest pixel line, so a rectangle stored in rounded
        // percent keeps the pixel size it was drawn with (200 never turns into 199).
        // A crop this far outside the picture is a mistake, not a margin.
        auto edge = [](int32_t size, double pct, int64_t* at) {
            const double v = std::round(size * pct / 100.0);
            // NaN fails this test too, because both comparisons are false.
            if (!(v >= -200000 && v <= size + 200000.0)) return false;
            *at = static_cast<int64_t>(v);
            return true;
        };
        int64_t x0, x1, y0, y1;
        if (!edge(src.w, left, &x0) || !edge(src.w, right, &x1) || !edge(src.ht, top, &y0) ||
            !edge(src.ht, bottom, &y1))
            return false;
        const int64_t nw = CroppedLength(src.w, left, right), nh = CroppedLength(src.ht, top, bottom);
        // Each new side must be 1..100000 pixels, so an inverted or empty rectangle fails.
        if (!(nw >= 1 && nh >= 1 && nw <= 100000 && nh <= 100000)) return false;
        out = NewImage(table.memory(), static_cast<int32_t>(nw), static_cast<int32_t>(nh), src.bpp);
        if (!out.block) return false;
        // What lies outside the picture becomes a white margin.
        std::memset(out.rows(), 255, out.stride() * static_cast<std::size_t>(out.height));
        // Only the overlap with the source is copied, shifted by the crop origin. A 100-pixel-wide
        // picture cropped from -10 to 110 percent is 120 wide, with source columns 0..99 landing
        // at 10..109. The sx1 > sx0 test skips copying when nothing overlaps horizontally.
        const int64_t sx0 = std::max<int64_t>(x0, 0), sx1 = std::min<int64_t>(x1, src.w);
        const int64_t sy0 = std::max<int64_t>(y0, 0), sy1 = std::min<int64_t>(y1, src.ht);
        for (int64_t y = sy0; y < sy1 && sx1 > sx0; ++y)
            std::memcpy(out.top_row(static_cast<int32_t>(y - y0)) + static_cast<std::size_t>(sx0 - x0) * src.bpp,
                        src.top_row(static_cast<int32_t>(y)) + static_cast<std::size_t>(sx0) * src.bpp,
                        static_cast<std::size_t>(sx1 - sx0) * src.bpp);
    }
    return ReplaceWithBlock(table, h, std::move(out));
}

template <typename Src>
static DecodedImage Turn(MemoryAccount& account, const Src& src, int32_t w, int32_t h, int bpp, int angle) {
    const bool quarter = angle == 90 || angle == 270;
    // Only 90, 180, 270 and -180 are accepted; quarter turns swap width and height.
    if (!quarter && angle != 180 && angle != -180) return {};
    DecodedImage out = NewImage(account, quarter ? h : w, quarter ? w : h, bpp);
    if (!out.block) return {};
    for (int32_t ny = 0; ny < out.height; ++ny) {
        uint8_t* d = out.top_row(ny);
        for (int32_t nx = 0; nx < out.width; ++nx, d += bpp) {
            int32_t x, y;
            switch (angle) {
                case 90:
                    // For 90, output row ny is source column w - 1 - ny read from the top, so the
                    // right edge becomes the top row.
                    x = w - 1 - ny;
                    y = nx;
                    break;
                case 270:
                    x = ny;
                    y = h - 1 - nx;
                    break;
                case 180:
                    x = w - 1 - nx;
                    y = h - 1 - ny;
                    break;
                default:
                    // -180 reaches this branch, which reverses only the columns and keeps row
                    // order.
                    x = w - 1 - nx;
                    y = ny;
                    break;
            }
            std::memcpy(d, src.top_row(y) + static_cast<std::size_t>(x) * bpp, static_cast<std::size_t>(bpp));
        }
    }
    return out;
}

DecodedImage RotateBlock(MemoryAccount& account, const DecodedImage& src, int angle) {
    // Turn reads only top_row from its source, so a DecodedImage and a Locked view serve alike.
    return Turn(account, src, src.width, src.height, src.channels, angle);
}

bool RotateImage(ImageTable& table, ImageHandle h, int angle) {
    DecodedImage out;
    {
        Locked src(table, h);
        if (!src.rows) return false;
        // An unsupported angle gives an empty block, and the slot is left as it was.
        out = Turn(table.memory(), src, src.w, src.ht, src.bpp, angle);
        if (!out.block) return false;
    }
    return ReplaceWithBlock(table, h, std::move(out));
}

bool ApplyStoredTurn(ImageTable& table, ImageHandle h, ImageInfo& info) {
    // The stored angle is rounded to whole degrees. Any value other than 90, 180, 270 or -180,
    // including 0, leaves the image alone and succeeds.
    const int angle = static_cast<int>(std::lround(info.rotation));
    if (angle != 90 && angle != 180 && angle != 270 && angle != -180) return true;
    if (!RotateImage(table, h, angle)) return false;
    // Quarter turns swap the recorded size, and the rotation is reset so the turn is not applied a
    // second time.
    if (angle == 90 || angle == 270) std::swap(info.width, info.height);
    info.rotation = 0;
    return true;
}

bool ApplyCropShade(ImageTable& table, ImageHandle h, const ImageInfo& c, bool on) {
    // Shading needs a crop that leaves something out, spans at least half a percent each way and
    // has every edge in 0..100; otherwise nothing changes and it returns false.
    const bool partial = c.crop_left > 0 || c.crop_top > 0 || c.crop_right < 100 || c.crop_bottom < 100;
    auto pct = [](double v) { return v >= 0 && v <= 100; };
    if (!partial || c.crop_right - c.crop_left < 0.5 || c.crop_bottom - c.crop_top < 0.5 || !pct(c.crop_left) ||
        !pct(c.crop_top) || !pct(c.crop_right) || !pct(c.crop_bottom))
        return false;
    Locked img(table, h);
    if (!img.rows) return false;
    uint8_t lighten[256], darken[256];
    // With on, values outside the crop are halved toward white and values on its one-pixel border
    // toward black. Off applies the inverses, so a pair of calls restores each value except its
    // lowest bit. For 201, lighten gives 228 and off then gives 200; darken gives 100 and off then
    // gives 200.
    for (int v = 0; v < 256; ++v) {
        lighten[v] = static_cast<uint8_t>(on ? v / 2 + 128 : (v >= 128 ? 2 * v - 256 : 0));
        darken[v] = static_cast<uint8_t>(on ? v / 2 : std::min(2 * v, 255));
    }
    // Crop edges are rounded to pixels. The border is the first and last row and column of the
    // range l..r-1 by t..b-1.
    const int32_t l = static_cast<int32_t>(std::lround(img.w * c.crop_left * 0.01));
    const int32_t r = static_cast<int32_t>(std::lround(img.w * c.crop_right * 0.01));
    const int32_t t = static_cast<int32_t>(std::lround(img.ht * c.crop_top * 0.01));
    const int32_t b = static_cast<int32_t>(std::lround(img.ht * c.crop_bottom * 0.01));
    for (int32_t y = 0; y < img.ht; ++y) {
        uint8_t* row = img.top_row(y);
        const bool row_in = y >= t && y < b;
        const bool row_edge = y == t || y == b - 1;
        for (int32_t x = 0; x < img.w; ++x) {
            const bool inside = row_in && x >= l && x < r;
            // Pixels inside the crop but off its border are left unchanged.
            const uint8_t* table_ = !inside ? lighten : (row_edge || x == l || x == r - 1) ? darken : nullptr;
            if (!table_) continue;
            uint8_t* p = row + static_cast<std::size_t>(x) * img.bpp;
            for (int k = 0; k < img.bpp; ++k) p[k] = table_[p[k]];
        }
    }
    // The pixels were changed in place, so the display bitmap is invalidated.
    table.InvalidateDisplayBitmap(h);
    return true;
}

}  // namespace kavio::imaging
