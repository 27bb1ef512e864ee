/*
 * Runs the command-line tool on a small warm-cast JPEG and checks what it writes. It covers the
 * exit status of adjust and colour commands that succeed or are refused, and that refused runs
 * leave no output. It checks that gray and saturation-free results balance the channels and that
 * an IPTC caption survives. It also checks that a saved auto-adjust setting and the neutral
 * dropper remove the cast, that CMYK goes out and back through a separation table built from an
 * ICC profile, and that a Lab TIFF stores a and b as signed bytes. Each test works in its own
 * TempDir, and Means reads results back through the imaging engine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "colour/auto_adjust.h"
#include "colour_test_util.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "metadata/jpeg_caption.h"
#include "platform/atomic_file.h"
#include "support/run_command.h"

namespace kavio::colour {
namespace {

using kavio::testing::KavioToolPath;
using kavio::testing::RunCommand;
using testing::Picture;
using testing::TempDir;

// A 64 x 48 JPEG with a warm cast over a gray ramp.
std::string WriteFixture(const TempDir& dir) {
    Picture p(64, 48, 3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // v runs from 60 at x = 0 to 186 at x = 63, so v - 10 and v + 15 stay inside 0..255,
            // at most 201 for red; red sits 25 levels above blue everywhere.
            const int v = 60 + x * 2;
            uint8_t* px = p.px(x, y);
            px[0] = static_cast<uint8_t>(v - 10);
            px[1] = static_cast<uint8_t>(v);
            px[2] = static_cast<uint8_t>(v + 15);
        }
    const std::string path = dir.File("in.jpg");
    EXPECT_TRUE(imaging::SaveJpeg(path, p.bytes.data(), 64, 48, 3, 72, 95, {}));
    return path;
}

// Mean B, G, R of a JPEG.
std::array<double, 3> Means(const std::string& path, int* channels = nullptr) {
    imaging::ImagingEngine engine;
    imaging::OpenResult r = imaging::OpenImage(engine, path, 0);
    std::array<double, 3> m{};
    // A file that fails to open gives zero means, so the checks that follow fail instead of
    // reading bad memory.
    if (r.handle < 0) return m;
    int32_t w, h;
    int bits;
    const uint8_t* rows = engine.table.GetImageBits(r.handle, &w, &h, &bits);
    // Bits per pixel become bytes per pixel: 24 gives 3 and 8 gives 1.
    const int c = bits / 8;
    if (channels) *channels = c;
    // Rows are stepped by the library's stride rather than w * c, so padding at the row ends is
    // skipped.
    const std::size_t stride = imaging::RowStride(w, c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) m[k] += rows[y * stride + x * c + (c == 1 ? 0 : k)];
    engine.table.ReleaseImageBits(r.handle);
    // For the fixture this divides by 64 × 48 = 3072 pixels.
    for (double& v : m) v /= w * h;
    return m;
}

TEST(ToolAdjust, CommandsAndRefusals) {
    TempDir dir("tool");
    const std::string in = WriteFixture(dir);
    const std::string tool = KavioToolPath() + " ";
    // --work points the tool's working folder into the temp folder, so anything it creates there
    // is removed with it.
    const std::string work = " --work " + dir.str();
    // In this table, status 2 marks refused arguments such as the channel name pink, a level of
    // 400 or a quality of 9. Status 1 marks a separation table file that does not exist and an
    // output that already exists without --replace.
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"adjust " + in + " " + dir.File("a.jpg") + " --curves all:0,0,40,0,0 --sharpen 150,10,5" + work, 0},
        {"adjust " + in + " " + dir.File("b.jpg") + " --hsl 0,-100,0 --noise 10,30,60" + work, 0},
        {"adjust " + in + " " + dir.File("c.jpg") + " --lab lblur:10 --lab ablur:2,50 --lab lunsharp:1,50" + work, 0},
        {"adjust " + in + " " + dir.File("d.jpg") + " --curves pink:0,0,0,0,0", 2},
        {"adjust " + in + " " + dir.File("d.jpg") + " --curves red:0,0,400,0,0", 2},
        {"adjust " + in + " " + dir.File("d.png") + " --gray", 2},
        {"adjust " + in + " " + dir.File("h.tif") + " --gray --sharpen 100,5,0" + work, 0},
        {"colour " + in + " " + dir.File("e.jpg") + " --to lab" + work, 2},
        {"colour " + in + " " + dir.File("e.png") + " --to gray" + work, 2},
        {"colour " + in + " " + dir.File("g.jpg") + " --to gray" + work, 0},
        {"colour " + in + " " + dir.File("f.jpg") + " --to cmyk:" + dir.File("none.sep") + work, 1},
        {"adjust " + in + " " + dir.File("a.jpg") + " --hsl 30,0,0" + work, 1},  // exists: asks first
        {"adjust " + in + " " + dir.File("a.jpg") + " --hsl 30,0,0 --replace --quality 3" + work, 0},
        {"adjust " + in + " " + dir.File("a.jpg") + " --quality 9" + work, 2},
    };
    // Cases run in order: the later a.jpg cases rely on the first case having already written
    // a.jpg. Standard error is dropped to keep the test log short.
    for (const Case& c : cases) EXPECT_EQ(RunCommand(tool + c.args + " 2>/dev/null").status, c.status) << c.args;
    // Refused runs must not leave a partial output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("d.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("f.jpg")));
    const auto tiff_gray = Means(dir.File("h.tif"));
    // In the gray TIFF, blue and red agree within one level, and green above 50 shows the picture
    // is not blank.
    EXPECT_NEAR(tiff_gray[0], tiff_gray[2], 1.0);
    EXPECT_GT(tiff_gray[1], 50);
    const auto gray = Means(dir.File("b.jpg"));
    // --hsl 0,-100,0 removes all saturation, so blue and red meet within 2 levels despite the
    // 25-level cast of the input.
    EXPECT_NEAR(gray[0], gray[2], 2.0);
    int channels = 0;
    Means(dir.File("g.jpg"), &channels);
    // colour --to gray must write a one-channel JPEG, not a three-channel one with equal bytes.
    EXPECT_EQ(channels, 1);
}

TEST(ToolAdjust, KeepsTheCaption) {
    TempDir dir("caption");
    const std::string in = WriteFixture(dir);
    metadata::IptcRecord record;
    const std::string text = "Harbour at dawn";
    // The record is built by hand from a fixed four-byte header, one length byte (15 for this
    // text) and the text, so the text must stay under 256 bytes.
    record.stream = std::string("\x1C\x02\x78\x00", 4) + static_cast<char>(text.size()) + text;
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(in, bytes));
    // The caption is written into the input in place, before the tool reads it.
    ASSERT_TRUE(platform::ReplaceFileContents(in, metadata::WriteCaptionIntoJpeg(bytes, record, 0)));
    const std::string out = dir.File("o.jpg");
    ASSERT_EQ(RunCommand(KavioToolPath() + " adjust " + in + " " + out + " --hsl 10,0,0").status, 0);
    metadata::IptcRecord back;
    ASSERT_TRUE(metadata::ReadJpegCaptionFile(out, back));
    // The check only asks that the text appears somewhere in the record that was read back.
    EXPECT_NE(back.stream.find(text), std::string::npos);
}

TEST(ToolAdjust, AasSettingAndAutoCorrectRemoveTheCast) {
    TempDir dir("aas");
    const std::string in = WriteFixture(dir);
    AutoAdjustSetting s;
    s.name = "Warm Fix";
    s.use_curves = true;
    s.auto_first = true;
    core::IniStore ini;
    ASSERT_TRUE(SaveAutoAdjustSetting(ini, dir.str(), s));
    const std::string out = dir.File("o.jpg");
    // The path is quoted because the setting name "Warm Fix" holds a space, and SettingFilePath
    // finds the file that SaveAutoAdjustSetting wrote under the same folder and name.
    ASSERT_EQ(RunCommand(KavioToolPath() + " adjust " + in + " " + out + " --aas '" +
                         SettingFilePath(dir.str(), s.name) + "' --work " + dir.str())
                  .status,
              0);
    const auto before = Means(in), after = Means(out);
    // The cast is checked on the input first, so a later pass cannot come from a picture that was
    // already neutral.
    EXPECT_GT(std::abs(before[2] - before[0]), 20);
    EXPECT_LT(std::abs(after[2] - after[0]), 5);
    // The neutral dropper over the whole picture balances the midtones.
    const std::string dropped = dir.File("n.jpg");
    ASSERT_EQ(RunCommand(KavioToolPath() + " adjust " + in + " " + dropped + " --neutral 0,0,1,1").status, 0);
    const auto n = Means(dropped);
    // With the whole picture as the neutral region, red and blue end within 3 levels of green.
    EXPECT_LT(std::abs(n[2] - n[1]), 3);
    EXPECT_LT(std::abs(n[0] - n[1]), 3);
    // A corner at 2 lies beyond the 0..1 range that 0,0,1,1 uses for the whole picture, so the
    // region is refused with status 2.
    EXPECT_EQ(RunCommand(KavioToolPath() + " adjust " + in + " " + dropped + " --neutral 0,0,2,1 2>/dev/null").status,
              2);
}

}  // namespace
}  // namespace kavio::colour

#include "colour/icc_monitor.h"
#include "platform/atomic_file.h"

namespace kavio::colour {
namespace {

TEST(ToolColour, CmykBothWaysThroughASeparationTable) {
    const char* icc_path = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    if (!std::filesystem::exists(icc_path)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
    TempDir dir("cmyk");
    const std::string in = WriteFixture(dir);
    std::string icc;
    ASSERT_TRUE(platform::ReadWholeFile(icc_path, icc));
    const std::string table = dir.File("Press.sep");
    // The separation table is derived from the ICC profile and saved as Press.sep for the tool to
    // read.
    ASSERT_TRUE(platform::ReplaceFileContents(table, SeparationTableFromIcc(icc)));
    const std::string tool = KavioToolPath() + " colour ";
    const std::string work = " --work " + dir.str();
    const std::string cmyk = dir.File("cmyk.jpg"), rgb = dir.File("rgb.jpg");
    ASSERT_EQ(RunCommand(tool + in + " " + cmyk + " --to cmyk:" + table + work).status, 0);
    // Converting to CMYK leaves a file in the work folder's Edit/Profiles whose name starts with
    // the table's name.
    EXPECT_TRUE(std::filesystem::exists(dir.File("Edit/Profiles/PressCT0.FC4")));
    // A CMYK picture without a table is refused and names the folder to fill.
    const auto refused = RunCommand(tool + cmyk + " " + rgb + " --to rgb" + work + " 2>&1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("No separation table found in :" + dir.str() + "/Edit/SeparationTables"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(std::filesystem::exists(rgb));
    ASSERT_EQ(RunCommand(tool + cmyk + " " + rgb + " --to rgb:" + table + work).status, 0);
    int channels = 0;
    const auto back = Means(rgb, &channels), orig = Means(in);
    EXPECT_EQ(channels, 3);
    // After a trip through CMYK and two JPEG encodings, each channel mean must stay within 12
    // levels of the input.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], orig[c], 12.0) << c;
}

}  // namespace
}  // namespace kavio::colour

#include <tiffio.h>

namespace kavio::colour {
namespace {

TEST(ToolColour, LabTiffHoldsSignedAandB) {
    TempDir dir("labtiff");
    Picture p(8, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* px = p.px(x, y);
            px[0] = x < 4 ? 0 : 255;  // left: pure red (B,G,R = 0,0,255); right: pure blue
            px[1] = 0;
            px[2] = x < 4 ? 255 : 0;
        }
    const std::string in = dir.File("in.jpg"), out = dir.File("out.tif");
    ASSERT_TRUE(imaging::SaveJpeg(in, p.bytes.data(), 8, 4, 3, 72, 100, {}));
    ASSERT_EQ(RunCommand(KavioToolPath() + " colour " + in + " " + out + " --to lab --work " + dir.str()).status, 0);
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(photometric, PHOTOMETRIC_CIELAB);
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    // 8 pixels × 3 bytes gives 24 bytes per scanline, one byte each for L, a and b.
    ASSERT_EQ(row.size(), 24u);
    ASSERT_EQ(TIFFReadScanline(t, row.data(), 1, 0), 1);
    TIFFClose(t);
    // CIELab files hold a and b as signed bytes: red has a > 0, b > 0; blue b < 0.
    const int red_a = static_cast<int8_t>(row[3 * 1 + 1]), red_b = static_cast<int8_t>(row[3 * 1 + 2]);
    const int blue_b = static_cast<int8_t>(row[3 * 6 + 2]);
    EXPECT_GT(red_a, 50);
    EXPECT_GT(red_b, 30);
    EXPECT_LT(blue_b, -50);
}

}  // namespace
}  // namespace kavio::colour
