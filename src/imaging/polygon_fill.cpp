/*
 * Converts closed polygons into a one-byte-per-pixel mask. FillEvenOdd keeps only finite,
 * non-horizontal edges of polygons with three or more points. For each row those edges reach, it
 * collects where they cross the row's centre line, sorts the crossings and inverts the pixels
 * between each pair. bytes must hold width × height bytes. Inverting rather than setting makes
 * overlapping areas cancel. FlattenCubic supplies straight segments for curved outlines.
 */
#include "imaging/polygon_fill.h"

#include <algorithm>
#include <cmath>

namespace kavio::imaging {

void FillEvenOdd(const std::vector<Polygon>& polygons, int width, int height, std::vector<uint8_t>& bytes) {
    if (width <= 0 || height <= 0) return;
    struct Edge {
        double x0, y0, x1, y1;
    };
    std::vector<Edge> edges;
    // Start inverted so the first edge sets both; with no edges the row loop below never runs.
    double top = height, bottom = -1;
    for (const Polygon& polygon : polygons) {
        if (polygon.size() < 3) continue;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const PointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
            if (a.y == b.y || !std::isfinite(a.x + a.y + b.x + b.y)) continue;  // horizontal edges cross no scanline
            edges.push_back({a.x, a.y, b.x, b.y});
            top = std::min({top, a.y, b.y});
            bottom = std::max({bottom, a.y, b.y});
        }
    }
    // Rows are clamped to the picture: edges spanning y 2.3 to 5.7 give rows 2 to 6.
    const int first = static_cast<int>(std::max(0.0, std::floor(top)));
    const int last = static_cast<int>(std::min(double(height - 1), std::ceil(bottom)));
    std::vector<double> xs;
    for (int y = first; y <= last; ++y) {
        const double cy = y + 0.5;
        xs.clear();
        for (const Edge& e : edges) {
            const double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
            if (cy < lo || cy >= hi) continue;  // half-open, so a shared vertex counts once
            // The edge's x at the centre line; its two y values differ, since horizontal edges
            // were dropped.
            xs.push_back(e.x0 + (cy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0));
        }
        std::sort(xs.begin(), xs.end());
        uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // With an odd count the last crossing is left unpaired.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            // Pixels whose centre lies between the pair.
            const double from = std::clamp(std::ceil(xs[i] - 0.5), 0.0, double(width));
            const double to = std::clamp(std::ceil(xs[i + 1] - 0.5), 0.0, double(width));
            for (long x = static_cast<long>(from); x < static_cast<long>(to); ++x) row[x] ^= 0xFF;
        }
    }
}

void FlattenCubic(PointF a, PointF b, PointF c, PointF d, Polygon& out) {
    // Enough segments that none strays more than about a quarter pixel from the curve.
    const double spread = std::max(
        {std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - b.x, c.y - b.y), std::hypot(d.x - c.x, d.y - c.y)});
    // Uses the square root of twice the longest control leg, from 1 to 256 steps: a longest leg of
    // 50 gives 10 steps. A non-finite length gives one straight step to d.
    const int steps = std::isfinite(spread) ? std::clamp(static_cast<int>(std::sqrt(spread * 2)), 1, 256) : 1;
    // Starts at 1 because a is already in out; the last step, t = 1, lands exactly on d.
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps, u = 1 - t;
        const double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
        out.push_back({k0 * a.x + k1 * b.x + k2 * c.x + k3 * d.x, k0 * a.y + k1 * b.y + k2 * c.y + k3 * d.y});
    }
}

}  // namespace kavio::imaging
