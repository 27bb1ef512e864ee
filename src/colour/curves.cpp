/*
 * Builds 256-entry tone tables from five numbers per channel, applies them to pictures, and
 * searches a picture's histogram for black, white and neutral settings. Each table is a levels
 * line followed by highlight, shadow and midtone Bezier tables, composed in that order.
 * ApplyCurves runs the three tables over the rows, blending with a second set through a mask and
 * optionally making the result gray. AutoAnalyse counts a region, pushes the counts through the
 * current tables and edits the CurveSet in place, so its result depends on the values the set
 * already holds; the editor's entry points fix only its region, clip and flags.
 */
#include "colour/curves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavio::colour {

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Levels: the input black/white points (or output black/white) as a straight line.
ToneTable LevelsTable(int black, int white) {
    // c and w are the input black and white points, d and f the output ones; each slider moves one
    // of its pair. Black -20 and white 30 give c 20, w 225, d 0, f 255.
    int c = 0, d = 0, w = 255, f = 255;
    if (black <= 0) {
        c = -black;
    } else {
        d = black;
    }
    if (white >= 0) {
        w = 255 - white;
    } else {
        f = 255 + white;
    }
    ToneTable t{};
    for (int i = 0; i <= 100; ++i) t[i] = 0;
    for (int i = 155; i <= 255; ++i) t[i] = 255;
    // Between the input points the line runs from d to f and entries below c stay 0. In the
    // example, i = 122 gives 102 * 255 / 205 = 126. After clamping, c is at most 100 and w at
    // least 155, so w - c is never 0.
    for (int i = c; i <= w; ++i) t[i] = static_cast<uint8_t>(Clamp(d + (i - c) * (f - d) / (w - c), 0, 255));
    for (int i = w + 1; i <= 255; ++i) t[i] = 255;
    return t;
}

struct Point {
    double x, y;
};

// A cubic Bezier over [p0.x, p3.x] sampled at 128 parameter values and joined
// by straight segments; entries outside the span stay the identity.
ToneTable BezierTable(Point p0, Point p1, Point p2, Point p3) {
    ToneTable t = IdentityTable();
    Point pts[128];
    for (int k = 0; k < 128; ++k) {
        // At s = 0 and s = 1 all but one weight is zero, so the first and last samples are exactly
        // p0 and p3.
        const double s = k / 127.0, r = 1.0 - s;
        const double b0 = r * r * r, b1 = 3 * r * r * s, b2 = 3 * r * s * s, b3 = s * s * s;
        pts[k] = {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
    }
    for (int k = 0; k < 127; ++k) {
        const Point a = pts[k], b = pts[k + 1];
        // Only segments whose x rises are written; each fills the integer x inside it by
        // straight-line interpolation, rounded half up.
        if (b.x <= a.x) continue;
        const int from = std::max(0, static_cast<int>(std::ceil(a.x)));
        const int to = std::min(255, static_cast<int>(std::floor(b.x)));
        for (int x = from; x <= to; ++x) {
            const double y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
            t[x] = static_cast<uint8_t>(Clamp(static_cast<int>(std::floor(y + 0.5)), 0, 255));
        }
    }
    t[static_cast<int>(p3.x)] = static_cast<uint8_t>(p3.y);
    // Smoothing: the segment joints leave small steps that show as banding.
    auto mean2 = [&](int i, int d) { t[i] = static_cast<uint8_t>((t[i - d] + t[i + d] + 1) / 2); };
    for (int i = 2; i + 2 <= 255; i += 5) mean2(i, 2);
    for (int i = 4; i + 2 <= 255; i += 5) mean2(i, 2);
    for (int i = 1; i + 1 <= 255; i += 2) mean2(i, 1);
    for (int i = 2; i <= 254; i += 2) mean2(i, 1);
    return t;
}

}  // namespace

ToneTable IdentityTable() {
    ToneTable t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    return t;
}

