/*
 * Checks how ResizeSettings keeps pixel size, print size and resolution in step with the aspect
 * ratio, how crop presets go to and from an INI file, how quick-save names count up, and what size
 * each quick-save choice gives. Each test fills in the fields directly, calls the setters and then
 * reads back the fields they derive.
 */
#include "imaging/resize_settings.h"

#include <gtest/gtest.h>

#include "core/ini_store.h"
#include "test_util.h"

namespace kavio::imaging {
namespace {

TEST(ResizeSettings, EditsKeepAspectAndLinkPrintSize) {
    ResizeSettings s;
    s.width = s.image_width = 3000;
    s.height = s.image_height = 2000;
    s.aspect = 1.5;
    s.resolution = 300;
    // Choice 3 sets the longest side to 640, and the short side follows the 1.5 aspect: 640 / 1.5
    // = 426.67, rounded to 427.
    SetLongestSide(s, QuickSaveChoiceAt(3).longest_side);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 427);
    EXPECT_EQ(QuickSaveChoiceAt(3).quality_index, 3);

    // A height of 1000 at aspect 1.5 gives a width of 1500.
    s.SetPixelHeight(1000);
    EXPECT_EQ(s.width, 1500);
    // 10 inches at 300 dpi is 3000 pixels, and the height follows as 3000 / 1.5 = 2000.
    s.SetPrintWidth(10);  // inches at 300 dpi
    EXPECT_EQ(s.width, 3000);
    EXPECT_EQ(s.height, 2000);
    s.SetShownResolution(150);  // the print size stays, pixels halve
    EXPECT_EQ(s.width, 1500);
    // 1500 pixels at 150 dpi is still 10 inches.
    EXPECT_NEAR(s.PrintWidth(), 10.0, 1e-9);
    s.print_cm = true;
    // Once print_cm is set, the same 10 inches reads as 10 × 2.54 = 25.4 cm.
    EXPECT_NEAR(s.PrintWidth(), 25.4, 0.01);

    s.SetResampling(false);  // the picture's own pixels; print size edits change the resolution
    EXPECT_EQ(s.width, 3000);
    s.print_cm = false;
    // With the pixels fixed at 3000, 20 inches gives 3000 / 20 = 150 dpi.
    s.SetPrintWidth(20);
    EXPECT_EQ(s.width, 3000);
    EXPECT_DOUBLE_EQ(s.resolution, 150);
    s.SetResampling(true);
    EXPECT_EQ(s.width, 1500) << "the size entered before comes back";

    // Setting the file size to its own current value must leave the width where it was. The
    // one-pixel tolerance allows for rounding on the way through megabytes.
    s.SetFileSizeMb(s.FileSizeMb());
    EXPECT_NEAR(s.width, 1500, 1);
    EXPECT_DOUBLE_EQ(QualityFactor(150, 150), 1.0);
}

TEST(ResizeSettings, CropPresetsRoundTrip) {
    testing::TempDir dir("crop");
    const std::string file = dir.File("CROPSIZE.INI");
    // SIZE_2 has no " * height" part, so its height reads as 0. SIZE_4 comes after the empty
    // SIZE_3 and is never reached.
    testing::WriteFile(file, "[SIZE]\nSIZE_1=Postcard=6.000 * 4.000\nSIZE_2=Column=3.5\nSIZE_3=\nSIZE_4=Lost=1\n");
    core::IniStore ini;
    std::vector<CropPreset> p = LoadCropPresets(ini, file);
    ASSERT_EQ(p.size(), 2u) << "reading stops at the first empty value";
    EXPECT_EQ(p[0].name, "Postcard");
    EXPECT_DOUBLE_EQ(p[0].height, 4.0);
    EXPECT_DOUBLE_EQ(p[1].width, 3.5);
    EXPECT_DOUBLE_EQ(p[1].height, 0.0);
    p.pop_back();
    ASSERT_TRUE(SaveCropPresets(ini, file, p));
    // A second store reads the saved file back.
    core::IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("SIZE", "SIZE_1", "", file), "Postcard=6.000 * 4.000");
    // The preset popped before saving no longer loads.
    EXPECT_EQ(LoadCropPresets(fresh, file).size(), 1u);
}

TEST(ResizeSettings, QuickSaveNameCountsUp) {
    testing::TempDir dir("quick");
    // The number has three digits and starts at 001, and the new name ends in .jpg whatever the
    // source's extension.
    EXPECT_EQ(QuickSaveName(dir.path.string(), "beach.tif"), "beach#001.jpg");
    testing::WriteFile(dir.File("beach#001.jpg"), "x");
    // A file already holding #001 moves the next name on to #002.
    EXPECT_EQ(QuickSaveName(dir.path.string(), "beach.tif"), "beach#002.jpg");
}

// With every number taken the name is refused: a made-up "#999" would replace
// the picture saved under it.
TEST(ResizeSettings, QuickSaveNameRefusesWhenEveryNumberIsTaken) {
    testing::TempDir dir("quickfull");
    // Takes every number from 001 to 999 for the base name "sea".
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "sea#%03d.jpg", n);
        testing::WriteFile(dir.File(name), "x");
    }
    // An empty name is the refusal.
    EXPECT_EQ(QuickSaveName(dir.path.string(), "sea.jpg"), "");
    // A full set of numbers for one base name leaves other base names free.
    EXPECT_EQ(QuickSaveName(dir.path.string(), "lake.jpg"), "lake#001.jpg");
}

TEST(ResizeSettings, QuickSaveChoicesSizeAsLabelled) {
    struct Row {
        int choice;
        int32_t width, height;
    };
    // A 3000 x 2000 picture under each choice; "Don't Resize" keeps it.
    for (const Row& row :
         {Row{0, 3000, 2000}, Row{1, 1600, 1067}, Row{2, 1280, 853}, Row{3, 640, 427}, Row{4, 320, 213}}) {
        // Only the pixel size is set here. Each height is the width scaled by 2/3 and rounded:
        // 1600 gives 1066.67, so 1067, and 320 gives 213.33, so 213.
        ResizeSettings s;
        s.width = 3000;
        s.height = 2000;
        SetLongestSide(s, QuickSaveChoiceAt(row.choice).longest_side);
        EXPECT_EQ(s.width, row.width) << row.choice;
        EXPECT_EQ(s.height, row.height) << row.choice;
        // The quality index of each choice equals its position in the list.
        EXPECT_EQ(QuickSaveChoiceAt(row.choice).quality_index, row.choice);
    }
}

}  // namespace
}  // namespace kavio::imaging
