// Drops for the page-layout program: the 6252-byte record read back field by
// field by Python's struct, the text rules, the QuickDrop ring across restarts
// and the private folder of the drop file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "metadata/caption_file.h"
#include "metadata/fixtures.h"
#include "output/drop_build.h"
#include "output/drop_quick.h"
#include "output/drop_record.h"
#include "output/output_test_util.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

using testing::Dataset;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempTree;
using testing::WriteFile;

// Single quotes keep a path with spaces, such as "big picture.jpg", one shell argument.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Reads a little-endian signed 32-bit value; the top byte is widened to unsigned before its shift
// into bit 31. Bytes 9F 0F 00 00 give 3999.
std::int32_t Le32At(const std::string& b, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
                                     (static_cast<std::uint8_t>(b[at + 2]) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24));
}

// A JPEG of w x h pixels whose JFIF header says `dpi` pixels per inch.
std::string JpegAt(const std::string& path, int w, int h, int dpi, const std::string& datasets) {
    // Bytes 0-1 are FF D8, 2-3 FF E0, 4-5 the APP0 length, 6-10 "JFIF\0", 11-12 the version, 13
    // the units, 14-17 the x and y density.
    std::string jpeg = testing::EncodeJpeg(w, h);
    // FF D8, then APP0: FF E0, length, "JFIF\0", version, units, x and y density.
    EXPECT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
    // Units byte 1 makes the densities dots per inch.
    jpeg[13] = 1;
    // Each density is big-endian: 300 is written as 0x01 0x2C.
    jpeg[14] = static_cast<char>(dpi >> 8), jpeg[15] = static_cast<char>(dpi & 0xFF);
    jpeg[16] = static_cast<char>(dpi >> 8), jpeg[17] = static_cast<char>(dpi & 0xFF);
    WriteFile(path, jpeg);
    // With no datasets the JPEG is left without a caption, as the quick-drop test needs.
    if (!datasets.empty()) {
        metadata::IptcRecord record;
        // The version dataset goes first, ahead of the caller's datasets.
        record.stream = std::string(metadata::kIptcVersionDataset) + datasets;
        std::string error;
        EXPECT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
    }
    return path;
}

// The checker runs in Python, so the layout is read by a second, independent hand.
constexpr const char* kChecker = R"PY(
import struct, sys
rec = open(sys.argv[1], 'rb').read()
path, direct = sys.argv[2].encode(), sys.argv[3] == '1'
assert len(rec) == 6252, len(rec)
def text(at, size):
    field = rec[at:at + size]
    assert b'\0' in field, at
    assert field[field.index(b'\0'):] == bytes(size - field.index(b'\0')), ('padding', at)
    return field[:field.index(b'\0')]
marker = b'Quillset Data Starts Here' if direct else b''
assert text(0, 36) == marker, rec[:36]
(version,) = struct.unpack_from('<i', rec, 36)
assert version == 3, version
assert text(40, 256) == path and text(360, 256) == path and text(616, 256) == path
assert text(296, 32) == b'Desk', text(296, 32)
assert rec[328:360] == bytes(32)
fields = struct.unpack_from('<10i', rec, 872)
assert fields == (3000, 2000, 0, 0, 10000, 10000, 25400, 16933, 30000, fields[9]), fields
laid = b'Harbour at dawn\r\nMorning light'
assert fields[9] == len(laid) and rec[912:912 + len(laid)] == laid and rec[912 + len(laid):4912] == bytes(4000 - len(laid))
assert text(4912, 128) == b'UID-1' and text(5040, 128) == b'OWN-9'
assert rec[5168:] == bytes(1084)
print('ok')
)PY";