ToneTable BuildCurveTable(const ChannelCurve& curve) {
    // Clamping first keeps every control point inside 0..255 and the levels divisor above 0.
    const int black = Clamp(curve.black, -100, 100), white = Clamp(curve.white, -100, 100);
    const int s = Clamp(curve.shadows, -100, 100), m = Clamp(curve.midtones, -100, 100);
    const int h = Clamp(curve.highlights, -100, 100);
    const ToneTable L = LevelsTable(black, white);
    // Both control points sit at (191 - h/2, 191 + h/2), so positive h lifts the 128..255 span
    // above the diagonal. h / 2 is integer division: h = 15 and h = 14 give the same table.
    const ToneTable H =
        h == 0 ? IdentityTable()
               : BezierTable({128, 128}, {191.0 - h / 2, 191.0 + h / 2}, {191.0 - h / 2, 191.0 + h / 2}, {255, 255});
    ToneTable S = IdentityTable();
    if (s != 0) {
        const Point inner{63.0 - s / 2, 63.0 + s / 2};
        // Shadows span 0..127; the second control point is the inner one only when shadows are
        // lowered and highlights raised, otherwise it is (110, 110).
        S = BezierTable({0, 0}, inner, (s < 0 && h > 0) ? inner : Point{110, 110}, {127, 127});
    }
    const ToneTable M =
        m == 0 ? IdentityTable()
               : BezierTable({0, 0}, {128.0 - m / 2, 128.0 + m / 2}, {128.0 - m / 2, 128.0 + m / 2}, {255, 255});
    ToneTable out{};
    // An all-zero curve gives the identity: LevelsTable(0, 0) is i * 255 / 255 and each Bezier is
    // skipped.
    for (int i = 0; i < 256; ++i) out[i] = M[S[H[L[i]]]];
    return out;
}

CurveTables BuildCurveTables(const CurveSet& set) {
    return {BuildCurveTable(set.channel[0]), BuildCurveTable(set.channel[1]), BuildCurveTable(set.channel[2])};
}

namespace {

void CurveRow(uint8_t* p, int32_t width, int channels, const CurveApplication& a, const uint8_t* mask) {
    const ToneTable& r = a.tables.red;
    if (channels == 1) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = p[x];
            // Gray pictures use only the red tables. Mask 255 gives the inside value, 0 the
            // outside one.
            p[x] = mask ? static_cast<uint8_t>((a.outside.red[v] * (255 - mask[x]) + r[v] * mask[x]) / 255) : r[v];
        }
        return;
    }
    const ToneTable& g = a.tables.green;
    const ToneTable& b = a.tables.blue;
    for (int32_t x = 0; x < width; ++x, p += channels) {
        int B, G, R;
        if (mask) {
            const int m = mask[x], o = 255 - m;
            B = (a.outside.blue[p[0]] * o + b[p[0]] * m) / 255;
            G = (a.outside.green[p[1]] * o + g[p[1]] * m) / 255;
            R = (a.outside.red[p[2]] * o + r[p[2]] * m) / 255;
        } else {
            B = b[p[0]];
            G = g[p[1]];
            R = r[p[2]];
        }
        // The gray mix runs after the mask blend, so every pixel ends up neutral, masked or not.
        if (a.gray) B = G = R = (B * 11 + G * 59 + R * 30) / 100;
        p[0] = static_cast<uint8_t>(B);
        p[1] = static_cast<uint8_t>(G);
        p[2] = static_cast<uint8_t>(R);
    }
}

}  // namespace

bool ApplyCurves(const PictureView& pic, const CurveApplication& a) {
    if (!pic.valid() || pic.channels == 4) return false;
    const std::size_t row_bytes = static_cast<std::size_t>(pic.width) * pic.channels;
    // The rows as they were, kept only when the run can be stopped.
    std::vector<uint8_t> undo;
    // Without progress the run cannot stop, so no copy is kept.
    if (a.progress) undo.resize(row_bytes * static_cast<std::size_t>(pic.height));
    for (int32_t y = 0; y < pic.height; ++y) {
        // Asked before rows 0, 32, 64 and so on; stopping at y = 64 copies rows 0..63 back from
        // undo.
        if (a.progress && y % 32 == 0 && !a.progress(y, pic.height)) {
            for (int32_t k = 0; k < y; ++k) std::memcpy(pic.row(k), undo.data() + row_bytes * k, row_bytes);
            return false;
        }
        if (a.progress) std::memcpy(undo.data() + row_bytes * y, pic.row(y), row_bytes);
        CurveRow(pic.row(y), pic.width, pic.channels, a, a.mask ? a.mask->row(y) : nullptr);
    }
    if (a.progress) a.progress(pic.height, pic.height);
    return true;
}

