/*
 * Clone and dodge/burn strokes edit the picture in place. Begin, reached through BeginClone or
 * BeginDodgeBurn, builds the brush and a per-pixel coverage mask and stamps once. MoveTo then lays
 * stamps along the drag, and End drops the mask. Each stamp blends the pixels under the brush,
 * updates coverage so that one stroke's effect on a pixel is capped, and reports the clipped
 * square to the Changed callback.
 */
#include "editor/retouch.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kavio::editor {

const char* const kNoCloneSourceText =
    "Could not use the cloning tool because\nthe area to clone has not been defined.\n(Alt-click to define a source "
    "point).";

namespace {

// n | 1 makes an even side odd so the brush has a centre pixel; a longest side of 4000 at size 20
// gives 101 for clone and 201 for dodge/burn.
int OddSide(long n) { return static_cast<int>(std::max<long>(3, n | 1)); }

}  // namespace

int CloneBrushSide(int longest_side, int tool_size) { return OddSide(long(longest_side) * tool_size / 800); }
int DodgeBurnBrushSide(int longest_side, int tool_size) { return OddSide(long(longest_side) * tool_size / 400); }

Brush MakeBrush(int side, int transparency) {
    Brush b;
    b.side = std::max(3, side | 1);
    transparency = std::clamp(transparency, 0, 100);
    const int r = b.side / 2;
    b.weight.resize(static_cast<std::size_t>(b.side) * b.side);
    for (int y = 0; y < b.side; ++y) {
        for (int x = 0; x < b.side; ++x) {
            const double d = std::hypot(x - r, y - r);
            // This is a cone from 255 at the centre to 0 at radius r, cut flat at 220 near the
            // centre. With r 5, a pixel one away has f 204 and, at transparency 0, a weight of 92.
            const int f = std::min(220, static_cast<int>(255.0 * std::max(0.0, r - d) / r));
            b.weight[static_cast<std::size_t>(y) * b.side + x] = static_cast<uint8_t>((100 - transparency) * f / 220);
        }
    }
    return b;
}

colour::ToneTable DarkeningTable(int exposure) {
    colour::ChannelCurve curve;
    // Exposure 0 gives midtones -50 and exposure 100 gives 0.
    curve.midtones = (exposure * 50 - 5000) / 100;
    colour::ToneTable t = colour::BuildCurveTable(curve);
    // Each middle entry moves one more step down, so table[128] falls below 128 even where the
    // curve left it there. StampDodgeBurn takes its direction from table[128].
    for (int i = 1; i <= 254; ++i)
        if (t[i] != 0) --t[i];
    return t;
}

colour::ToneTable LighteningTable(int exposure) {
    colour::ChannelCurve curve;
    curve.midtones = (5000 - exposure * 50) / 100;
    colour::ToneTable t = colour::BuildCurveTable(curve);
    for (int i = 1; i <= 254; ++i)
        if (t[i] != 255) ++t[i];
    return t;
}

void Retoucher::SetPicture(const colour::PictureView& picture) {
    End();
    picture_ = picture;
}

bool Retoucher::Begin(Kind kind, Point p, int side, int transparency, uint8_t start_coverage, const Changed& changed) {
    End();
    if (!picture_.valid()) return false;
    brush_ = MakeBrush(side, transparency);
    try {
        coverage_.assign(static_cast<std::size_t>(picture_.width) * static_cast<std::size_t>(picture_.height),
                         start_coverage);
    } catch (const std::bad_alloc&) {
        coverage_.clear();
        return false;
    }
    kind_ = kind;
    changed_ = changed;
    last_ = p;
    Stamp(p);
    return true;
}

bool Retoucher::BeginClone(Point p, int tool_size, int transparency, const Changed& changed) {
    if (!source_ || !picture_.valid()) return false;
    // The offset is fixed for the whole stroke: a source at (100,50) pressed at (300,60) gives
    // (-200,-10), so a stamp at (310,60) copies from (110,50).
    offset_ = {source_->x - p.x, source_->y - p.y};
    const int side = CloneBrushSide(std::max(picture_.width, picture_.height), std::clamp(tool_size, 1, 100));
    return Begin(Kind::Clone, p, side, transparency, 0, changed);
}

bool Retoucher::BeginDodgeBurn(Point p, int tool_size, int exposure, int type, bool swap, const Changed& changed) {
    if (!picture_.valid()) return false;
    exposure = std::clamp(exposure, 0, 100);
    const bool lighten = (type == 1) != swap;
    table_ = lighten ? LighteningTable(exposure) : DarkeningTable(exposure);
    const int side = DodgeBurnBrushSide(std::max(picture_.width, picture_.height), std::clamp(tool_size, 1, 100));
    // Coverage starts at the middle level, where the tone table acts; at 0 it would never move.
    return Begin(Kind::DodgeBurn, p, side, 0, 128, changed);
}

