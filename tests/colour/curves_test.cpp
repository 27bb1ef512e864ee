#include "colour/curves.h"

#include <gtest/gtest.h>

#include "colour_test_util.h"

namespace kavio::colour {
namespace {

using testing::Picture;

TEST(CurveTable, EdgeCases) {
    const ToneTable id = IdentityTable();
    EXPECT_EQ(BuildCurveTable({}), id);

    // Input black 20 and white 235 stretch the levels between onto 0..255.
    const ToneTable lv = BuildCurveTable({-20, 0, 0, 0, 20});
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(lv[i], 0) << i;
    for (int i = 235; i <= 255; ++i) EXPECT_EQ(lv[i], 255) << i;
    for (int i = 20; i <= 235; ++i) EXPECT_EQ(lv[i], (i - 20) * 255 / 215) << i;

    // Output black and white points lift and lower the ends.
    const ToneTable out = BuildCurveTable({20, 0, 0, 0, -20});
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[255], 235);

    const ToneTable up = BuildCurveTable({0, 0, 40, 0, 0});
    const ToneTable down = BuildCurveTable({0, 0, -40, 0, 0});
    EXPECT_LT(down[128], 128);
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[255], 255);
    for (int i = 1; i <= 254; ++i) {
        EXPECT_GT(up[i], i) << i;
        EXPECT_LE(down[i], i) << i;
    }
}

TEST(CurveTable, ExtremeValuesStayMonotonic) {
    for (int s : {-100, -20, 0, 60, 100})
        for (int m : {-100, 0, 100})
            for (int h : {-100, 0, 40, 100}) {
                const ToneTable t = BuildCurveTable({0, s, m, h, 0});
                for (int i = 1; i < 256; ++i) ASSERT_GE(t[i] + 1, t[i - 1]) << s << " " << m << " " << h << " @" << i;
            }
}

TEST(ApplyCurves, MaskBlendAndGray) {
    Picture p(3, 1, 3);
    const uint8_t bgr[3][3] = {{10, 100, 200}, {10, 100, 200}, {10, 100, 200}};
    for (int x = 0; x < 3; ++x) std::copy(bgr[x], bgr[x] + 3, p.px(x, 0));
    const uint8_t mask_bytes[4] = {0, 255, 128, 0};
    const MaskView mask{mask_bytes, 4};
    CurveApplication a;
    a.tables = BuildCurveTables({});
    a.tables.red.fill(0);  // inside: red to 0
    a.outside = BuildCurveTables({});
    a.mask = &mask;
    ASSERT_TRUE(ApplyCurves(p.view, a));
    EXPECT_EQ(p.px(0, 0)[2], 200);              // outside keeps
    EXPECT_EQ(p.px(1, 0)[2], 0);                // inside takes the inside table
    EXPECT_EQ(p.px(2, 0)[2], 200 * 127 / 255);  // half way

    Picture g(1, 1, 3);
    g.Fill(28, 150, 77);
    CurveApplication gray;
    gray.tables = BuildCurveTables({});
    gray.gray = true;
    ASSERT_TRUE(ApplyCurves(g.view, gray));
    const int expect = (28 * 11 + 150 * 59 + 77 * 30) / 100;
    EXPECT_EQ(g.px(0, 0)[0], expect);
    EXPECT_EQ(g.px(0, 0)[2], expect);
}

TEST(ApplyCurves, StoppedRunChangesNothing) {
    Picture p(8, 100, 3);
    p.Fill(50, 60, 70);
    const std::vector<uint8_t> before = p.bytes;
    CurveApplication a;
    a.tables = BuildCurveTables({{{0, 0, 50, 0, 0}, {0, 0, 50, 0, 0}, {0, 0, 50, 0, 0}}, false});
    a.progress = [](int done, int) { return done < 64; };
    EXPECT_FALSE(ApplyCurves(p.view, a));
    EXPECT_EQ(p.bytes, before);
}

