/*
 * Checks the retouching tools: brush sides derived from the picture's longest side, brush weight
 * shapes, the lightening and darkening tone tables, and clone and dodge/burn strokes run through a
 * Retoucher. Each stroke test builds a gray Picture with Gray and hands its view to a Retoucher
 * with SetPicture before any stroke. It then reads pixels back with At, which, like Gray, counts y
 * from the top while the Picture stores rows bottom-up. Clone strokes need SetCloneSource first,
 * and dodge/burn strokes choose their table from the tool type and the swap flag.
 */
#include "editor/retouch.h"

#include <gtest/gtest.h>

#include "colour/colour_test_util.h"
#include "editor/edit_state.h"

namespace kavio::editor {
namespace {

using colour::testing::Picture;

// Gray picture whose pixel (x, y from the top) is fill(x, y).
template <typename F>
Picture Gray(int w, int h, F fill) {
    Picture p(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.px(x, h - 1 - y)[0] = static_cast<uint8_t>(fill(x, y));
    return p;
}
// Uses the same flip as Gray, so the coordinates read back match the ones the fill function saw.
int At(Picture& p, int x, int y) { return p.px(x, p.view.height - 1 - y)[0]; }

TEST(Brush, SidesFollowTheLongestSide) {
    struct Case {
        int longest, size, clone, dodge;
    };
    // On 100 pixels the dodge brush is 100 x 20 / 400 = 5, not 3.
    const Case cases[] = {{3000, 20, 75, 151}, {100, 20, 3, 5}, {10, 1, 3, 3}, {8000, 100, 1001, 2001}, {800, 4, 5, 9}};
    for (const Case& c : cases) {
        // Streaming longest/size into the message identifies the failing row.
        EXPECT_EQ(CloneBrushSide(c.longest, c.size), c.clone) << c.longest << "/" << c.size;
        EXPECT_EQ(DodgeBurnBrushSide(c.longest, c.size), c.dodge) << c.longest << "/" << c.size;
    }
}

TEST(Brush, WeightsFallFromTheCentreAndTransparencyScalesThem) {
    // A side of 21 gives radius 10 with the centre at (10, 10), so (0, 10) lies exactly on the rim
    // and (0, 0) lies beyond it.
    const Brush solid = MakeBrush(21, 0);
    EXPECT_EQ(solid.centre(), 100);
    EXPECT_EQ(solid.at(0, 0), 0);
    EXPECT_EQ(solid.at(0, 10), 0) << "the rim is at distance r";
    EXPECT_GT(solid.at(5, 10), 0);
    // (7, 10) is 3 from the centre and (5, 10) is 5 from it, so the nearer point must weigh at
    // least as much.
    EXPECT_LE(solid.at(5, 10), solid.at(7, 10));
    // The centre weight drops from 100 to 50 at transparency 50, and to 0 everywhere at 100.
    EXPECT_EQ(MakeBrush(21, 50).centre(), 50);
    for (uint8_t w : MakeBrush(21, 100).weight) ASSERT_EQ(w, 0);
}

TEST(ToneTables, ExposureHundredMovesEveryInnerLevelByOne) {
    const colour::ToneTable light = LighteningTable(100), dark = DarkeningTable(100);
    EXPECT_EQ(light[0], 0);
    EXPECT_EQ(light[255], 255);
    EXPECT_EQ(dark[0], 0);
    EXPECT_EQ(dark[255], 255);
    for (int v = 1; v <= 254; ++v) {
        ASSERT_EQ(light[v], v + 1) << v;
        ASSERT_EQ(dark[v], v - 1) << v;
    }
    // At exposure 0 both tables move a mid level such as 128 by more than 20 levels.
    EXPECT_GT(LighteningTable(0)[128], 150);
    EXPECT_LT(DarkeningTable(0)[128], 110);
}

TEST(Clone, WithoutASourceNothingChanges) {
    Picture pic = Gray(40, 40, [](int x, int) { return x * 5; });
    const Picture before = pic;
    Retoucher r;
    r.SetPicture(pic.view);
    // Without a source the stroke is refused, no pixel changes and no stroke is left open.
    EXPECT_FALSE(r.CloneStroke({{10, 10}, {20, 10}}, 20, 0));
    EXPECT_EQ(pic.bytes, before.bytes);
    EXPECT_FALSE(r.stroking());
}

TEST(Clone, OneStrokeNeverExceedsThePeakAndANewStrokeAddsMore) {
    // Black on the left, white on the right; the source lies in the white.
    Picture pic = Gray(400, 100, [](int x, int) { return x < 200 ? 0 : 255; });
    Retoucher r;
    r.SetPicture(pic.view);
    r.SetCloneSource({300, 50});
    // Back and forth over the same place: coverage caps the copy at the peak (50 %).
    const std::vector<Point> scrub = {{100, 50}, {110, 50}, {100, 50}, {110, 50}, {100, 50}};
    // Transparency 50 caps the copy at 255 x 50 / 100 = 127, plus 2 for rounding, however often
    // the brush passes over the same pixels.
    ASSERT_TRUE(r.CloneStroke(scrub, 40, 50));  // a 20-pixel brush
    int highest = 0;
    for (int x = 80; x < 130; ++x) highest = std::max(highest, At(pic, x, 50));
    EXPECT_GE(highest, 120);
    EXPECT_LE(highest, 255 * 50 / 100 + 2);
    EXPECT_EQ(At(pic, 10, 50), 0) << "outside the brush";

    // The second stroke copies from the same source over the same place and must add to what the
    // first stroke left.
    r.SetCloneSource({300, 50});
    ASSERT_TRUE(r.CloneStroke({{100, 50}}, 40, 50));
    EXPECT_GT(At(pic, 100, 50), highest) << "a second stroke lays down more";
}

TEST(Clone, TransparencyHundredChangesNothing) {
    Picture pic = Gray(100, 100, [](int x, int) { return x < 50 ? 0 : 255; });
    const Picture before = pic;
    Retoucher r;
    r.SetPicture(pic.view);
    r.SetCloneSource({80, 50});
    // Transparency 100 makes every brush weight 0 (as the brush test shows), so the stroke
    // succeeds yet leaves every byte unchanged.
    ASSERT_TRUE(r.CloneStroke({{20, 50}, {30, 50}}, 100, 100));
    EXPECT_EQ(pic.bytes, before.bytes);
}

TEST(Clone, PixelsWhoseSourceIsOffThePictureAreSkipped) {
    Picture pic = Gray(60, 60, [](int x, int) { return x * 4; });
    Retoucher r;
    r.SetPicture(pic.view);
    r.SetCloneSource({0, 30});                                // source 30 pixels left of the stroke point
    ASSERT_TRUE(r.CloneStroke({{40, 30}, {2, 30}}, 100, 0));  // and the stroke runs to the left edge
    // With the stroke starting at x 40 and the source at x 0, pixel x 3 would copy from x -37, off
    // the picture, so it keeps its fill 3 x 4 = 12; at x 40 the source holds 0, which pulls the
    // pixel below its own 160.
    EXPECT_EQ(At(pic, 3, 30), 12);
    EXPECT_LT(At(pic, 40, 30), 160) << "where the source exists the stroke copies";
}

TEST(DodgeBurn, EachToolMovesMidtonesItsWayAndLeavesWhiteAlone) {
    struct Case {
        int level, type;
        bool swap;
        int sign;  // expected direction at the stroke's centre
    };
    const Case cases[] = {
        {255, kDodgeType, false, 0},  // T[255] = 255
        {0, kBurnType, false, 0},     // T[0] = 0
        {128, kDodgeType, false, +1}, {128, kBurnType, false, -1},
        {128, kBurnType, true, +1},  // the held modifier turns burn into dodge
        {128, kDodgeType, true, -1},
    };
    for (const Case& c : cases) {
        Picture pic = Gray(100, 100, [&](int, int) { return c.level; });
        Retoucher r;
        r.SetPicture(pic.view);
        // The stroke goes out and back so the centre pixel is covered more than once within one
        // stroke.
        ASSERT_TRUE(r.DodgeBurnStroke({{50, 50}, {52, 50}, {50, 50}}, 20, 0, c.type, c.swap));
        const int d = At(pic, 50, 50) - c.level;
        // (d > 0) - (d < 0) turns the change into -1, 0 or +1 to compare with the expected sign.
        EXPECT_EQ((d > 0) - (d < 0), c.sign) << "level " << c.level << " type " << c.type << " swap " << c.swap;
        EXPECT_EQ(At(pic, 0, 0), c.level) << "outside the brush";
    }
}

TEST(DodgeBurn, OneStrokeAppliesTheTableAtMostOnceAndCoverageStartsInTheMiddle) {
    Picture pic = Gray(100, 100, [](int, int) { return 100; });
    Retoucher r;
    r.SetPicture(pic.view);
    // BeginDodgeBurn already paints at the first point, so the centre changes before any MoveTo.
    ASSERT_TRUE(r.BeginDodgeBurn({50, 50}, 20, 0, kDodgeType, false));
    EXPECT_EQ(r.coverage({0, 0}), 128) << "untouched coverage";
    const int once = At(pic, 50, 50);
    EXPECT_EQ(once, LighteningTable(0)[100]);
    // Alternating between x 54 and x 50 passes over the centre again within the same stroke; End
    // then closes the stroke.
    for (int i = 0; i < 6; ++i) r.MoveTo({i % 2 ? 50 : 54, 50});
    r.End();
    EXPECT_EQ(At(pic, 50, 50), once) << "scrubbing within one stroke adds nothing at the centre";
}

}  // namespace
}  // namespace kavio::editor
