/*
 * Checks the size arithmetic FitSize and PlaceInRect, the limits and automatic method choice of
 * CreateResampler, ResampleBlock in its block form and in its row-callback form, and the geometry
 * operations on pictures kept in an ImageTable. Most resampling cases feed a gradient from
 * test_util and measure the mean error against the ideal ramp, plus orientation by comparing the
 * top and bottom rows. Hand-built pictures, a checkerboard and a numbered picture whose pixels
 * hold 10 * y + x, let exact values be traced through boxes, rotations and crops. Tests that
 * allocate finish by asserting the MemoryAccount has no live blocks, so replaced and freed
 * pictures must return their memory.
 */
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace kavio::imaging {
namespace {

TEST(FitSize, KeepsAspectInsideBox) {
    struct Case {
        int32_t bw, bh, w, h, ew, eh;
    };
    // 4000 x 3000 into a 160 box gives 160 x 120; 100 x 100 is enlarged to 160; 1001 x 3 into 200
    // gives 3 * 200 / 1001 = 0.6, kept at one row; in a 300 x 100 box the height limits 200 x 100
    // to its own size.
    const Case cases[] = {
        {160, 160, 4000, 3000, 160, 120}, {160, 160, 3000, 4000, 120, 160}, {160, 160, 100, 100, 160, 160},
        {200, 200, 1001, 3, 200, 1},      {300, 100, 200, 100, 200, 100},
    };
    for (const Case& c : cases) {
        int32_t w, h;
        FitSize(c.bw, c.bh, c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

TEST(FitSize, PlacementReducesOnlyLargePictures) {
    struct Case {
        int32_t w, h;
        bool fit;
        Placement want;
    };
    // In 200 x 200, a smaller picture keeps its size and is centred at (50, 75), while with fit it
    // grows to 200 x 100 centred at y 50; 800 x 200 shrinks to 200 x 50 at y 75.
    const Case cases[] = {
        {100, 50, false, {50, 75, 100, 50}},  // smaller: own size, centred
        {100, 50, true, {0, 50, 200, 100}},   // asked to fit: enlarged
        {400, 400, false, {0, 0, 200, 200}},
        {800, 200, false, {0, 75, 200, 50}},
    };
    for (const Case& c : cases) {
        const Placement p = PlaceInRect(200, 200, c.w, c.h, c.fit);
        EXPECT_EQ(p.x, c.want.x) << c.w;
        EXPECT_EQ(p.y, c.want.y) << c.w;
        EXPECT_EQ(p.width, c.want.width) << c.w;
        EXPECT_EQ(p.height, c.want.height) << c.w;
    }
}

TEST(Resampler, LimitsAndAutomaticMethod) {
    struct Case {
        int32_t sw, sh, dw, dh;
        double scale;
        int method, bpp, error, picked;
    };
    const Case cases[] = {
        {4, 100, 50, 50, 0, 1, 3, kResampleBadSize, 0},    {30001, 100, 50, 50, 0, 1, 3, kResampleBadSize, 0},
        {100, 100, 50, 50, 0, 1, 2, kResampleBadDepth, 0}, {100, 100, 50, 50, 0, 6, 3, kResampleBadMethod, 0},
        {100, 100, 0, 0, 400, 1, 3, kResampleBadScale, 0}, {100, 100, 150, 150, 0, 4, 3, kResampleBadScale, 0},
        {100, 100, 150, 150, 0, 5, 3, 0, kHighQuality},    {100, 100, 250, 250, 0, 5, 3, 0, kNearest},
    };
    for (const Case& c : cases) {
        int32_t dw = c.dw, dh = c.dh;
        // The destination sides go in by pointer because a scale can set them.
        ResamplerResult r = CreateResampler(c.sw, c.sh, &dw, &dh, c.scale, c.method, c.bpp);
        EXPECT_EQ(r.error, c.error) << c.sw << " method " << c.method;
        if (c.picked) {
            ASSERT_TRUE(r.state);
            EXPECT_EQ(r.state->method(), c.picked);
        }
    }
}

// Mean absolute difference between a resampled gradient and the ideal one.
double GradientError(const DecodedImage& d) {
    double err = 0;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) {
            const double r = x * 255.0 / (d.width - 1);
            err += std::abs(d.top_row(y)[3 * x + 2] - r);
        }
    return err / (d.width * d.height);
}

TEST(Resampler, EveryMethodKeepsPictureAndOrientation) {
    MemoryAccount mem;
    DecodedImage src = testing::Gradient(mem, 400, 300, 3);
    struct Case {
        int method;
        int32_t w, h;
        double tolerance;
    };
    // Bilinear is given more tolerance as the reduction grows: 8 for 40 x 30 and 12 for 20 x 15.
    const Case cases[] = {
        {kNearest, 160, 120, 3},     {kNearest, 900, 700, 3},     {kBilinear, 160, 120, 3},
        {kBilinear, 40, 30, 8},      {kBilinear, 20, 15, 12},     {kHighQuality, 160, 120, 3},
        {kHighQuality, 300, 225, 3}, {kHighQuality, 800, 600, 3}, {kBoxRow, 160, 120, 3},
    };
    for (const Case& c : cases) {
        DecodedImage out = ResampleBlock(mem, src, c.w, c.h, c.method);
        ASSERT_TRUE(out.block) << c.method;
        EXPECT_EQ(out.width, c.w);
        EXPECT_LT(GradientError(out), c.tolerance) << "method " << c.method << " to " << c.w;
        // Top stays top: green rises downward, so the bottom row is brighter.
        EXPECT_LT(out.top_row(0)[1], out.top_row(c.h - 1)[1]) << c.method;
    }
}

TEST(Resampler, BoxAverageOfSmallScales) {
    // A checkerboard of single pixels averages to mid-gray whatever the box size.
    MemoryAccount mem;
    for (int32_t dst : {10, 5}) {  // scales 0.1 (5 x 5 box) and 0.05 (7 x 7 box)
        DecodedImage src;
        src.block = AllocPixelBlock(mem, 100, 100, 1);
        src.width = src.height = 100;
        src.channels = 1;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x) src.top_row(y)[x] = ((x + y) & 1) ? 255 : 0;
        DecodedImage out = ResampleBlock(mem, src, dst, dst, kBilinear);
        ASSERT_TRUE(out.block);
        // An odd box over a checkerboard: (n*n +- 1) / 2 white pixels of n*n.
        const int n = dst == 10 ? 5 : 7;
        // lo is the floor of the mean with one fewer white pixel than black, hi the ceiling with
        // one more; for n = 5 that is 12 * 255 / 25 = 122 and (13 * 255 + 24) / 25 = 133, for n =
        // 7 it is 124 and 131.
        const int lo = (n * n - 1) / 2 * 255 / (n * n), hi = ((n * n + 1) / 2 * 255 + n * n - 1) / (n * n);
        for (int32_t x = 0; x < dst; ++x) {
            // Only the middle row is checked.
            EXPECT_GE(out.top_row(dst / 2)[x], lo);
            EXPECT_LE(out.top_row(dst / 2)[x], hi);
        }
    }
}

TEST(Resampler, BoxOfTwoIsTheRoundedMeanOfEachPair) {
    MemoryAccount mem;
    for (const int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        DecodedImage src;
        src.block = AllocPixelBlock(mem, 10, 6, channels);
        src.width = 10;
        src.height = 6;
        src.channels = channels;
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t i = 0; i < 10 * channels; ++i) src.top_row(y)[i] = uint8_t(i * 37 + (i & 1) * 200);
        DecodedImage out = ResampleBlock(mem, src, 5, 3, kBoxRow);
        ASSERT_TRUE(out.block);
        for (int32_t y = 0; y < 3; ++y) {
            const uint8_t* row = src.top_row(0);  // every row alike: only the pairs matter
            for (int32_t x = 0; x < 5; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int a = row[(2 * x) * channels + c], b = row[(2 * x + 1) * channels + c];
                    // The six identical rows become three, so only the horizontal pairs decide
                    // each value, rounded half up.
                    EXPECT_EQ(out.top_row(y)[x * channels + c], (a + b + 1) / 2) << x << "," << y;
                }
        }
    }
}

// Rows read in place through a callback come out as the block form gives
// them, with the store step applied to each row; a stop ends the resample
// with nothing. Both the streaming resampler and the area average for sides
// under five pixels are covered.
TEST(Resampler, RowSourceFormStoresEachRowAndStops) {
    MemoryAccount mem;
    DecodedImage src = testing::Gradient(mem, 400, 300, 3);
    // The store step reverses each pixel's bytes, which is why the comparison below mirrors the
    // channel index.
    auto swap = [](const uint8_t* row, uint8_t* out, int32_t width) {
        for (int32_t x = 0; x < width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    };
    // 160 x 120 goes through the streaming resampler; 200 x 3 has a side under five, so the area
    // average serves.
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{200, 3}}) {
        SCOPED_TRACE(h);
        DecodedImage block = ResampleBlock(mem, src, w, h, kBoxRow);
        ASSERT_TRUE(block.block);
        int32_t reported = 0;
        // rows_done returns true only while its argument equals its own call count, so any report
        // out of step ends the resample, and the final count must equal the height.
        ResampleSink sink{swap, [&](int32_t rows) { return ++reported == rows; }};
        DecodedImage rows = ResampleBlock(
            mem, 400, 300, 3, [&](int32_t y) { return src.top_row(y); }, w, h, kBoxRow, sink);
        ASSERT_TRUE(rows.block);
        EXPECT_EQ(reported, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(rows.top_row(y)[3 * x + c], block.top_row(y)[3 * x + 2 - c]) << x << "," << y;

        int32_t after_stop = 0;
        // Refuses at the second row; after_stop counts reports beyond it, which must never come.
        sink.rows_done = [&](int32_t rows_in) {
            after_stop += rows_in > 2;
            return rows_in < 2;
        };
        EXPECT_FALSE(ResampleBlock(
                         mem, 400, 300, 3, [&](int32_t y) { return src.top_row(y); }, w, h, kBoxRow, sink)
                         .block);
        EXPECT_EQ(after_stop, 0);
    }
}

TEST(Resampler, ElongatedPicturesAreReducedToo) {
    // A side under the streaming resampler's minimum must not keep a strip at
    // full size; the short side keeps at least one pixel.
    MemoryAccount mem;
    struct Case {
        int32_t w, h, longest, want_w, want_h;
    };
    // 256 x 4 at 200 gives 4 * 200 / 256 = 3.1, so 3 rows; 3000 x 2 at 100 gives 0.07, raised to
    // one row.
    const Case cases[] = {
        {256, 4, 200, 200, 3},  {1000, 10, 200, 200, 2}, {10, 1000, 200, 2, 200},
        {3000, 2, 100, 100, 1}, {4, 4, 2, 2, 2},
    };
    for (const Case& c : cases) {
        DecodedImage img = testing::Gradient(mem, c.w, c.h, 3);
        // ScaleBlockToFit replaces the picture in place; the blocks it replaces must be released,
        // as the final check shows.
        ASSERT_TRUE(ScaleBlockToFit(mem, img, c.longest)) << c.w << "x" << c.h;
        EXPECT_EQ(img.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(img.height, c.want_h) << c.w << "x" << c.h;
        if (img.width > 10) {
            EXPECT_LT(GradientError(img), 4) << c.w << "x" << c.h;
        }
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

class Geometry : public ::testing::Test {
protected:
    MemoryAccount mem;
    // The table allocates through the fixture's account, so the live-block checks cover stored
    // pictures too.
    ImageTable table{mem};
    // 8-bit picture whose pixel value encodes its position: 10 * y + x (top row y = 0).
    ImageHandle Numbered(int32_t w, int32_t h) {
        DecodedImage d;
        d.block = AllocPixelBlock(mem, w, h, 1);
        d.width = w;
        d.height = h;
        d.channels = 1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) d.top_row(y)[x] = static_cast<uint8_t>(10 * y + x);
        return table.StoreImage(std::move(d), PixelMode::Gray);
    }
    uint8_t At(ImageHandle h, int32_t x, int32_t y) {
        int32_t w, ht;
        uint8_t* rows = table.GetImageBits(h, &w, &ht);
        // The table's rows run bottom-up with padded stride, so picture row y is stored row ht - 1
        // - y.
        const uint8_t v = rows[RowStride(w, 1) * static_cast<std::size_t>(ht - 1 - y) + x];
        table.ReleaseImageBits(h);
        return v;
    }
};

TEST_F(Geometry, RotationsMoveCornersCounterClockwise) {
    struct Case {
        int angle;
        int32_t w, h;
        uint8_t top_left, top_right, bottom_left;
    };
    // Source 3 wide, 2 high: top row 0 1 2, bottom row 10 11 12.
    const Case cases[] = {
        {90, 2, 3, 2, 12, 0},  // the top row becomes the left column, read bottom to top
        {180, 3, 2, 12, 10, 2},
        {270, 2, 3, 10, 0, 12},
        {-180, 3, 2, 2, 0, 12},  // mirror left-right
    };
    for (const Case& c : cases) {
        ImageHandle h = Numbered(3, 2);
        ASSERT_TRUE(RotateImage(table, h, c.angle));
        int32_t w, ht;
        int bits;
        table.GetImageSize(h, &w, &ht, &bits);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(ht, c.h);
        EXPECT_EQ(At(h, 0, 0), c.top_left) << c.angle;
        EXPECT_EQ(At(h, w - 1, 0), c.top_right) << c.angle;
        EXPECT_EQ(At(h, 0, ht - 1), c.bottom_left) << c.angle;
        table.FreeImage(h);
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST_F(Geometry, CropOutsideGivesWhiteMargin) {
    ImageHandle h = Numbered(10, 10);
    // Edges are percentages: -10% of 10 pixels adds one white column on the left, so 11 columns,
    // with original column 0 at x 1.
    ASSERT_TRUE(CropImage(table, h, -10, 0, 100, 100));
    int32_t w, ht;
    int bits;
    table.GetImageSize(h, &w, &ht, &bits);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(ht, 10);
    EXPECT_EQ(At(h, 0, 3), 255);
    EXPECT_EQ(At(h, 1, 3), 30);
    EXPECT_EQ(At(h, 10, 9), 99);

    ImageHandle g = Numbered(10, 10);
    // 20% to 60% of 10 keeps columns 2 to 5, and 30% to 80% keeps rows 3 to 7, so the top-left
    // value is 32.
    ASSERT_TRUE(CropImage(table, g, 20, 30, 60, 80));
    table.GetImageSize(g, &w, &ht, &bits);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(ht, 5);
    EXPECT_EQ(At(g, 0, 0), 32);
    // A rectangle that starts outside and ends inside never writes past the new block.
    ImageHandle k = Numbered(10, 10);
    ASSERT_TRUE(CropImage(table, k, -50, -50, 20, 20));
    // Equal left and right edges give no columns, and the crop is refused.
    EXPECT_FALSE(CropImage(table, k, 50, 50, 50, 80)) << "empty crop";
    table.FreeImage(h);
    table.FreeImage(g);
    table.FreeImage(k);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST_F(Geometry, CropKeepsThePixelSizeItWasDrawnWith) {
    // Rectangles as the crop tool stores them: pixel edges in percent, rounded to thousandths.
    const struct {
        int32_t size;
        double from, to;
        int32_t length, first;  // pixels kept and the first column kept
    } rows[] = {
        {3000, 33.334, 40.0, 200, 1000},    // the left edge rounded up a hair
        {3000, 33.333, 39.999, 200, 1000},  // both edges rounded down
        {1000, 10.0, 30.0, 200, 100},      {300, 0.0, 60.0, 180, 0}, {641, 12.325, 43.526, 200, 79},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.size << " " << r.from << ".." << r.to);
        // For 641 pixels, 12.325% is 79.0 and 43.526% is 279.0, so 200 columns starting at 79; the
        // expected values wrap to eight bits like the picture.
        EXPECT_EQ(CroppedLength(r.size, r.from, r.to), r.length);
        ImageHandle h = Numbered(r.size, 4);
        ASSERT_TRUE(CropImage(table, h, r.from, 0, r.to, 100));
        int32_t w, ht;
        int bits;
        table.GetImageSize(h, &w, &ht, &bits);
        EXPECT_EQ(w, r.length);
        EXPECT_EQ(ht, 4);
        EXPECT_EQ(At(h, 0, 1), static_cast<uint8_t>(10 + r.first));
        EXPECT_EQ(At(h, w - 1, 1), static_cast<uint8_t>(10 + r.first + r.length - 1));
        table.FreeImage(h);
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST_F(Geometry, CropShadeOnThenOffRestoresEvenValues) {
    ImageHandle h = Numbered(10, 10);
    ImageInfo crop;
    crop.crop_left = 20;
    crop.crop_top = 20;
    crop.crop_right = 80;
    crop.crop_bottom = 80;
    // 20% to 80% of 10 pixels puts the border line on columns and rows 2 and 7.
    ASSERT_TRUE(ApplyCropShade(table, h, crop, true));
    EXPECT_EQ(At(h, 0, 0), 128);     // outside: v/2 + 128
    EXPECT_EQ(At(h, 2, 2), 22 / 2);  // border line: v/2
    EXPECT_EQ(At(h, 4, 4), 44);      // inside untouched
    ASSERT_TRUE(ApplyCropShade(table, h, crop, false));
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            const bool untouched = x > 2 && x < 7 && y > 2 && y < 7;  // inside, off the border line
            // Halving drops the lowest bit, so turning the shade off gives back each touched value
            // made even: 33 on the border returns as 32.
            EXPECT_EQ(At(h, x, y), untouched ? 10 * y + x : (10 * y + x) & ~1) << x << "," << y;
        }
    // An ImageInfo without crop edges covers the whole picture, and nothing is shaded.
    EXPECT_FALSE(ApplyCropShade(table, h, ImageInfo{}, true)) << "full picture: nothing to shade";
    table.FreeImage(h);
}

TEST_F(Geometry, ShrinkToFitReplacesInPlace) {
    ImageHandle h = table.StoreImage(testing::Gradient(mem, 400, 300, 3), PixelMode::Rgb);
    // 400 x 300 fitted to 160 gives 160 x 120, stored behind the same handle.
    ASSERT_TRUE(ShrinkToFit(table, h, 160, true));
    int32_t w, ht;
    int bits;
    table.GetImageSize(h, &w, &ht, &bits);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(ht, 120);
    ImageHandle tiny = Numbered(4, 4);
    EXPECT_TRUE(ShrinkToFit(table, tiny, 2, true)) << "below the resampler's limits the area average serves";
    table.GetImageSize(tiny, &w, &ht, &bits);
    EXPECT_EQ(w, 2);
    // A 4 x 4 picture halved: pixel (1, 1) covers source pixels 22, 23, 32 and 33, whose rounded
    // mean is (110 + 2) / 4 = 28.
    EXPECT_EQ(At(tiny, 1, 1), (22 + 23 + 32 + 33 + 2) / 4) << "each pixel averages the square it covers";
    table.FreeImage(h);
    table.FreeImage(tiny);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

}  // namespace
}  // namespace kavio::imaging
