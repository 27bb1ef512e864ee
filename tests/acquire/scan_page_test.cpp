/*
 * Tests PageAssembler and ReceiptProblem. PageAssembler collects device frames into a ScannedPage,
 * stored bottom-up with padded rows. BeginFrame takes a frame kind, bytes per line, pixels per
 * line and bits per sample, plus an announced line count, where -1 means unknown. Append takes
 * bytes in chunks of any size, EndFrame closes the frame, and Finish hands the page over. The
 * constructor's argument is a byte limit that Append enforces.
 */
#include "acquire/scan_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kavio::acquire {
namespace {

TEST(PageAssemblerTest, AbsurdDeviceGeometryIsRefusedBeforeAllocating) {
    PageAssembler a(uint64_t(1) << 30);
    // 2^31-1 squared overflows 32 and nearly 64-bit products: must not wrap to a small size.
    EXPECT_FALSE(a.BeginFrame({FrameKind::Rgb, 2147483647, 715827882, 8}, 2147483647));
    EXPECT_NE(a.error().find("too large"), std::string::npos) << a.error();
    // A line shorter than its pixels would be read past.
    EXPECT_FALSE(a.BeginFrame({FrameKind::Rgb, 10, 10, 8}, 5));
    // Four 12-bit pixels do not fit in a 4-byte line either.
    EXPECT_FALSE(a.BeginFrame({FrameKind::Gray, 4, 4, 12}, 5));
}

TEST(PageAssemblerTest, HandScannerFrameGrowsUntilTheLimit) {
    // With a 100-byte limit and an unknown length, ten 10-byte lines fill the limit exactly. The
    // very next byte goes over it.
    PageAssembler a(100);
    ASSERT_TRUE(a.BeginFrame({FrameKind::Gray, 10, 10, 8}, -1));
    std::vector<uint8_t> line(10, 7);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Append(line.data(), line.size()));
    EXPECT_FALSE(a.Append(line.data(), 1));
    EXPECT_NE(a.error().find("too large"), std::string::npos);
}

TEST(PageAssemblerTest, LayoutIsBottomUpPaddedBgr) {
    PageAssembler a(1 << 20);
    // Two lines of one R,G,B pixel each, 16-bit host order.
    const uint16_t samples[] = {0x1234, 0x5678, 0x9abc, 0xff00, 0x0100, 0x00ff};
    ASSERT_TRUE(a.BeginFrame({FrameKind::Rgb, 6, 1, 16}, 2));
    ASSERT_TRUE(a.Append(reinterpret_cast<const uint8_t*>(samples), sizeof samples));
    ASSERT_TRUE(a.EndFrame());
    ScannedPage page;
    ASSERT_TRUE(a.Finish(&page));
    ASSERT_EQ(page.stride(), 4u);
    // The last line comes first and is stored B,G,R: 0x00, 0x01, 0xff, then one pad byte to the
    // 4-byte stride. The first line, 0x9a, 0x56, 0x12, follows it.
    const std::vector<uint8_t> want = {0x00, 0x01, 0xff, 0, 0x9a, 0x56, 0x12, 0};
    EXPECT_EQ(page.rows, want);
}

TEST(PageAssemblerTest, LineArtBecomesGrayWithSetBitsBlack) {
    PageAssembler a(1 << 20);
    // Bits are read from the most significant end: 0xA0 sets pixels 0 and 2, and 0x80 sets pixel 8
    // in the second byte.
    const uint8_t line[2] = {0xA0, 0x80};  // pixels 0, 2 and 8 set
    ASSERT_TRUE(a.BeginFrame({FrameKind::Gray, 2, 9, 1}, 1));
    ASSERT_TRUE(a.Append(line, 2));
    ASSERT_TRUE(a.EndFrame());
    ScannedPage page;
    ASSERT_TRUE(a.Finish(&page));
    EXPECT_EQ(page.channels, 1);
    // The nine gray pixels are padded with three zero bytes to a 12-byte row.
    const std::vector<uint8_t> want = {0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(page.rows, want);
}

TEST(PageAssemblerTest, ThreePassNeedsAllThreeColours) {
    PageAssembler a(1 << 20);
    const uint8_t v[4] = {1, 2, 3, 4};
    // Only red and blue frames arrive. With green missing, Finish refuses the page.
    for (FrameKind k : {FrameKind::Red, FrameKind::Blue}) {
        ASSERT_TRUE(a.BeginFrame({k, 4, 4, 8}, 1));
        ASSERT_TRUE(a.Append(v, 4));
        ASSERT_TRUE(a.EndFrame());
    }
    ScannedPage page;
    EXPECT_FALSE(a.Finish(&page));
    EXPECT_EQ(a.error(), "Bad Scan!");
}

// Devices announce a length they may not keep, and reads split lines
// anywhere: every line must still land in its place, bottom-up.
TEST(PageAssemblerTest, LinesLandInPlaceWhateverTheAnnouncedLengthAndReadSizes) {
    struct Case {
        int32_t announced, sent;
    };
    // The cases announce exactly the lines sent, fewer, more, or an unknown count. Each is fed in
    // chunks that cut lines in different places.
    const Case cases[] = {{3, 3}, {3, 5}, {5, 2}, {-1, 70}, {-1, 1}};
    for (const Case& c : cases)
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(1000)}) {
            SCOPED_TRACE(std::to_string(c.announced) + " announced, " + std::to_string(c.sent) + " sent, chunk " +
                         std::to_string(chunk));
            // Three gray pixels per line in a six-byte line: line y holds y, y+1, y+2.
            std::vector<uint8_t> raw;
            for (int32_t y = 0; y < c.sent; ++y)
                raw.insert(raw.end(), {uint8_t(y), uint8_t(y + 1), uint8_t(y + 2), 9, 9, 9});
            PageAssembler a(1 << 20);
            ASSERT_TRUE(a.BeginFrame({FrameKind::Gray, 6, 3, 8}, c.announced));
            for (std::size_t at = 0; at < raw.size(); at += chunk)
                ASSERT_TRUE(a.Append(raw.data() + at, std::min(chunk, raw.size() - at)));
            ASSERT_TRUE(a.EndFrame());
            ScannedPage page;
            ASSERT_TRUE(a.Finish(&page));
            // The page height follows the lines actually sent, not the announced count.
            ASSERT_EQ(page.height, c.sent);
            std::vector<uint8_t> want;
            // In the expected rows, the last line comes first. The three filler 9s are dropped,
            // and one zero pad byte makes the 4-byte stride.
            for (int32_t y = c.sent - 1; y >= 0; --y)
                want.insert(want.end(), {uint8_t(y), uint8_t(y + 1), uint8_t(y + 2), 0});
            EXPECT_EQ(page.rows, want);
        }
}

TEST(ReceiptTest, SmallAndEmptyPagesAreRefused) {
    ScannedPage page;
    EXPECT_STREQ(ReceiptProblem(nullptr), "Bad Scan!");
    // Both a null page and an empty page count as a bad scan.
    EXPECT_STREQ(ReceiptProblem(&page), "Bad Scan!");
    page.rows.assign(64, 0);
    page.width = 16;
    page.height = 100;
    // Width and height decide this check: rows of only 64 bytes still pass for a 32 by 32 page
    // below.
    EXPECT_STREQ(ReceiptProblem(&page), "Image too small!");
    page.width = 32;
    page.height = 32;
    EXPECT_EQ(ReceiptProblem(&page), nullptr);
}

}  // namespace
}  // namespace kavio::acquire
