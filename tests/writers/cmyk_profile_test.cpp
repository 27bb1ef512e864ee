/*
 * Checks that a CMYK ICC profile built from a separation table behaves like the ICC profile the
 * table came from, using Little CMS to turn Lab colours into ink amounts and back. Two helpers
 * each build a one-off transform between a built-in Lab profile and a profile under test, then
 * free it and the Lab profile. The test then saves a small RGB picture as CMYK TIFF, JPEG and EPS,
 * checking that the profile travels with the file only when embedding is on. It ends by checking
 * that a non-table file or an empty path yields an empty profile, and skips when the Ghostscript
 * CMYK profile is not installed.
 */
#include "writers/cmyk_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <filesystem>

#include "colour/icc_monitor.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "writers/save_image.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::TempDir;

// The ink amounts (0..100) a profile gives for a Lab colour.
std::vector<double> Separate(cmsHPROFILE profile, cmsCIELab lab) {
    cmsHPROFILE lab_profile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(lab_profile, TYPE_Lab_DBL, profile, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // Inks start at -1, outside the 0..100 range, so a transform that cannot be built never passes
    // as white paper.
    std::vector<double> inks(4, -1);
    if (t) cmsDoTransform(t, &lab, inks.data(), 1);
    if (t) cmsDeleteTransform(t);
    // The transform is deleted before the Lab profile it was made from is closed.
    cmsCloseProfile(lab_profile);
    return inks;
}

cmsCIELab Print(cmsHPROFILE profile, const std::vector<double>& inks) {
    cmsHPROFILE lab_profile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(profile, TYPE_CMYK_DBL, lab_profile, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // An L of -1 marks failure; it lies at least 41 units from every test colour, so the Delta E
    // check fails.
    cmsCIELab lab{-1, 0, 0};
    if (t) cmsDoTransform(t, inks.data(), &lab, 1);
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(lab_profile);
    return lab;
}

// A separation table made from a CMYK profile gives back a profile that
// separates like the original and prints its separations near the colour
// asked for; CMYK saves carry it, and a file that is no table gives none.
TEST(CmykProfile, DescribesTheSeparationTable) {
    const char* icc_path = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    if (!std::filesystem::exists(icc_path)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
    TempDir dir("cmyk-profile");
    std::string original;
    ASSERT_TRUE(platform::ReadWholeFile(icc_path, original));
    const std::string table = dir.File("Press.sep");
    // The table is derived from the Ghostscript profile, so the profile rebuilt from it can be
    // compared against that source.
    ASSERT_TRUE(platform::ReplaceFileContents(table, colour::SeparationTableFromIcc(original)));
    const std::string icc = CmykIccProfile(table);
    ASSERT_FALSE(icc.empty());
    EXPECT_LT(icc.size(), 200000u);

    cmsHPROFILE ours = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE theirs = cmsOpenProfileFromMem(original.data(), static_cast<cmsUInt32Number>(original.size()));
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(cmsGetDeviceClass(ours), cmsSigOutputClass);
    EXPECT_EQ(cmsGetColorSpace(ours), cmsSigCmykData);
    const cmsCIELab colours[] = {{50, 0, 0}, {70, 20, 25}, {40, -30, 20}, {60, 10, -40}, {85, 0, 5}};
    for (const cmsCIELab& lab : colours) {
        SCOPED_TRACE(std::to_string(lab.L) + " " + std::to_string(lab.a) + " " + std::to_string(lab.b));
        const std::vector<double> a = Separate(ours, lab), b = Separate(theirs, lab);
        // Each ink may differ from the source profile's by up to 6 points on the 0..100 scale.
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[c], b[c], 6.0) << "ink " << c;
        const cmsCIELab back = Print(ours, a);
        // Printing our own separation must land within CIE76 Delta E 12 of the colour asked for.
        EXPECT_LT(cmsDeltaE(&lab, &back), 12.0) << back.L << " " << back.a << " " << back.b;
    }
    cmsCloseProfile(ours);
    cmsCloseProfile(theirs);

    // A CMYK save carries it; turned off, it carries none.
    imaging::ImagingEngine engine;
    EditedPicture picture;
    picture.table = &engine.table;
    // The picture is stored as RGB, so each CMYK save has to separate it through the table.
    picture.handle = engine.table.StoreImage(testing::Pattern(engine.memory, 40, 30, 3), imaging::PixelMode::Rgb);
    picture.info.width = 40;
    picture.info.height = 30;
    picture.info.channels = 3;
    picture.info.resolution = 200;
    SaveEnvironment env;
    env.work_folder = dir.path.string();
    for (SaveFormat format : {SaveFormat::Tiff, SaveFormat::Jpeg, SaveFormat::Eps}) {
        for (bool embed : {true, false}) {
            SaveSettings settings;
            settings.format = format;
            settings.colour_format = kColourCmykFirst;
            settings.separation_table = table;
            settings.embed_profile = embed;
            // The format number and an "e" for embedding give each of the six saves its own file.
            const SaveResult r = SaveEditedImage(dir.File("c" + std::to_string(int(format)) + (embed ? "e" : "")),
                                                 settings, picture, env);
            ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
            const std::string bytes = testing::ReadFile(r.path);
            // A 64-byte slice just past the 128-byte ICC header identifies the profile in TIFF and
            // JPEG; an EPS counts as carrying it when it holds the %%BeginICCProfile comment.
            const bool found = bytes.find(icc.substr(128, 64)) != std::string::npos ||
                               bytes.find("%%BeginICCProfile") != std::string::npos;
            EXPECT_EQ(found, embed) << int(format);
        }
    }

    testing::WriteFile(dir.File("bad.sep"), "not a table");
    // A file whose contents are not a table gives no profile, just as an empty path does.
    EXPECT_EQ(CmykIccProfile(dir.File("bad.sep")), "");
    EXPECT_EQ(CmykIccProfile(""), "");
}

}  // namespace
}  // namespace kavio::writers
