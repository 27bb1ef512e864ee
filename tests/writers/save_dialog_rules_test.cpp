#include "writers/save_dialog_rules.h"

#include <gtest/gtest.h>

#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::TempDir;

TEST(SaveDialogRules, LabGoesWithTiffOnly) {
    EXPECT_EQ(ColourFormatForFormat(kColourLab, SaveFormat::Tiff), kColourLab);
    EXPECT_EQ(ColourFormatForFormat(kColourLab, SaveFormat::Jpeg), kColourRgb);
    EXPECT_EQ(ColourFormatForFormat(kColourLab, SaveFormat::Eps), kColourRgb);
    EXPECT_EQ(ColourFormatForFormat(kColourCmykFirst + 1, SaveFormat::Eps), kColourCmykFirst + 1);
    EXPECT_EQ(ColourFormatLabels({"/w/Edit/SeparationTables/Press.sep"}),
              (std::vector<std::string>{"RGB Format", "Lab Format", "CMYK using : Press.sep"}));
}

// OK turns folder and name into the path really written, with the quality
// and colour rules applied; the replace question is about that final path.
TEST(SaveDialogRules, OkGivesTheFinalPathAndSettings) {
    TempDir dir("save-dialog");
    testing::WriteFile(dir.File("photo.jpg"), "x");
    const std::string folder = dir.path.string();
    const std::vector<std::string> tables = {"/t/Press.sep", "/t/News.sep"};
    struct Case {
        const char* name;
        SaveFormat format;
        int quality, colour;
        SaveDialogVerdict verdict;
        const char* file;
        int want_quality, want_colour;
    } const cases[] = {
        {"photo", SaveFormat::Eps, 3, kColourRgb, SaveDialogVerdict::kSave, "photo.eps", 0, kColourRgb},
        {"photo", SaveFormat::Jpeg, 5, kColourRgb, SaveDialogVerdict::kAskReplace, "photo.jpg", 1, kColourRgb},
        // "photo.tif" saved as JPEG writes photo.jpg, which exists: asked about.
        {"photo.tif", SaveFormat::Jpeg, 2, kColourLab, SaveDialogVerdict::kAskReplace, "photo.jpg", 2, kColourRgb},
        {"scan", SaveFormat::Tiff, 9, kColourLab, SaveDialogVerdict::kSave, "scan.tif", 9, kColourLab},
        {"scan", SaveFormat::Tiff, 1, kColourCmykFirst + 1, SaveDialogVerdict::kSave, "scan.tif", 1,
         kColourCmykFirst + 1},
        {"scan", SaveFormat::Tiff, 1, kColourCmykFirst + 7, SaveDialogVerdict::kSave, "scan.tif", 1, kColourRgb},
        {"a/b", SaveFormat::Jpeg, 1, kColourRgb, SaveDialogVerdict::kInvalidName, "", 0, 0},
        {"..", SaveFormat::Jpeg, 1, kColourRgb, SaveDialogVerdict::kInvalidName, "", 0, 0},
        {"", SaveFormat::Jpeg, 1, kColourRgb, SaveDialogVerdict::kInvalidName, "", 0, 0},
    };
    for (const Case& c : cases) {
        SaveSettings in;
        in.format = c.format;
        in.quality_index = c.quality;
        in.colour_format = c.colour;
        const SaveDialogOutcome out = ResolveSaveDialog(folder + "/", c.name, in, tables);
        EXPECT_EQ(out.verdict, c.verdict) << c.name;
        if (c.verdict == SaveDialogVerdict::kInvalidName) continue;
        EXPECT_EQ(out.path, dir.File(c.file)) << c.name;
        EXPECT_EQ(out.settings.quality_index, c.want_quality) << c.name;
        EXPECT_EQ(out.settings.colour_format, c.want_colour) << c.name;
        EXPECT_EQ(out.settings.folder, folder) << c.name;
        if (c.want_colour == kColourCmykFirst + 1) {
            EXPECT_EQ(out.settings.separation_table, "/t/News.sep");
        }
    }
    EXPECT_EQ(ResolveSaveDialog("", "photo", {}, tables).verdict, SaveDialogVerdict::kInvalidName);
    // 254 characters fit, but not once ".tif" is added.
    EXPECT_EQ(ResolveSaveDialog(folder, std::string(254, 'n'), {}, tables).verdict, SaveDialogVerdict::kInvalidName);
}

}  // namespace
}  // namespace kavio::writers