// A picture of gray levels between lo and hi with a colour cast added.
Picture CastPicture(int lo, int hi, int dr, int dg, int db, int border = 0) {
    Picture p(100, 100, 3);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool edge = x < border || x >= 100 - border || y < border || y >= 100 - border;
            const int v = lo + (hi - lo) * ((x + y) % 100) / 99;
            uint8_t* px = p.px(x, y);
            px[0] = edge ? 0 : static_cast<uint8_t>(std::clamp(v + db, 0, 255));
            px[1] = edge ? 0 : static_cast<uint8_t>(std::clamp(v + dg, 0, 255));
            px[2] = edge ? 0 : static_cast<uint8_t>(std::clamp(v + dr, 0, 255));
        }
    return p;
}

double MeanAfter(const Picture& p, const CurveSet& set, int channel) {
    const CurveTables t = BuildCurveTables(set);
    const ToneTable* tab[3] = {&t.red, &t.green, &t.blue};
    double sum = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) sum += (*tab[channel])[p.view.row(y)[x * 3 + 2 - channel]];
    return sum / 10000;
}

TEST(AutoAnalyse, FindsEndPointsPastABlackBorder) {
    // A flat picture between 40 and 200 inside a black border: the border's
    // spike at level 0 must not decide the black point.
    Picture p = CastPicture(40, 200, 0, 0, 0, 12);
    CurveSet set;
    AutoCorrect(p.view, set, {});
    for (const ChannelCurve& c : set.channel) {
        EXPECT_LE(c.black, -38);
        EXPECT_GE(c.black, -42);
        EXPECT_GE(c.white, 53);
        EXPECT_LE(c.white, 57);
    }
}

TEST(AutoAnalyse, RegionIsTakenInsideTheCrop) {
    // Left half very dark, right half a 160..209 ramp: with the crop on the
    // right half, only the ramp decides the end points. Row 0 is the top.
    Picture p(100, 20, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) *p.px(x, y) = static_cast<uint8_t>(x < 50 ? 5 : 160 + (x - 50));
    CurveSet cropped, whole;
    AnalysisRegion r{0, 0, 1, 1, 50, 0, 100, 100};
    AutoAnalyse(p.view, r, 0, kAutoBlackPoints | kAutoWhitePoints, cropped);
    AutoAnalyse(p.view, {0, 0, 1, 1}, 0, kAutoBlackPoints | kAutoWhitePoints, whole);
    EXPECT_EQ(cropped.channel[0].black, -100);  // level 160, limited to -100
    EXPECT_EQ(cropped.channel[0].white, 255 - 209);
    EXPECT_EQ(whole.channel[0].black, -5);
    // A region that is empty is widened to one pixel.
    CurveSet point;
    AutoAnalyse(p.view, {0.7, 0.5, 0.7, 0.5}, 0, kAutoWhitePoints, point);
    EXPECT_EQ(point.channel[0].white, 255 - 180);
}

TEST(AutoAnalyse, NeutralStepsRemoveACastAndLeaveGrayAlone) {
    struct Case {
        int dr, dg, db;
        bool end_points;
    } cases[] = {{0, 0, 0, false},    {0, 0, 0, true},  {25, 0, -10, false}, {0, 20, 0, false},
                 {-15, 0, 20, false}, {25, 5, 0, true}, {0, 0, 30, true}};
    for (const Case& c : cases) {
        Picture p = CastPicture(60, 180, c.dr, c.dg, c.db);
        CurveSet set;
        AnalysisRegion all{0, 0, 1, 1};
        NeutralDropper(p.view, all, c.end_points, set);
        const double r = MeanAfter(p, set, 0), g = MeanAfter(p, set, 1), b = MeanAfter(p, set, 2);
        // Moving end points keeps the picture's black and white, which leaves a
        // small part of a strong cast; midtones remove it all.
        const double cast = std::max(std::abs(c.dr - c.dg), std::abs(c.db - c.dg));
        const double tol = c.end_points ? std::max(2.0, cast / 4) : 2.0;
        EXPECT_NEAR(r, g, tol) << c.dr << "," << c.dg << "," << c.db << " end " << c.end_points;
        EXPECT_NEAR(b, g, tol) << c.dr << "," << c.dg << "," << c.db << " end " << c.end_points;
        if (c.dr == 0 && c.dg == 0 && c.db == 0) {
            EXPECT_EQ(set, CurveSet{});
        }
    }
}

}  // namespace
}  // namespace kavio::colour
