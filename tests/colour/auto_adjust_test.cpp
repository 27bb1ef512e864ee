/*
 * Tests auto-adjust settings: saving and reloading them through .aas files, the names allowed for
 * those files, the capped list that starts from built-in settings, and applying a setting to a
 * picture and to the current curves. Each test works in its own temporary folder.
 */
#include "colour/auto_adjust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "colour_test_util.h"

namespace kavio::colour {
namespace {

using testing::Picture;
using testing::TempDir;

TEST(AutoAdjustSetting, RoundTripThroughIniFiles) {
    TempDir dir("aas");
    AutoAdjustSetting s;
    s.name = "Night Shots";
    s.in_use = 1;
    s.curves[1] = {-5, 10, -20, 30, 7};
    s.use_curves = s.relative_end_points = s.gray = true;
    s.filter = kFilterLab;
    s.p1 = 1.5;
    s.p2 = 3;
    s.p3 = 0.7;
    s.p4 = 40;
    s.a_dust = 0.5;
    s.b_dust = 1.0;
    s.a_blur_radius = 2.5;
    s.a_blur_strength = 50;
    s.b_blur_radius = 1.0;
    s.b_blur_strength = 10;
    s.hsl_enabled = true;
    s.hue = -30;
    s.saturation = 20;
    s.lightness = -10;
    {
        core::IniStore ini;
        ASSERT_TRUE(SaveAutoAdjustSetting(ini, dir.str(), s));
    }
    // A fresh IniStore is used so that the setting must come from the file on disk and not from
    // state left in the store that saved it.
    core::IniStore fresh;
    AutoAdjustSetting back;
    ASSERT_TRUE(LoadAutoAdjustFile(fresh, SettingFilePath(dir.str(), s.name), &back));
    EXPECT_EQ(back, s);
    const LabFilterParams p = back.lab_params();
    EXPECT_EQ(p.l_blur_passes, 15);
    EXPECT_EQ(p.l_rank_radius, 0);  // 0.7 x 10 = 7, then its integer part of 7 / 10
    // The dust values of 0.5 and 1.0 give 5 and 10 passes, ten per unit.
    EXPECT_EQ(p.a_dust_passes, 5);
    EXPECT_EQ(p.b_dust_passes, 10);
}

TEST(AutoAdjustSetting, NamesThatCannotBeFiles) {
    // Names that are empty, hold a path separator, "..", or a tab, NUL, or other control byte are
    // rejected, and so is a name 168 characters long.
    for (const char* name : {"", "a/b", "..", "x..y", "back\\slash", "tab\there"})
        EXPECT_FALSE(ValidSettingName(name)) << name;
    EXPECT_FALSE(ValidSettingName(std::string("nul\0x", 5)));
    EXPECT_FALSE(ValidSettingName(std::string(168, 'a')));
    EXPECT_TRUE(ValidSettingName("More Color And Contrast"));
    TempDir dir("names");
    core::IniStore ini;
    AutoAdjustSetting s;
    s.name = "../escape";
    std::string error;
    // A name that would climb out of the folder is refused before anything is written.
    EXPECT_FALSE(SaveAutoAdjustSetting(ini, dir.str(), s, &error));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "escape.aas"));
}

TEST(AutoAdjustList, BuiltInsRemoveAndCapacity) {
    TempDir dir("list");
    core::IniStore ini;
    AutoAdjustList list(kScanListSize);
    // Loading from an empty folder yields the two built-in settings and writes a file for each of
    // them.
    list.Load(ini, dir.str(), {});
    ASSERT_EQ(list.settings().size(), 2u);
    EXPECT_EQ(list.settings()[0].name, "More Color And Contrast");
    EXPECT_EQ(list.settings()[0].curves[0].shadows, -20);
    EXPECT_EQ(list.settings()[1].curves[1].highlights, 0);
    EXPECT_EQ(list.settings()[1].p2, 150);
    EXPECT_TRUE(std::filesystem::exists(SettingFilePath(dir.str(), "Sharpen")));
    for (int i = 2; i < kScanListSize; ++i) {
        AutoAdjustSetting s;
        s.name = "S" + std::to_string(i);
        ASSERT_TRUE(list.Add(ini, dir.str(), s));
    }
    AutoAdjustSetting extra;
    extra.name = "One Too Many";
    // The list already holds kScanListSize entries, so one more is refused.
    EXPECT_FALSE(list.Add(ini, dir.str(), extra));
    ASSERT_TRUE(list.Remove(dir.str(), 0));
    EXPECT_EQ(list.settings()[0].name, "Sharpen");
    EXPECT_FALSE(std::filesystem::exists(SettingFilePath(dir.str(), "More Color And Contrast")));

    AutoAdjustList again(kGeneralListSize);
    // The name list sets both which settings load and their order. "Gone" has no file and is
    // dropped, leaving Sharpen then S5.
    again.Load(ini, dir.str(), {"Sharpen", "Gone", "S5"});
    ASSERT_EQ(again.settings().size(), 2u);
    EXPECT_EQ(again.settings()[1].name, "S5");
}

TEST(AutoAdjustSetting, ApplyOrderAndEmptySlot) {
    TempDir dir("apply");
    Picture p(8, 8, 3);
    p.Fill(40, 90, 160);
    const std::vector<uint8_t> before = p.bytes;
    CurveSet curves;
    curves.channel[0].black = -10;
    AutoAdjustSetting empty;  // in_use -1
    empty.use_curves = true;
    empty.curves[0].midtones = 50;
    // A setting whose in_use is still -1 counts as empty. Applying it changes neither the picture
    // nor the curves, even with curves enabled.
    EXPECT_FALSE(ApplyAutoAdjustSetting(p.view, empty, curves, dir.str()).changed);
    EXPECT_EQ(curves.channel[0].midtones, 0);

    AutoAdjustSetting s = BuiltInSettings()[0];
    s.relative_end_points = true;
    s.curves[0].black = -5;
    s.hsl_enabled = true;
    s.saturation = -100;
    s.gray = true;
    EXPECT_TRUE(ApplyAutoAdjustSetting(p.view, s, curves, dir.str()).changed);
    EXPECT_EQ(curves.channel[0].black, -15);  // added to the current black
    EXPECT_EQ(curves.channel[0].shadows, -20);
    EXPECT_EQ(curves.channel[1].highlights, 10);
    EXPECT_TRUE(curves.gray);
    EXPECT_EQ(p.px(3, 3)[0], p.px(3, 3)[2]);  // desaturated before the curves
}

}  // namespace
}  // namespace kavio::colour
