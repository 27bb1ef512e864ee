#include "editor/selection_mask.h"

#include <gtest/gtest.h>

namespace kavio::editor {
namespace {

Outline Box(int l, int t, int r, int b) { return {{l, t}, {r, t}, {r, b}, {l, b}}; }

TEST(FillOutlines, EvenOddOverAllOutlinesDropsTwiceEnclosedAreas) {
    const Mask m = FillOutlines({Box(10, 10, 30, 30), Box(20, 20, 40, 40)}, 50, 50);
    EXPECT_EQ(m.at(15, 15), 255);
    EXPECT_EQ(m.at(25, 25), 0) << "inside both";
    EXPECT_EQ(m.at(35, 35), 255);
    EXPECT_EQ(m.at(5, 5), 0);
    // Edges are half-open: [10, 30) in both directions.
    EXPECT_EQ(m.at(10, 10), 255);
    EXPECT_EQ(m.at(29, 15), 255);
    EXPECT_EQ(m.at(30, 15), 0);
    // A triangle sticking out of the picture is clipped, not wrapped.
    const Mask t = FillOutlines({{{-20, -20}, {30, 5}, {-20, 40}}}, 20, 20);
    EXPECT_EQ(t.at(0, 5), 255);
    EXPECT_EQ(t.at(19, 19), 0);
    // Too few points make no area.
    EXPECT_EQ(FillOutlines({{{1, 1}, {5, 5}}}, 10, 10).at(3, 3), 0);
}

TEST(FeatherKernel, ConeFromTheCentreWithAOneLevelRim) {
    int k = 0;
    const std::vector<uint8_t> kernel = FeatherKernel(30, &k);
    ASSERT_EQ(k, 31);
    auto at = [&](int i, int j) { return int(kernel[static_cast<std::size_t>(j) * k + i]); };
    EXPECT_EQ(at(15, 15), 255);
    EXPECT_EQ(at(20, 15), 10 * 255 / 15);
    EXPECT_EQ(at(29, 15), 17);
    // The rim at distance 15 is 0, lifted to 1 beside a value of at least 2
    // toward the centre; the corners stay 0.
    EXPECT_EQ(at(30, 15), 1);
    EXPECT_EQ(at(0, 15), 1);
    EXPECT_EQ(at(0, 0), 0);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) ASSERT_EQ(at(i, j), at(k - 1 - i, k - 1 - j)) << "symmetric at " << i << "," << j;
}

TEST(SelectionMask, FeatherTenOnSixHundredFallsOverFifteenPixels) {
    // 600 x 400, FEATHER 10: q = 30, a 31 x 31 cone of radius 15.
    LassoSettings o;
    o.feather = 10;
    const Mask m = BuildSelectionMask({Box(200, 100, 400, 300)}, 600, 400, o);
    ASSERT_EQ(m.width, 600);
    // The mask is 255 where the picture is kept; the feather falls inward from the lasso's edge.
    EXPECT_EQ(m.at(199, 200), 255);
    for (int d = 1; d < 15; ++d) EXPECT_EQ(m.at(199 + d, 200), (15 - d) * 255 / 15) << "d = " << d;
    EXPECT_LE(m.at(199 + 15, 200), 1);
    EXPECT_EQ(m.at(199 + 16, 200), 0);
    EXPECT_EQ(m.at(300, 200), 0);
    EXPECT_EQ(m.at(10, 10), 255);
}

TEST(SelectionMask, InvertAndFeatherInsideChooseWhichSideChangesAndWhereTheFeatherGoes) {
    struct Case {
        bool invert, inside;
        int feather;
        int deep_inside, deep_outside;  // far from the edge
        int just_inside, just_outside;  // 3 pixels from the edge
    };
    const Case cases[] = {
        {false, false, 0, 0, 255, 0, 255},   {true, false, 0, 255, 0, 255, 0},
        {false, true, 0, 0, 255, 0, 255},    {false, false, 10, 0, 255, 204, 255},  // feather grows into the lasso
        {false, true, 10, 0, 255, 0, 68},                                           // feather grows out of the lasso
        {true, false, 10, 255, 0, 255, 187}, {true, true, 10, 255, 0, 51, 0},
    };
    for (const Case& c : cases) {
        LassoSettings o;
        o.invert = c.invert;
        o.feather_inside = c.inside;
        o.feather = c.feather;
        const Mask m = BuildSelectionMask({Box(200, 100, 400, 300)}, 600, 400, o);
        const std::string what = "invert " + std::to_string(c.invert) + " inside " + std::to_string(c.inside) +
                                 " feather " + std::to_string(c.feather);
        EXPECT_EQ(m.at(300, 200), c.deep_inside) << what;
        EXPECT_EQ(m.at(20, 20), c.deep_outside) << what;
        EXPECT_EQ(m.at(202, 200), c.just_inside) << what;
        EXPECT_EQ(m.at(196, 200), c.just_outside) << what;
    }
}

TEST(SelectionMask, LargePicturesFeatherAReducedCopy) {
    LassoSettings o;
    o.feather = 10;
    const int w = 2400, h = 1600;  // reduced by 4 to 600 x 400, so the cone spans about 60 pixels here
    const Mask m = BuildSelectionMask({Box(800, 400, 1600, 1200)}, w, h, o);
    ASSERT_EQ(m.bytes.size(), std::size_t(w) * h);
    EXPECT_EQ(m.at(799, 800), 255) << "the unfeathered mask is kept";
    EXPECT_EQ(m.at(1200, 800), 0);
    int previous = 255;
    for (int x = 800; x < 880; ++x) {
        ASSERT_LE(m.at(x, 800), previous) << x;
        previous = m.at(x, 800);
    }
    EXPECT_GT(m.at(830, 800), 60);
    EXPECT_LT(m.at(830, 800), 200);
    EXPECT_EQ(m.at(880, 800), 0);
}

TEST(SelectionMask, BottomUpRowsMatchThePictureOrder) {
    Mask m = FillOutlines({Box(0, 0, 4, 1)}, 4, 3);
    const std::vector<uint8_t> rows = BottomUp(m);
    EXPECT_EQ(rows[2 * 4], 255) << "the top row is stored last";
    EXPECT_EQ(rows[0], 0);
}

}  // namespace
}  // namespace kavio::editor