namespace {

using Histogram = std::array<double, 256>;

// The mean level the histogram would have after t; an empty histogram gives 0.
double MeanThrough(const Histogram& h, const ToneTable& t) {
    double sum = 0, n = 0;
    for (int v = 0; v < 256; ++v) {
        sum += h[v] * t[v];
        n += h[v];
    }
    return n > 0 ? sum / n : 0.0;
}

}  // namespace

void AutoAnalyse(const PictureView& pic, const AnalysisRegion& rg, int clip, int flags, CurveSet& set) {
    if (!pic.valid() || pic.channels == 4) return;
    clip = Clamp(clip, 0, 1000);
    // The frame the fractions refer to: the crop rectangle, top measured from the top.
    const double fx0 = rg.crop_left / 100.0 * pic.width, fx1 = rg.crop_right / 100.0 * pic.width;
    const double fy0 = rg.crop_top / 100.0 * pic.height, fy1 = rg.crop_bottom / 100.0 * pic.height;
    // Gives a half-open pixel range inside the frame; lo stays below size and hi is pushed past
    // lo, so at least one pixel is counted. Width 1000, no crop, left 0.05 and right 0.9 give
    // columns 50..899.
    auto span = [](double f0, double f1, double a, double b, int32_t size, int32_t* lo, int32_t* hi) {
        *lo = Clamp(static_cast<int>(f0 + a * (f1 - f0)), 0, size - 1);
        *hi = Clamp(static_cast<int>(f0 + b * (f1 - f0)), 0, size);
        if (*hi <= *lo) *hi = *lo + 1;
    };
    int32_t x0, x1, y0, y1;
    span(fx0, fx1, rg.left, rg.right, pic.width, &x0, &x1);
    span(fy0, fy1, rg.top, rg.bottom, pic.height, &y0, &y1);

    Histogram raw[3] = {};
    for (int32_t y = y0; y < y1; ++y) {
        // y counts from the top, so the stored row is height - 1 - y.
        const uint8_t* p = pic.row(pic.height - 1 - y) + static_cast<std::size_t>(x0) * pic.channels;
        for (int32_t x = x0; x < x1; ++x, p += pic.channels) {
            if (pic.channels == 1) {
                raw[0][p[0]] += 1;
            } else {
                // Pixels hold B, G, R: red is byte 2, blue byte 0.
                raw[0][p[2]] += 1;
                raw[1][p[1]] += 1;
                raw[2][p[0]] += 1;
            }
        }
    }
    if (pic.channels == 1) raw[1] = raw[2] = raw[0];

    CurveTables tables = BuildCurveTables(set);
    ToneTable* tab[3] = {&tables.red, &tables.green, &tables.blue};
    Histogram after[3] = {};
    // The histogram the region would have once the current tables are applied.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) after[c][(*tab[c])[v]] += raw[c][v];
    // A black border or blown sky would decide the end points on its own.
    const double at1 = after[0][1] + after[1][1] + after[2][1];
    const double at254 = after[0][254] + after[1][254] + after[2][254];
    // A channel's count at 0 is dropped when it exceeds five times the three channels' combined
    // count at level 1; likewise at 255 against 254.
    for (int c = 0; c < 3; ++c) {
        if (after[c][0] > 5 * at1) after[c][0] = 0;
        if (after[c][255] > 5 * at254) after[c][255] = 0;
    }

    for (int c = 0; c < 3 && (flags & (kAutoBlackPoints | kAutoWhitePoints)); ++c) {
        double n = 0;
        for (double v : after[c]) n += v;
        if (n <= 0) continue;
        // The level where the count passes the target; capping it at n - 1 keeps
        // a one-pixel sample (a clicked dropper) on that pixel's own level.
        const double target = std::min((1000 - clip) * n * 0.001, n - 1);
        // Counting down from 255, f is the first level where more than (1000 - clip) per mille lie
        // at or above it. With clip 5, 0.4% below level 12 and 0.2% on it, f is 12 and black
        // becomes -12, replacing the old value.
        if (flags & kAutoBlackPoints) {
            double acc = 0;
            int f = 255;
            for (; f > 0; --f) {
                acc += after[c][f];
                if (acc > target) break;
            }
            set.channel[c].black = std::max(-f, -100);
        }
        if (flags & kAutoWhitePoints) {
            double acc = 0;
            int f = 0;
            for (; f < 255; ++f) {
                acc += after[c][f];
                if (acc > target) break;
            }
            // 255 - f capped at 100, so any f below 155 gives 100.
            set.channel[c].white = std::min(255 - f, 100);
        }
    }

    auto means = [&](double m[3]) {
        for (int c = 0; c < 3; ++c) m[c] = MeanThrough(raw[c], BuildCurveTable(set.channel[c]));
    };
    auto order = [](const double m[3], int* bright, int* mid, int* dark) {
        int idx[3] = {0, 1, 2};
        // stable_sort keeps tied channels in red, green, blue order.
        std::stable_sort(idx, idx + 3, [&](int a, int b) { return m[a] > m[b]; });
        *bright = idx[0];
        *mid = idx[1];
        *dark = idx[2];
    };

    if (flags & kAutoNeutralMidtones) {
        int sum = 0;
        for (const ChannelCurve& c : set.channel) sum += c.midtones;
        const int start = sum / 3;
        for (ChannelCurve& c : set.channel) c.midtones = start;
        double m[3];
        means(m);
        int bright, mid, dark;
        order(m, &bright, &mid, &dark);
        // Only the brightest channel is darkened and the darkest lightened, one step at a time,
        // until each meets the middle mean or the range end.
        while (m[bright] > m[mid] && set.channel[bright].midtones > -100) {
            --set.channel[bright].midtones;
            m[bright] = MeanThrough(raw[bright], BuildCurveTable(set.channel[bright]));
        }
        while (m[dark] < m[mid] && set.channel[dark].midtones < 100) {
            ++set.channel[dark].midtones;
            m[dark] = MeanThrough(raw[dark], BuildCurveTable(set.channel[dark]));
        }
        int now = 0;
        for (const ChannelCurve& c : set.channel) now += c.midtones;
        // Restores the average to start. Start 0, bright -6, mid 0, dark 9 give now 3, shift -1
        // and -7, -1, 8.
        const int shift = start - now / 3;
        for (ChannelCurve& c : set.channel) c.midtones = Clamp(c.midtones + shift, -100, 100);
    }

    if (flags & kAutoNeutralEndPoints) {
        double m[3];
        means(m);
        int bright, mid, dark;
        order(m, &bright, &mid, &dark);
        for (int c : {bright, mid}) {
            ChannelCurve& cc = set.channel[c];
            // Lowering both values darkens the channel; the brighter two step down until they
            // reach the darkest mean or both are -100.
            while (m[c] > m[dark] && (cc.black > -100 || cc.white > -100)) {
                cc.black = std::max(cc.black - 1, -100);
                cc.white = std::max(cc.white - 1, -100);
                m[c] = MeanThrough(raw[c], BuildCurveTable(cc));
            }
        }
        // Integer division rounds toward zero: blacks 0, -6, -9 average -5 and become 0, -1, -4,
        // with black kept at or below 0.
        const int avg_black = (set.channel[0].black + set.channel[1].black + set.channel[2].black) / 3;
        const int avg_white = (set.channel[0].white + set.channel[1].white + set.channel[2].white) / 3;
        for (ChannelCurve& c : set.channel) {
            c.black = std::min(Clamp(c.black - avg_black, -100, 100), 0);
            c.white = Clamp(c.white - avg_white, -100, 100);
        }
    }
}