// The checker expects 3000 x 2000 pixels at 300 ppi to give 25400 and 16933 hundredths of a
// millimetre (10 in and 6.67 in), and a stored resolution of 30000, that is 300 ppi in hundredths,
// as 7200 stands for 72 ppi below.
TEST(ToolDropRecord, FieldsReadBackByPythonStruct) {
    TempTree t;
    const std::string work = t.Folder("work");
    // The drop template is read from Edit/ under the work folder.
    t.Folder("work/Edit");
    // The drop template lays out two fields on two lines; the text conversion makes the line end CR LF.
    WriteFile(work + "/Edit/DropTemplate.txt", "#105\n#120");
    // The owner name "Desk" that the checker finds at offset 296 comes from this KAVIO.INI.
    WriteFile(work + "/KAVIO.INI", "[HISTORY]\r\nOWNER=Desk\r\n");
    // 2:105 and 2:120 fill the template's #105 and #120; 2:187 and 2:188 are the two 128-byte
    // fields at offsets 4912 and 5040.
    const std::string pic = JpegAt(t.Path("big picture.jpg"), 3000, 2000, 300,
                                   Dataset(2, 105, "Harbour at dawn") + Dataset(2, 120, "Morning light") +
                                       Dataset(2, 187, "UID-1") + Dataset(2, 188, "OWN-9"));
    WriteFile(t.Path("check.py"), kChecker);
    // Only the direct drop writes the marker text into the first 36 bytes; the file drag leaves
    // them zero.
    for (const bool direct : {true, false}) {
        const std::string rec = t.Path(direct ? "direct.rec" : "file.rec");
        // The record goes to stdout, which is redirected into the .rec file; stderr goes to a side
        // file that is shown on failure.
        const auto r =
            RunCommand(testing::KavioToolPath() + " drop-record " + Quote(pic) + (direct ? " --direct" : "") +
                       " --convert --work " + Quote(work) + " > " + Quote(rec) + " 2>" + Quote(rec + ".err"));
        ASSERT_EQ(r.status, 0) << ReadFile(rec + ".err");
        const auto check = RunCommand("python3 " + Quote(t.Path("check.py")) + " " + Quote(rec) + " " + Quote(pic) +
                                      " " + (direct ? "1" : "0") + " 2>&1");
        EXPECT_EQ(check.out, "ok\n") << (direct ? "direct" : "file drag");
    }
}

// Each case is a pixel count, a crop from and to in percent, the resolution, the direct flag, and
// the expected result.
TEST(DropRecord, PrintSizesFollowTheCropAndTheDirectDropTruncates) {
    struct Case {
        int pixels;
        double from, to, resolution;
        bool direct;
        std::int32_t expected;
    } cases[] = {
        {3000, 0, 100, 300, true, 25400},    {2000, 0, 100, 300, false, 16933},
        {1000, 0, 33.333, 300, true, 2819},   // 333 whole pixels
        {1000, 0, 33.333, 300, false, 2822},  // 333.33 pixels
        {720, 0, 100, 0, false, 25400},       // no resolution: 72 ppi
    };
    // For 1000 pixels cropped to 33.333 %, the span is 333.33 pixels. The direct drop truncates it
    // to 333: 333 / 300 in x 2540 = 2819.4, which gives 2819. The other keeps 333.33: 2822.2,
    // which gives 2822. A resolution of 0 counts as 72 ppi: 720 px = 10 in = 25400.
    for (const Case& c : cases)
        EXPECT_EQ(CroppedHundredthsMm(c.pixels, c.from, c.to, c.resolution, c.direct), c.expected)
            << c.pixels << " " << c.to << " " << c.direct;
}

