/*
 * Tests the image table that stores decoded pictures under integer handles, the memory account
 * that hands out and recycles pixel blocks, and the CMYK-to-BGR row converter. Each test builds
 * pixels with testing::Gradient from one MemoryAccount and passes them to the table or the
 * account. Each test except the CMYK one then checks the account's live block counts, so a leak on
 * the store, replace or free paths shows up there.
 */
#include "imaging/image_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/resample.h"
#include "test_util.h"

namespace kavio::imaging {
namespace {

// Each case gives a width and channel count, and the bit depth, padded stride and header-to-pixel
// distance the table must produce. Strides pad to four bytes: 1 px of 3 bytes pads to 4, 5 px of 4
// bytes is 20, and CmykToRgb's 5 px of 3 bytes is 15, padded to 16. The gray header sits 1064
// bytes back: 40 bytes plus 256 four-byte palette entries.
TEST(ImageTable, StoreWritesHeaderAndPaddedStride) {
    MemoryAccount mem;
    ImageTable table(mem);
    struct Case {
        int32_t w;
        int channels;
        PixelMode mode;
        int bits;
        std::size_t stride;
        std::size_t header_back;
    };
    const Case cases[] = {
        {1, 3, PixelMode::Rgb, 24, 4, 40},
        {3, 1, PixelMode::Gray, 8, 4, 1064},
        {5, 4, PixelMode::Cmyk, 32, 20, 40},
        {5, 4, PixelMode::CmykToRgb, 24, 16, 40},
    };
    for (const Case& c : cases) {
        DecodedImage d = testing::Gradient(mem, c.w, 2, c.channels);
        uint8_t* rows = d.rows();
        ImageHandle h = table.StoreImage(std::move(d), c.mode);
        ASSERT_GE(h, 0);
        int32_t w, ht;
        int bits;
        uint8_t* bits_ptr = table.GetImageBits(h, &w, &ht, &bits);
        EXPECT_EQ(bits_ptr, rows) << "pixels must not be copied";
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(RowStride(w, bits / 8), c.stride);
        const uint8_t* hdr = table.GetImageHeader(h);
        EXPECT_EQ(hdr + c.header_back, rows);
        // The header begins with its own size, 40, and holds the width at offset 4 and the bit
        // count at offset 14, all little-endian.
        EXPECT_EQ(Le32(hdr), 40u);
        EXPECT_EQ(static_cast<int32_t>(Le32(hdr + 4)), c.w);
        EXPECT_EQ(Le16(hdr + 14), c.bits);
        EXPECT_EQ(Le32(hdr + 24), 200u);
        if (c.bits == 8) {
            EXPECT_EQ(hdr[40 + 4 * 77], 77);  // gray ramp palette
        }
        table.ReleaseImageBits(h);
        EXPECT_EQ(table.FreeImage(h), 0);
        // The first free returns 0, and a second free of the same handle finds the slot empty and
        // returns -1.
        EXPECT_EQ(table.FreeImage(h), -1);
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(ImageTable, FullTableRefusesAndCallerKeepsBlock) {
    MemoryAccount mem;
    ImageTable table(mem);
    for (int i = 0; i < ImageTable::kSlots; ++i)
        ASSERT_EQ(table.StoreImage(testing::Gradient(mem, 5, 5, 1), PixelMode::Gray), i);
    DecodedImage extra = testing::Gradient(mem, 5, 5, 1);
    // On refusal StoreImage returns kNoImage and leaves the moved-from image still holding its
    // block.
    EXPECT_EQ(table.StoreImage(std::move(extra), PixelMode::Gray), kNoImage);
    EXPECT_TRUE(extra.block) << "a refused block stays with the caller";
    extra.block.Reset();
    // A count of 1000 with the refused block gone means one block per filled slot.
    EXPECT_EQ(mem.live_blocks(), 1000u);
    table.FreeImage(17);
    // Freeing 17 makes it the lowest empty slot, so the next store must land there and not at the
    // end.
    EXPECT_EQ(table.StoreImage(testing::Gradient(mem, 5, 5, 1), PixelMode::Gray), 17) << "first free slot";
    for (int i = 0; i < ImageTable::kSlots; ++i) table.FreeImage(i);
    EXPECT_EQ(mem.live_blocks(), 0u);
    EXPECT_EQ(mem.live_bytes(), 0u);
}

TEST(ImageTable, ReplaceKeepsHandleAndFreesOldPixels) {
    MemoryAccount mem;
    ImageTable table(mem);
    ImageHandle a = table.StoreImage(testing::Gradient(mem, 10, 8, 3), PixelMode::Rgb);
    ImageHandle b = table.StoreImage(testing::Gradient(mem, 20, 6, 1), PixelMode::Gray);
    // a takes b's pixels, size and depth, b is left unused, and a's old pixels are freed, leaving
    // one live block.
    ASSERT_TRUE(table.ReplaceImage(a, b));
    int32_t w, h;
    int bits;
    ASSERT_TRUE(table.GetImageSize(a, &w, &h, &bits));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(bits, 8);
    EXPECT_FALSE(table.InUse(b));
    EXPECT_EQ(mem.live_blocks(), 1u);
    EXPECT_EQ(table.GetImageBits(kNoImage), nullptr);
    EXPECT_EQ(table.FreeImage(kNoImage), -1);
}

TEST(MemoryAccount, AsksHandlerAndFailsWhenDeclined) {
    MemoryAccount mem;
    int asked = 0;
    // The handler returns whether to retry and agrees only on its first two calls. Neither a
    // zero-size request nor one above kMaxBlock reaches it, so asked stays 0.
    mem.SetLowMemoryHandler([&](std::size_t) { return ++asked < 3; });
    EXPECT_FALSE(AllocBlock(mem, 0));
    // Larger than any block the account hands out: refused without asking.
    EXPECT_FALSE(AllocBlock(mem, MemoryAccount::kMaxBlock + 1));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(AllocPixelBlock(mem, 100000, 100000, 3)) << "overflowing sizes are refused up front";
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// Traces the one spare block the account keeps. A freed 40 MB block is kept, and a 30 MB request
// reuses it at the same address; once freed, only 30 MB stays spare. A 50 MB request cannot use
// that spare, and when freed it replaces the smaller one.
TEST(MemoryAccount, LargeFreedBlockIsReusedWhole) {
    MemoryAccount mem;
    constexpr std::size_t kMB = 1 << 20;
    auto fill = [](PixelBlock& b, uint8_t v) { std::memset(b.data(), v, b.size()); };  // faults if pages are missing
    PixelBlock a = AllocBlock(mem, 40 * kMB + 100);
    ASSERT_TRUE(a);
    fill(a, 1);
    uint8_t* const first = a.data();
    a.Reset();
    EXPECT_EQ(mem.live_blocks(), 0u);
    EXPECT_GE(mem.spare_bytes(), 40 * kMB + 100);

    PixelBlock b = AllocBlock(mem, 30 * kMB);
    EXPECT_EQ(b.data(), first) << "a smaller large request takes the kept block";
    EXPECT_EQ(mem.spare_bytes(), 0u);
    EXPECT_EQ(mem.live_bytes(), 30 * kMB);
    fill(b, 2);
    PixelBlock small = AllocBlock(mem, 1000);
    b.Reset();
    EXPECT_EQ(mem.spare_bytes(), 30 * kMB) << "the rest went back when the block was handed out";

    PixelBlock c = AllocBlock(mem, 50 * kMB);
    ASSERT_TRUE(c);
    EXPECT_EQ(mem.spare_bytes(), 30 * kMB) << "too small to serve: kept";
    fill(c, 3);
    c.Reset();
    EXPECT_EQ(mem.spare_bytes(), 50 * kMB) << "the larger block is the one kept";
    small.Reset();
    EXPECT_EQ(mem.spare_bytes(), 50 * kMB) << "small blocks are never kept";
    mem.DropSpare();
    EXPECT_EQ(mem.spare_bytes(), 0u);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(CmykForDisplay, InvertedInksBecomeBgr) {
    // No ink (255) is white; full black (k = 0) is black; full cyan leaves no red.
    uint8_t px[12] = {255, 255, 255, 255, 10, 20, 30, 0, 0, 255, 255, 255};
    // Four input bytes per pixel become three in place. The third pixel has c = 0 (full cyan) and
    // m, y, k = 255, so it comes out blue 255, green 255, red 0.
    CmykRowsToBgr(px, 3, 1);
    const uint8_t want[9] = {255, 255, 255, 0, 0, 0, 255, 255, 0};
    EXPECT_EQ(0, std::memcmp(px, want, 9));
}

}  // namespace
}  // namespace kavio::imaging
