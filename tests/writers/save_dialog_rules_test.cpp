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

// Stored save settings (the scan actions): the name is a pattern kept as
// typed, an empty folder means the folder on view, and the same quality and
// colour rules apply as for a save.
TEST(SaveDialogRules, StoredSettingsKeepTheNamePattern) {
    TempDir dir("save-settings");
    testing::WriteFile(dir.File("Scan"), "x");
    const std::vector<std::string> tables = {"/t/Press.sep"};
    SaveSettings in;
    in.format = SaveFormat::Eps;
    in.quality_index = 3;
    in.colour_format = kColourLab;
    SaveDialogOutcome out = ResolveSaveSettings(dir.path.string(), "Scan", in, tables);
    EXPECT_EQ(out.verdict, SaveDialogVerdict::kSave);  // an existing file is no question here
    EXPECT_EQ(out.path, dir.File("Scan"));
    EXPECT_EQ(out.settings.quality_index, 0);
    EXPECT_EQ(out.settings.colour_format, kColourRgb);
    in.format = SaveFormat::Tiff;
    in.colour_format = kColourCmykFirst;
    out = ResolveSaveSettings("", "Scan", in, tables);
    EXPECT_EQ(out.verdict, SaveDialogVerdict::kSave);
    EXPECT_EQ(out.settings.folder, "");
    EXPECT_EQ(out.settings.separation_table, "/t/Press.sep");
    EXPECT_EQ(ResolveSaveSettings("/x", "a/b", in, tables).verdict, SaveDialogVerdict::kInvalidName);
    EXPECT_EQ(ResolveSaveSettings("/x", "", in, tables).verdict, SaveDialogVerdict::kInvalidName);

    // Stored format codes, both ways; a code the dialog does not offer is JPEG.
    const std::pair<int, SaveFormat> codes[] = {{1, SaveFormat::Jpeg},
                                                {2, SaveFormat::Tiff},
                                                {3, SaveFormat::Eps},
                                                {0, SaveFormat::Jpeg},
                                                {9, SaveFormat::Jpeg}};
    for (const auto& [code, format] : codes) EXPECT_EQ(FormatFromStoredCode(code), format) << code;
    for (SaveFormat f : {SaveFormat::Jpeg, SaveFormat::Tiff, SaveFormat::Eps})
        EXPECT_EQ(FormatFromStoredCode(StoredCodeOf(f)), f);
}

}  // namespace
}  // namespace kavio::writers