TEST(DropRecord, TheStoredLengthIsThatOfTheConvertedAndCutText) {
    DropPicture picture;
    picture.path = "/p/a.jpg";
    picture.width = 720;
    metadata::IptcRecord caption;
    std::string text;
    // 2500 lines of "a\n" fill the text well past the 4000-byte field.
    for (int i = 0; i < 2500; ++i) text += "a\n";  // 5000 bytes, 7500 once every line end is CR LF
    DropOptions options;
    options.convert_text = true;
    const std::string rec = BuildDropRecord(picture, caption, text, options);
    ASSERT_EQ(rec.size(), kDropRecordSize);
    // 4000 bytes minus one for the NUL leaves 3999, so the length counts the converted, cut text,
    // not the 5000 or 7500 bytes; 3999 is exactly 1333 "a\r\n" lines.
    EXPECT_EQ(Le32At(rec, drop_offsets::kTextLength), 3999);
    EXPECT_EQ(rec.substr(drop_offsets::kText, 6), "a\r\na\r\n");
    EXPECT_EQ(rec[drop_offsets::kText + 3999], '\0');
    // No resolution was set, so 72 ppi is stored in hundredths as 7200.
    EXPECT_EQ(Le32At(rec, drop_offsets::kResolution), 7200);

    // Every kind of line end becomes one CR LF; UTF-8 text goes to Windows-1252.
    EXPECT_EQ(ConvertDropText("a\rb\nc\r\nd\n\re", false), "a\r\nb\r\nc\r\nd\r\ne");
    // The second argument turns on the UTF-8 to Windows-1252 step: the two bytes C3 A9 become the
    // single byte E9.
    EXPECT_EQ(ConvertDropText("caf\xC3\xA9", true), "caf\xE9");
}

TEST(QuickDrop, NumbersRunRoundTheRingAcrossARestart) {
    TempTree t;
    const std::string folder = QuickDropFolder(t.Folder("thumbs"));
    std::vector<int> numbers;
    {
        QuickDropRing first_run(folder);
        numbers.push_back(*first_run.Next());
    }
    QuickDropRing second_run(folder);
    // The second run starts at 2, so the ring's position survives the restart; after 300 it wraps
    // round to 1.
    for (int i = 0; i < 300; ++i) numbers.push_back(*second_run.Next());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i + 1) << "drop " << i + 1;
    EXPECT_EQ(numbers[300], 1);
    // File names are the drop number padded to three digits, plus .tif.
    EXPECT_EQ(second_run.FilePath(7), folder + "/007.tif");
}

TEST(QuickDrop, TheSubstituteHasSeventyTwoPixelsPerInchOfPrint) {
    TempTree t;
    const std::string pic = JpegAt(t.Path("a.jpg"), 600, 400, 300, "");
    const std::string tif = t.Path("001.tif");
    std::string error;
    // 600 x 400 pixels at 300 dpi print at 2 x 1.33 in, which at 72 ppi is 144 x 96 pixels;
    // tiffinfo reads the result back independently.
    ASSERT_TRUE(MakeQuickDropFile(pic, 300, 600, tif, &error)) << error;
    // 2 x 1.33 inches of print at 72 pixels per inch.
    const auto info = RunCommand("tiffinfo " + Quote(tif) + " 2>&1");
    EXPECT_NE(info.out.find("Image Width: 144 Image Length: 96"), std::string::npos) << info.out;
    EXPECT_FALSE(MakeQuickDropFile(t.Path("missing.jpg"), 300, 600, t.Path("002.tif"), &error));
}

TEST(DropFile, GoesToAPrivateFolderAndReplacesALinkInsteadOfFollowingIt) {
    TempTree t;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", t.root.c_str(), 1);
    const std::optional<std::string> folder = DropFolder();
    ASSERT_TRUE(folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string victim = t.Path("victim");
    WriteFile(victim, "keep");
    const std::string drop = *folder + "/" + std::string(kDropFileName);
    // A symlink to another file is planted at the drop file's path; the write must replace the
    // link, not write through it.
    ASSERT_EQ(::symlink(victim.c_str(), drop.c_str()), 0);
    ASSERT_TRUE(WriteDropFile(drop, std::string(kDropRecordSize, 'r')));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_EQ(ReadFile(drop).size(), kDropRecordSize);

    ::chmod(folder->c_str(), 0755);
    EXPECT_FALSE(DropFolder());
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kavio::output
