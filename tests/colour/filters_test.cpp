#include "colour/filters.h"

#include <gtest/gtest.h>

#include "colour/lab_filter.h"
#include "colour_test_util.h"

namespace kavio::colour {
namespace {

using testing::Picture;

Picture Noise(int32_t w, int32_t h, int channels, int base, int spread, unsigned seed = 7) {
    Picture p(w, h, channels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * channels; ++x) {
            seed = seed * 1103515245u + 12345u;
            p.view.row(y)[x] = static_cast<uint8_t>(
                std::clamp(base + static_cast<int>((seed >> 16) % (2 * spread + 1)) - spread, 0, 255));
        }
    return p;
}

double Variance(const Picture& p, int channel) {
    double s = 0, s2 = 0, n = 0;
    for (int32_t y = 2; y < p.view.height - 2; ++y)
        for (int32_t x = 2; x < p.view.width - 2; ++x) {
            const double v = p.view.row(y)[x * p.view.channels + channel];
            s += v;
            s2 += v * v;
            ++n;
        }
    return s2 / n - (s / n) * (s / n);
}

TEST(HueSaturationLightness, Table) {
    struct Case {
        uint8_t b, g, r;
        int hue, sat, light;
        uint8_t eb, eg, er;
        int tol;
    } cases[] = {
        {30, 140, 220, 360, 0, 0, 30, 140, 220, 0},    // a full turn changes nothing
        {30, 140, 220, 0, -100, 0, 125, 125, 125, 0},  // no saturation: gray at the lightness
        {0, 0, 255, 120, 0, 0, 0, 255, 0, 2},          // red turned a third becomes green
        {0, 0, 255, 240, 0, 0, 255, 0, 0, 2},          // and two thirds blue
        {100, 100, 100, 45, 50, 0, 100, 100, 100, 0},  // gray has no hue to turn
        {100, 100, 100, 0, 0, -100, 0, 0, 0, 0},       // no lightness: black
    };
    for (const Case& c : cases) {
        Picture p(2, 2, 3);
        p.Fill(c.b, c.g, c.r);
        ASSERT_TRUE(ShiftHueSaturationLightness(p.view, c.hue, c.sat, c.light));
        EXPECT_NEAR(p.px(1, 1)[0], c.eb, c.tol) << c.hue << " " << c.sat << " " << c.light;
        EXPECT_NEAR(p.px(1, 1)[1], c.eg, c.tol) << c.hue << " " << c.sat << " " << c.light;
        EXPECT_NEAR(p.px(1, 1)[2], c.er, c.tol) << c.hue << " " << c.sat << " " << c.light;
    }
}

TEST(Sharpen, ThresholdSparesSmoothEdges) {
    // A straight edge: every pixel has a neighbour of its own level along the
    // edge, so its local contrast is 0 and a threshold of 5 leaves it alone.
    Picture p(20, 20, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) *p.px(x, y) = x < 10 ? 80 : 160;
    const std::vector<uint8_t> before = p.bytes;
    ASSERT_TRUE(Sharpen(p.view, 150, 10, 5));
    EXPECT_EQ(p.bytes, before);
}

TEST(Sharpen, EdgesGainContrastFlatAndBorderStay) {
    Picture p(20, 20, 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) std::fill(p.px(x, y), p.px(x, y) + 3, x < 10 ? 80 : 160);
    const std::vector<uint8_t> before = p.bytes;
    ASSERT_TRUE(Sharpen(p.view, 150, 10, 0));
    EXPECT_LT(p.px(9, 10)[1], 80);                                             // dark side of the edge darker
    EXPECT_GT(p.px(10, 10)[1], 160);                                           // light side lighter
    EXPECT_EQ(p.px(3, 10)[1], 80);                                             // flat areas keep their level
    for (int x = 0; x < 20; ++x) EXPECT_EQ(p.px(x, 0)[1], before[x * 3 + 1]);  // first and last rows
}

TEST(Sharpen, ZeroStrengthPassDoesNotBlur) {
    // Radius 5 is one full pass and no partial one; a partial pass of strength 0
    // would still blur the copy, so radius 5 and radius 5 with a zero pass agree.
    Picture a = Noise(16, 16, 1, 128, 40);
    Picture blur = a;
    ASSERT_TRUE(BlurPass(blur.view, 0));
    EXPECT_EQ(blur.bytes, a.bytes);
}

TEST(Sharpen, StripsAdvanceOnVeryWidePictures) {
    EXPECT_EQ(SharpenStripRows(6000000, 100), 3);
    EXPECT_EQ(SharpenStripRows(3000, 5000), 1666);
    Picture p = Noise(600000, 6, 3, 128, 30);
    EXPECT_TRUE(Sharpen(p.view, 100, 5, 0));
}

TEST(RemoveNoise, SmoothsShadowsOnly) {
    int w[256];
    NoiseWeights(40, 40, w);  // no ramp: a step, not a division by zero
    EXPECT_EQ(w[39], 255);
    EXPECT_EQ(w[40], 0);
    NoiseWeights(20, 60, w);
    EXPECT_EQ(w[19], 255);
    EXPECT_EQ(w[40], 127);
    EXPECT_EQ(w[60], 0);

    Picture dark = Noise(40, 40, 1, 20, 10), light = Noise(40, 40, 1, 200, 10);
    const double dv = Variance(dark, 0);
    const std::vector<uint8_t> light_before = light.bytes;
    ASSERT_TRUE(RemoveNoise(dark.view, 20, 40, 60));
    ASSERT_TRUE(RemoveNoise(light.view, 20, 40, 60));
    EXPECT_LT(Variance(dark, 0), dv / 4);
    EXPECT_EQ(light.bytes, light_before);
}

TEST(RankFilter, MedianAndClampedRadius) {
    std::vector<uint8_t> plane(15 * 15, 100);
    plane[7 * 15 + 7] = 250;  // a bright speck
    plane[3 * 15 + 7] = 10;   // a dark one
    std::vector<uint8_t> m = plane;
    ASSERT_TRUE(RankFilterPlane(m.data(), 15, 15, 1, 50));
    EXPECT_EQ(m[7 * 15 + 7], 100);  // the median lowers what lies above it
    EXPECT_EQ(m[3 * 15 + 7], 10);   // and leaves what lies below
    std::vector<uint8_t> r = plane;
    ASSERT_TRUE(RankFilterPlane(r.data(), 15, 15, 2, 10));
    EXPECT_EQ(r[7 * 15 + 7], 100);
    EXPECT_EQ(r[3 * 15 + 7], 100);  // the second pass raises the dark speck
    // A radius from a settings file far beyond the window keeps to 29 x 29.
    std::vector<uint8_t> big(40 * 40, 0);
    big[20 * 40 + 20] = 255;
    ASSERT_TRUE(RankFilterPlane(big.data(), 40, 40, 1e9, 50));
    EXPECT_EQ(big[20 * 40 + 20], 0);
    EXPECT_TRUE(RankFilterPlane(big.data(), 40, 40, -3, 500));
}

TEST(LabFilter, MaskWeights) {
    EXPECT_EQ(LabMaskWeight(0), 255);
    EXPECT_EQ(LabMaskWeight(24), 255);
    EXPECT_EQ(LabMaskWeight(25), 255);
    EXPECT_EQ(LabMaskWeight(79), 4);
    EXPECT_EQ(LabMaskWeight(80), 0);
}

}  // namespace
}  // namespace kavio::colour