void AutoCorrect(const PictureView& pic, CurveSet& set, const AnalysisRegion& crop) {
    AnalysisRegion r = crop;
    // The caller's crop is kept; the fractions and a 5 per mille clip are fixed.
    r.left = 0.05;
    r.top = 0.05;
    r.right = 0.9;
    r.bottom = 0.9;
    AutoAnalyse(pic, r, 5, kAutoBlackPoints | kAutoWhitePoints, set);
}

void NeutralDropper(const PictureView& pic, const AnalysisRegion& picked, bool end_points, CurveSet& set) {
    // Only a neutral search runs; black and white points are left unchanged.
    AutoAnalyse(pic, picked, 5, end_points ? kAutoNeutralEndPoints : kAutoNeutralMidtones, set);
}

void WhiteDropper(const PictureView& pic, const AnalysisRegion& picked, CurveSet& set) {
    AutoAnalyse(pic, picked, 5, kAutoWhitePoints, set);
}

const char* const kNeutralDropperHint =
    "Use the dropper tool to select an area of the picture that should be grey or neutral.\n\n"
    "Tip. By holding down the mouse and dragging a rectangle over an area of the picture,\n"
    "you can increase the size of the neutral sample and produce a more predictable result.\n\n"
    "This message will not be shown again.";

}  // namespace kavio::colour