void Retoucher::MoveTo(Point p) {
    if (kind_ == Kind::None) return;
    const double spacing = 0.2 * brush_.side;
    // A fast drag is filled in at the stamp spacing, so the stroke has no gaps.
    for (;;) {
        const double dx = p.x - last_.x, dy = p.y - last_.y;
        const double d = std::hypot(dx, dy);
        if (d <= spacing) return;
        // Steps exceed the spacing by up to a pixel. Side 11 gives spacing 2.2 and step 3, so a
        // move from (0,0) to (10,0) stamps at x 3, 6 and 9 and keeps (9,0) as last_ for the next
        // move.
        const double step = std::floor(spacing) + 1.0;
        const Point next = d <= step ? p
                                     : Point{last_.x + static_cast<int>(std::lround(dx * step / d)),
                                             last_.y + static_cast<int>(std::lround(dy * step / d))};
        Stamp(next);
        last_ = next;
    }
}

void Retoucher::End() {
    kind_ = Kind::None;
    coverage_.clear();
    coverage_.shrink_to_fit();
    changed_ = {};
}

bool Retoucher::CloneStroke(const std::vector<Point>& points, int tool_size, int transparency) {
    if (points.empty() || !BeginClone(points.front(), tool_size, transparency)) return false;
    for (std::size_t i = 1; i < points.size(); ++i) MoveTo(points[i]);
    End();
    return true;
}

bool Retoucher::DodgeBurnStroke(const std::vector<Point>& points, int tool_size, int exposure, int type, bool swap) {
    if (points.empty() || !BeginDodgeBurn(points.front(), tool_size, exposure, type, swap)) return false;
    for (std::size_t i = 1; i < points.size(); ++i) MoveTo(points[i]);
    End();
    return true;
}

int Retoucher::coverage(Point p) const {
    if (coverage_.empty() || p.x < 0 || p.y < 0 || p.x >= picture_.width || p.y >= picture_.height) return -1;
    return coverage_[static_cast<std::size_t>(p.y) * picture_.width + p.x];
}

void Retoucher::Stamp(Point c) {
    if (kind_ == Kind::Clone) StampClone(c);
    if (kind_ == Kind::DodgeBurn) StampDodgeBurn(c);
    if (changed_) {
        const int r = brush_.side / 2;
        // The square is reported even where nothing changed, for example when the clone source is
        // off the picture; a square wholly outside the picture is not reported.
        Rect box{std::max(0, c.x - r), std::max(0, c.y - r), std::min(picture_.width, c.x + r + 1),
                 std::min(picture_.height, c.y + r + 1)};
        if (!box.empty()) changed_(box);
    }
}

void Retoucher::StampClone(Point c) {
    const int r = brush_.side / 2;
    // This is the centre weight scaled to 0..255; transparency 40 gives a centre of 60, so
    // coverage stops at 153.
    const int peak = brush_.centre() * 255 / 100;
    const int channels = picture_.channels;
    for (int by = 0; by < brush_.side; ++by) {
        const int y = c.y - r + by, sy = y + offset_.y;
        if (y < 0 || y >= picture_.height || sy < 0 || sy >= picture_.height) continue;
        for (int bx = 0; bx < brush_.side; ++bx) {
            const int w = brush_.at(bx, by);
            const int x = c.x - r + bx, sx = x + offset_.x;
            if (w <= 0 || x < 0 || x >= picture_.width || sx < 0 || sx >= picture_.width) continue;
            uint8_t& m = coverage_[static_cast<std::size_t>(y) * picture_.width + x];
            if (m >= peak) continue;
            // a is what may still be added without passing peak: at peak 153 and coverage 102 it
            // is 33, even under a weight of 60. m is below peak here, so 255 - m is never zero.
            const int a = std::min(w, (peak - m) * 100 / (255 - m));
            uint8_t* dst = PixelAt(x, y);
            const uint8_t* src = PixelAt(sx, sy);
            for (int k = 0; k < channels; ++k) dst[k] = static_cast<uint8_t>(((100 - a) * dst[k] + a * src[k]) / 100);
            // Coverage moves by the weight, not by a; from 102 at weight 60 it becomes 193, past
            // the peak, so this pixel takes no further change.
            m = static_cast<uint8_t>((w * 255 + (100 - w) * m) / 100);
        }
    }
}

void Retoucher::StampDodgeBurn(Point c) {
    const int r = brush_.side / 2;
    const int target = table_[128];
    const bool lighten = target > 128;
    const int channels = picture_.channels;
    for (int by = 0; by < brush_.side; ++by) {
        const int y = c.y - r + by;
        if (y < 0 || y >= picture_.height) continue;
        for (int bx = 0; bx < brush_.side; ++bx) {
            const int w = brush_.at(bx, by);
            const int x = c.x - r + bx;
            if (w <= 0 || x < 0 || x >= picture_.width) continue;
            uint8_t& m = coverage_[static_cast<std::size_t>(y) * picture_.width + x];
            const int tm = table_[m];
            if (tm == m || (lighten ? m >= target : m <= target)) continue;
            // This is the share of a full table step still needed to reach the target, capped at
            // w. On the first stamp m is 128 and tm is the target, so a equals w.
            const int a = std::clamp((target - m) * 100 / (tm - m), 0, w);
            uint8_t* p = PixelAt(x, y);
            for (int k = 0; k < channels; ++k) p[k] = static_cast<uint8_t>((a * table_[p[k]] + (100 - a) * p[k]) / 100);
            // Coverage follows the table by the weight; burning to target 100 at w 50 takes 128 to
            // 114, leaving less for later stamps.
            m = static_cast<uint8_t>(((100 - w) * m + w * tm) / 100);
        }
    }
}

}  // namespace kavio::editor
