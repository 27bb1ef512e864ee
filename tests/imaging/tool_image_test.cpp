// kavio-tool thumb, info and rotate, run as a user would run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"
#include "tiff_builder.h"
#include "support/run_command.h"

namespace kavio::imaging {
namespace {

// The tool as built under the build folder; each test skips when it is not there.
std::string Tool() { return std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"; }

// Runs a shell command and returns what it printed, with the exit status stored in code.
std::string RunTool(const std::string& command, int& code) {
    kavio::testing::CommandResult r = kavio::testing::RunCommand(command);
    code = r.status;
    return r.out;
}

TEST(ToolImage, ThumbInfoRotate) {
    if (!std::filesystem::exists(Tool())) GTEST_SKIP() << "kavio-tool not built";
    testing::TempDir dir("tool");
    const std::string pic = dir.File("pic.jpg"), bad = dir.File("bad.jpg"), out = dir.File("out");
    testing::WriteFile(pic, testing::GradientJpeg(400, 300, 3));
    // Starts with the JPEG start marker and then stops being a picture, so it fails to open.
    testing::WriteFile(bad, "\xFF\xD8 not really");
    int code = 0;
    // A 400 × 300 picture reduced to a longest side of 100 gives 100 × 75.
    std::string text = RunTool(Tool() + " thumb '" + pic + "' --size 100 --out '" + out + "'", code);
    EXPECT_EQ(code, 0);
    // Each processed file prints one line: path, new size, and the source number with its name.
    EXPECT_EQ(text, pic + ": 100x75 source 3 (decoder)\n");
    MemoryAccount mem;
    ImageInfo info;
    // The thumbnail keeps the source's name inside the --out folder.
    EXPECT_TRUE(LoadJpegFile(mem, out + "/pic.jpg", 0, nullptr, &info).block);
    EXPECT_EQ(info.width, 100);

    // Whatever the source, the thumbnail is a JPEG and is named like one.
    testing::TiffSpec tiff;
    tiff.width = 40;
    tiff.height = 20;
    tiff.rows_per_strip = 20;
    // A 40 × 20 grey picture with 8 bits per sample, all in one strip of 20 rows, every pixel
    // 0x80.
    tiff.pixels.assign(40 * 20, '\x80');
    const std::string scan = dir.File("scan.tif");
    testing::WriteFile(scan, testing::BuildTiff(tiff));
    RunTool(Tool() + " thumb '" + scan + "' --size 100 --out '" + out + "'", code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(LoadJpegFile(mem, out + "/scan.jpg", 0, nullptr, &info).block);
    // The .tif name is not used for the JPEG output; scan.jpg is written instead.
    EXPECT_FALSE(std::filesystem::exists(out + "/scan.tif"));

    const std::string strip = dir.File("strip.jpg");
    testing::WriteFile(strip, testing::GradientJpeg(1000, 10, 3));
    text = RunTool(Tool() + " thumb '" + strip + "' --size 200 --out '" + out + "'", code);
    // A 1000 × 10 strip at a longest side of 200 gives a height of 10 × 200 / 1000 = 2.
    EXPECT_EQ(text, strip + ": 200x2 source 3 (decoder)\n") << "an elongated picture is reduced like any other";

    // One good file and one bad file in the same run.
    text = RunTool(Tool() + " thumb '" + pic + "' '" + bad + "' --size 100 --out '" + out + "'", code);
    EXPECT_EQ(code, 1) << "any failed file fails the run";
    EXPECT_NE(text.find(bad + ": cannot open"), std::string::npos);

    text = RunTool(Tool() + " info '" + pic + "'", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text,
              "type: JPEG\nwidth: 400\nheight: 300\nchannels: 3\nresolution: 300.00\nrotation: 0.0\n"
              "crop: 0.000 0.000 100.000 100.000\nsource: 3 (decoder)\n");

    // A picture whose data stops early is shown as far as it goes, and said to be damaged.
    const std::string cut = dir.File("cut.jpg");
    const std::string whole = testing::ReadFile(pic);
    // Keeps the first half of the good JPEG's bytes.
    testing::WriteFile(cut, whole.substr(0, whole.size() / 2));
    text = RunTool(Tool() + " info '" + cut + "'", code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("width: 400\nheight: 300\n"), std::string::npos) << text;
    EXPECT_NE(text.find("damaged: yes\n"), std::string::npos) << text;
    text = RunTool(Tool() + " thumb '" + cut + "' --size 100 --out '" + out + "'", code);
    EXPECT_EQ(code, 0);
    // The thumbnail line gains " damaged" at its end.
    EXPECT_EQ(text, cut + ": 100x75 source 3 (decoder) damaged\n");
    // stderr is discarded; only the exit code and the untouched file are checked.
    RunTool(Tool() + " rotate '" + cut + "' 90 2>/dev/null", code);
    EXPECT_EQ(code, 1) << "never turned and written back";
    EXPECT_EQ(testing::ReadFile(cut), whole.substr(0, whole.size() / 2));

    RunTool(Tool() + " rotate '" + pic + "' 90", code);
    EXPECT_EQ(code, 0);
    text = RunTool(Tool() + " info '" + pic + "'", code);
    // A quarter turn swaps width and height.
    EXPECT_NE(text.find("width: 300\nheight: 400\n"), std::string::npos) << text;
    RunTool(Tool() + " rotate '" + bad + "' 90 2>/dev/null", code);
    EXPECT_EQ(code, 1) << "a refused rotation is reported";
    RunTool(Tool() + " rotate '" + pic + "' 45 2>/dev/null", code);
    // An angle other than a quarter turn gives code 2, kept apart from the 1 for a refused file.
    EXPECT_EQ(code, 2);
}

// Text files open as drawn pages (the drawer is a module the tool loads for them).
TEST(ToolImage, TextFilesOpenAsPages) {
    if (!std::filesystem::exists(Tool())) GTEST_SKIP() << "kavio-tool not built";
    testing::TempDir dir("tool-text");
    const std::string notes = dir.File("notes.txt"), out = dir.File("out");
    testing::WriteFile(notes, "Harbour at dawn, three frames.\n\tCaf\xc3\xa9 receipts in the envelope.\n");
    int code = 0;
    std::string text = RunTool(Tool() + " info '" + notes + "' 2>/dev/null", code);
    EXPECT_EQ(code, 0);
    // The type is written as "TXT " with a trailing space, and only the lines before resolution
    // are compared.
    EXPECT_EQ(text.substr(0, text.find("resolution")), "type: TXT \nwidth: 600\nheight: 800\nchannels: 3\n");
    text = RunTool(Tool() + " thumb '" + notes + "' --size 200 --out '" + out + "' 2>/dev/null", code);
    EXPECT_EQ(code, 0);
    // The 600 × 800 page at a longest side of 200 gives 150 × 200.
    EXPECT_EQ(text, notes + ": 150x200 source 3 (decoder)\n");
    MemoryAccount mem;
    ImageInfo info;
    EXPECT_TRUE(LoadJpegFile(mem, out + "/notes.jpg", 0, nullptr, &info).block);
}

}  // namespace
}  // namespace kavio::imaging
