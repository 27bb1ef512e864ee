// Scanned pages saved in the format the scan actions name, read back.
#include "acquire/scan_save.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "colour/convert.h"
#include "colour/icc_monitor.h"
#include "colour/monitor.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "temp_tree.h"

namespace kavio::acquire {
namespace {

// The page is 61 pixels wide, so its rows carry padding. Sample i of row y is i/channels*2 + y +
// (i%channels)*30, wrapping as a byte. For example, colour pixel 1 of row 0 holds 2, 32 and 62.
ScannedPage Page(int channels, int32_t height = 45) {
    ScannedPage p;
    p.width = 61;
    p.height = height;
    p.channels = channels;
    p.resolution = 150.0;
    p.rows.assign(p.stride() * std::size_t(p.height), 0);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t i = 0; i < p.width * channels; ++i)
            p.rows[p.stride() * std::size_t(y) + std::size_t(i)] = uint8_t(i / channels * 2 + y + i % channels * 30);
    return p;
}

// Largest difference between the page and a picture read back, row by row.
int MaxDifference(const ScannedPage& page, const imaging::DecodedImage& back) {
    int most = 0;
    for (int32_t y = 0; y < page.height; ++y) {
        // Stored rows run bottom-up, so row y of the top-first picture read back is stored row
        // height-1-y. Only width*channels bytes are compared, which skips the padding.
        const uint8_t* want = page.rows.data() + page.stride() * std::size_t(page.height - 1 - y);
        for (int32_t i = 0; i < page.width * page.channels; ++i)
            most = std::max(most, std::abs(want[i] - back.top_row(y)[i]));
    }
    return most;
}

TEST(ScanSaveTest, PagesAreSavedInTheActionsFormatAndReadBack) {
    const struct {
        int file_format;
        const char* extension;
        int tolerance;  // JPEG is lossy; TIFF and EPS keep every pixel
    } cases[] = {{1, ".jpg", 12}, {2, ".tif", 0}, {3, ".eps", 0}, {0, ".jpg", 12}};
    for (const auto& c : cases) {
        for (const int channels : {1, 3}) {
            SCOPED_TRACE(std::string(c.extension) + (channels == 1 ? " gray" : " colour"));
            kavio::testing::TempTree tree;
            ScanActions actions;
            actions.file_format = c.file_format;
            actions.file_name = "Page";
            // A file already there keeps its name; the page takes the next one.
            kavio::testing::WriteFile(tree.Path(std::string("Page0001") + c.extension), "taken");
            int counter = 1;
            std::string error;
            const ScannedPage page = Page(channels);
            const std::string path = SaveScannedPage(page, actions, tree.root, tree.root, &counter, &error);
            ASSERT_EQ(path, tree.Path(std::string("Page0002") + c.extension)) << error;
            EXPECT_EQ(counter, 3);
            // The file that was already there keeps its contents.
            EXPECT_EQ(kavio::testing::ReadFile(tree.Path(std::string("Page0001") + c.extension)), "taken");
            // After that save, the name offered for counter 3 is Page0003 with the same extension.
            EXPECT_EQ(NextScanName(tree.root, actions, &counter), tree.Path(std::string("Page0003") + c.extension));

            imaging::ImagingEngine engine;
            imaging::ImageInfo info;
            // The file is decoded back with the imaging engine, which also reports the resolution
            // in info.
            const imaging::DecodedImage back = imaging::DecodeFile(engine, path, 0, &info, nullptr);
            ASSERT_TRUE(back.block);
            ASSERT_EQ(back.width, page.width);
            ASSERT_EQ(back.height, page.height);
            ASSERT_EQ(back.channels, channels);
            EXPECT_LE(MaxDifference(page, back), c.tolerance);
            // The 150 dpi set on the page must come back from the saved file.
            EXPECT_DOUBLE_EQ(info.resolution, 150.0);
        }
    }
}

// A stored CMYK colour space whose separation table has gone saves the page
// in RGB rather than failing it.
TEST(ScanSaveTest, AMissingSeparationTableLeavesThePageInRgb) {
    kavio::testing::TempTree tree;
    ScanActions actions;
    actions.file_format = 2;
    actions.colour_space = 2;
    // Given this one table, the settings take it as the separation table for colour space 2. No
    // file exists at that path.
    EXPECT_EQ(ScanSaveSettings(actions, {"/tables/Coated"}).separation_table, "/tables/Coated");
    int counter = 1;
    std::string error;
    // TIFF is lossless, so the page read back must equal the RGB page exactly: three channels, no
    // inks.
    const std::string path = SaveScannedPage(Page(3), actions, tree.root, tree.root, &counter, &error);
    ASSERT_FALSE(path.empty()) << error;
    imaging::ImagingEngine engine;
    const imaging::DecodedImage back = imaging::DecodeFile(engine, path, 0, nullptr, nullptr);
    ASSERT_TRUE(back.block);
    EXPECT_EQ(MaxDifference(Page(3), back), 0);
}

// The page goes to the file a band of rows at a time when it is separated:
// the inks in the file are those of separating the whole page at once.
TEST(ScanSaveTest, ASeparatedPageHoldsTheInksOfTheWholePage) {
    const char* icc_path = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    // The test is skipped when the ghostscript CMYK profile is not installed.
    if (!std::filesystem::exists(icc_path)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
    kavio::testing::TempTree tree;
    std::string icc;
    ASSERT_TRUE(platform::ReadWholeFile(icc_path, icc));
    std::filesystem::create_directories(colour::SeparationTablesFolder(tree.root));
    const std::string table_path = colour::SeparationTablesFolder(tree.root) + "/Press";
    // A table named Press, built from the ICC profile, is placed in the tables folder under the
    // test root. Press is the only table there.
    ASSERT_TRUE(platform::ReplaceFileContents(table_path, colour::SeparationTableFromIcc(icc)));

    // More rows than one band, and not a whole number of bands.
    const ScannedPage page = Page(3, 150);
    imaging::ImagingEngine engine;
    imaging::DecodedImage copy;
    copy.block = imaging::AllocPixelBlock(engine.table.memory(), page.width, page.height, 3);
    ASSERT_TRUE(copy.block);
    copy.width = page.width;
    copy.height = page.height;
    copy.channels = 3;
    // The page rows are copied as they are, bottom-up and padded, into an RGB image held by the
    // engine.
    std::copy(page.rows.begin(), page.rows.end(), copy.rows());
    const imaging::ImageHandle whole = engine.table.StoreImage(std::move(copy), imaging::PixelMode::Rgb);
    // The reference is made by converting the whole image to CMYK at once with the Press table.
    // This leaves 32 bits per pixel.
    ASSERT_EQ(colour::ConvertToCmyk(engine.table, whole, tree.root, table_path), 0);
    int32_t w = 0, h = 0;
    int bits = 0;
    const uint8_t* inks = engine.table.GetImageBits(whole, &w, &h, &bits);
    ASSERT_EQ(bits, 32);

    for (const int file_format : {2, 3}) {
        SCOPED_TRACE(file_format == 2 ? "TIFF" : "EPS");
        ScanActions actions;
        actions.file_format = file_format;
        actions.colour_space = 2;
        int counter = 1;
        std::string error;
        const std::string path = SaveScannedPage(page, actions, tree.root, tree.root, &counter, &error);
        ASSERT_FALSE(path.empty()) << error;
        const imaging::DecodedImage back = imaging::DecodeFile(engine, path, 0, nullptr, nullptr);
        ASSERT_TRUE(back.block);
        ASSERT_EQ(back.channels, 4);
        ASSERT_EQ(back.height, page.height);
        // All row bytes are compared, padding included, against the reference inks. The stride is
        // the one for 4-channel rows of width w.
        EXPECT_EQ(std::string(back.rows(), back.rows() + back.stride() * std::size_t(back.height)),
                  std::string(inks, inks + imaging::RowStride(w, 4) * std::size_t(h)));
    }
    // GetImageBits is paired with ReleaseImageBits once both formats have been checked against the
    // inks.
    engine.table.ReleaseImageBits(whole);
}

}  // namespace
}  // namespace kavio::acquire
