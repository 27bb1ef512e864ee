#include "imaging/polygon_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace kavio::imaging {
namespace {

int Count(const std::vector<uint8_t>& bytes) {
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), uint8_t{255}));
}

// A circle drawn as four cubic curves covers the circle's area: the curves
// are followed, not cut short to the square through their anchors.
TEST(PolygonFill, FlattenedCurvesFollowTheCircle) {
    const double r = 40, c = 50, k = 0.5523 * r;
    Polygon circle = {{c + r, c}};
    FlattenCubic({c + r, c}, {c + r, c + k}, {c + k, c + r}, {c, c + r}, circle);
    FlattenCubic({c, c + r}, {c - k, c + r}, {c - r, c + k}, {c - r, c}, circle);
    FlattenCubic({c - r, c}, {c - r, c - k}, {c - k, c - r}, {c, c - r}, circle);
    FlattenCubic({c, c - r}, {c + k, c - r}, {c + r, c - k}, {c + r, c}, circle);
    std::vector<uint8_t> bytes(100 * 100, 0);
    FillEvenOdd({circle}, 100, 100, bytes);
    EXPECT_NEAR(Count(bytes), M_PI * r * r, 0.01 * M_PI * r * r);
    EXPECT_EQ(bytes[50 * 100 + 50], 255);
    EXPECT_EQ(bytes[15 * 100 + 15], 0);  // inside the square, outside the circle
}

// Overlapping polygons cancel (even-odd), parts beyond the picture are cut,
// and broken coordinates fill nothing.
TEST(PolygonFill, EvenOddClippedAndSafe) {
    const Polygon big = {{-10, -10}, {30, -10}, {30, 30}, {-10, 30}};
    const Polygon hole = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    std::vector<uint8_t> bytes(20 * 20, 0);
    FillEvenOdd({big, hole}, 20, 20, bytes);
    EXPECT_EQ(Count(bytes), 400 - 100);
    EXPECT_EQ(bytes[10 * 20 + 10], 0);
    std::vector<uint8_t> none(20 * 20, 0);
    FillEvenOdd({{{NAN, 0}, {10, 10}, {0, 10}}, {{0, 0}, {1e300, 1}, {0, 2}}}, 20, 20, none);
    EXPECT_LE(Count(none), 20 * 2);
}

}  // namespace
}  // namespace kavio::imaging
