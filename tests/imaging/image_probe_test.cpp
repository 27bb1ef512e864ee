/*
 * Tests that ProbeImageFile reads width, height, channel count, resolution and portrait
 * orientation of JPEG, TIFF, Photoshop and EPS files from their headers alone, and that it refuses
 * files with no readable size. The files are built in memory and written to a temp folder. Be16
 * and Be32 write big-endian fields for the hand-made Exif and Photoshop headers.
 * WithExifOrientation inserts an Exif segment after the start marker, Psd assembles a minimal
 * header, and WithSettings appends an edit-settings block whose rotation also counts toward
 * portrait.
 */
#include "imaging/image_probe.h"

#include <gtest/gtest.h>

#include "imaging/test_util.h"
#include "imaging/tiff_builder.h"
#include "metadata/appended_blocks.h"

namespace kavio::imaging {
namespace {

using testing::BuildTiff;
using testing::GradientJpeg;
using testing::TempDir;
using testing::TiffSpec;
using testing::WriteFile;

// High byte first; for example, Be16(0x0112) gives the bytes 0x01 0x12, and Be32(8) gives 00 00 00
// 08.
std::string Be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string Be32(unsigned v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// A JPEG whose Exif segment holds only an Orientation tag.
std::string WithExifOrientation(const std::string& jpeg, unsigned orientation) {
    // A big-endian TIFF whose first directory sits at offset 8 and holds a single SHORT entry for
    // tag 0x0112. The value fills the first two bytes of the four-byte field, and the
    // next-directory offset is 0.
    std::string tiff = std::string("MM\0*", 4) + Be32(8) + Be16(1) + Be16(0x0112) + Be16(3) + Be32(1) +
                       Be16(orientation) + Be16(0) + Be32(0);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // Inserted right after the first two bytes as an APP1 segment. Its length field counts itself,
    // hence the + 2.
    return jpeg.substr(0, 2) + "\xFF\xE1" + Be16(unsigned(payload.size() + 2)) + payload + jpeg.substr(2);
}

// A grey Photoshop header of w x h with a resolution resource at dpi (0 = none).
std::string Psd(unsigned w, unsigned h, unsigned mode, unsigned dpi) {
    std::string res;
    if (dpi) {
        // Horizontal and vertical resolution as fixed point with 16 fraction bits, each followed
        // by two 1 fields; for example, 240 is stored as 0x00F00000.
        const std::string info = Be32(dpi << 16) + Be16(1) + Be16(1) + Be32(dpi << 16) + Be16(1) + Be16(1);
        res = "8BIM" + Be16(0x03ED) + std::string(2, '\0') + Be32(unsigned(info.size())) + info;
    }
    // Signature, version 1, six zero bytes, a channel count of 3, height before width, depth 8 and
    // mode. Then come an empty colour mode section, the resources, an empty layer section and
    // compression 0. The tests expect 1 channel for mode 0 and 4 for mode 4, so the channel count
    // comes from the mode, not from this field.
    return "8BPS" + Be16(1) + std::string(6, '\0') + Be16(3) + Be32(h) + Be32(w) + Be16(8) + Be16(mode) + Be32(0) +
           Be32(unsigned(res.size())) + res + Be32(0) + Be16(0);
}

std::string WithSettings(const std::string& file, int rotation_centi) {
    metadata::EditSettings s;
    s.rotation_centi = rotation_centi;
    // The settings block is appended after the picture's own bytes.
    return file + metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(s));
}

TEST(ImageProbe, ReadsSizeColourResolutionAndTurnFromHeadersAlone) {
    TiffSpec rgb;
    rgb.width = 30;
    rgb.height = 20;
    rgb.spp = 3;
    rgb.photometric = 2;
    // 118 per centimetre with unit 3 is expected to read as 118 * 2.54 = 299.72 dpi.
    rgb.xres = 118;  // per cm
    rgb.unit = 3;
    rgb.pixels = std::string(30 * 20 * 3, 'x');
    TiffSpec cmyk_be = rgb;
    cmyk_be.big_endian = true;
    cmyk_be.spp = 4;
    cmyk_be.photometric = 5;
    cmyk_be.xres = 0;
    cmyk_be.pixels = std::string(30 * 20 * 4, 'x');
    // The header is a valid RGB one, but compression 5 with two pixel bytes would not decode,
    // proving the probe needs no pixel data.
    TiffSpec compressed = rgb;  // the strip reader refuses it; the header is all the probe needs
    compressed.compression = 5;
    compressed.pixels = "zz";
    struct Case {
        const char* name;
        std::string bytes;
        int width, height, channels;
        double dpi;  // 0 = the file states none
        bool portrait;
    };
    // Orientation 6 makes the 40x24 JPEG portrait while width and height stay as stored, and
    // orientation 3 leaves it landscape. A settings rotation of 9000 makes it portrait, and -9000
    // cancels the turn of orientation 8. The EPS bounding box 10 10 210 110 gives 200 by 100 at 72
    // dpi.
    const Case kCases[] = {
        {"plain.jpg", GradientJpeg(40, 24, 3), 40, 24, 3, 300, false},
        {"grey.jpg", GradientJpeg(24, 40, 1), 24, 40, 1, 300, true},
        {"cmyk.jpg", GradientJpeg(16, 8, 4), 16, 8, 4, 0, false},  // Adobe segment, no JFIF
        {"exif6.jpg", WithExifOrientation(GradientJpeg(40, 24, 3), 6), 40, 24, 3, 300, true},
        {"exif3.jpg", WithExifOrientation(GradientJpeg(40, 24, 3), 3), 40, 24, 3, 300, false},
        {"turned.jpg", WithSettings(GradientJpeg(40, 24, 3), 9000), 40, 24, 3, 300, true},
        {"turned-back.jpg", WithSettings(WithExifOrientation(GradientJpeg(40, 24, 3), 8), -9000), 40, 24, 3, 300,
         false},
        {"rgb.tif", BuildTiff(rgb), 30, 20, 3, 118 * 2.54, false},
        {"cmyk.tif", BuildTiff(cmyk_be), 30, 20, 4, 0, false},
        {"lzw.tif", BuildTiff(compressed), 30, 20, 3, 118 * 2.54, false},
        {"rgb.psd", Psd(50, 70, 3, 240), 50, 70, 3, 240, true},
        {"bitmap.psd", Psd(50, 20, 0, 0), 50, 20, 1, 0, false},
        {"cmyk.psd", Psd(50, 20, 4, 0), 50, 20, 4, 0, false},
        {"box.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 10 210 110\n%%EndComments\n", 200, 100, 1, 72, false},
    };
    TempDir dir("probe");
    for (const Case& c : kCases) {
        const std::string path = dir.File(c.name);
        WriteFile(path, c.bytes);
        ProbeResult probe;
        ASSERT_TRUE(ProbeImageFile(path, &probe)) << c.name;
        EXPECT_EQ(probe.info.width, c.width) << c.name;
        EXPECT_EQ(probe.info.height, c.height) << c.name;
        EXPECT_EQ(probe.info.channels, c.channels) << c.name;
        // A dpi of 0 means the case expects the file to state no resolution, so the value itself
        // is checked only when one is expected.
        EXPECT_EQ(probe.has_resolution, c.dpi > 0) << c.name;
        if (c.dpi > 0) {
            EXPECT_NEAR(probe.info.resolution, c.dpi, 0.01) << c.name;
        }
        EXPECT_EQ(probe.Portrait(), c.portrait) << c.name;
    }
}

TEST(ImageProbe, RefusesFilesWithoutAReadableSize) {
    TempDir dir("probe-bad");
    TiffSpec no_size;
    no_size.width = 0;
    // Refused: an empty file, a JPEG cut after 20 bytes, a TIFF of width 0, a Photoshop signature
    // and version alone, a TIFF whose first directory offset lies far past the end, an EPS header
    // without a bounding box, and plain text.
    const std::pair<const char*, std::string> kCases[] = {
        {"empty.jpg", ""},
        {"cut.jpg", GradientJpeg(40, 24, 3).substr(0, 20)},
        {"zero.tif", BuildTiff(no_size)},
        {"short.psd", "8BPS" + Be16(1)},
        {"loop.tif", std::string("II*\0", 4) + std::string(4, '\xFF')},
        {"nobox.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"},
        {"text.txt", "hello"},
    };
    for (const auto& [name, bytes] : kCases) {
        WriteFile(dir.File(name), bytes);
        ProbeResult probe;
        EXPECT_FALSE(ProbeImageFile(dir.File(name), &probe)) << name;
    }
    ProbeResult probe;
    // A path that does not exist fails like an unreadable file.
    EXPECT_FALSE(ProbeImageFile(dir.File("missing.jpg"), &probe));
}

}  // namespace
}  // namespace kavio::imaging
