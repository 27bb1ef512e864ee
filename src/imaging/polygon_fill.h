// The even-odd scanline fill shared by the lasso selection and the clipping
// path of EPS previews: closed polygons become one byte per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace kavio::imaging {

struct PointF {
    double x = 0, y = 0;  // pixels, y from the top
};
using Polygon = std::vector<PointF>;

// Flips every pixel whose centre lies inside an odd number of the polygons'
// edges between 0 and 255 (polygons overlap by exclusive-or); rows top-down
// without padding, width x height bytes.
void FillEvenOdd(const std::vector<Polygon>& polygons, int width, int height, std::vector<uint8_t>& bytes);

// Appends the cubic Bezier from a (a already in out) through the controls b
// and c to d, as short straight segments.
void FlattenCubic(PointF a, PointF b, PointF c, PointF d, Polygon& out);

}  // namespace kavio::imaging
