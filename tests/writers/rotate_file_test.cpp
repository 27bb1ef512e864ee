// Turning pictures on disk: TIFF pixels land where the turn puts them with the
// caption kept, JPEG turns match jpegtran byte for byte in their pixels, and
// files that cannot be written back in their own kind stay untouched.
#include "writers/rotate_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "imaging/eps_reader.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/tiff_reader.h"
#include "metadata/byte_order.h"
#include "metadata/caption_file.h"
#include "metadata/jpeg_caption.h"
#include "metadata/photoshop_resources.h"
#include "writers/eps_writer.h"
#include "writers/save_image.h"
#include "writers/tiff_writer.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::PathData;
using testing::ReadFile;
using testing::TempDir;

// A file's full-size pixels, top row first, unpadded.
struct Pixels {
    int32_t width = 0, height = 0;
    int channels = 0;
    std::string bytes;
    const uint8_t* at(int32_t x, int32_t y) const {
        return reinterpret_cast<const uint8_t*>(bytes.data()) + (std::size_t(y) * width + x) * channels;
    }
};

Pixels Decode(const std::string& path) {
    imaging::ImagingEngine engine;
    // The editor's size keeps CMYK pixels as they are stored.
    imaging::OpenResult r = imaging::OpenImage(engine, path, imaging::SizeRequest::Editor());
    Pixels p;
    // A file that cannot be opened gives an empty Pixels with width 0, which the callers' size
    // assertions then catch.
    if (r.handle == imaging::kNoImage) return p;
    int bits = 0;
    const uint8_t* rows = engine.table.GetImageBits(r.handle, &p.width, &p.height, &bits);
    // Bits per pixel become channels by dividing by 8, so 24 gives 3 and 32 gives 4; this reads
    // every channel as 8 bits.
    p.channels = bits / 8;
    // The engine's row pitch can be wider than width times channels, so only the first
    // width*channels bytes of each stored row are copied.
    const std::size_t stride = imaging::RowStride(p.width, p.channels);
    for (int32_t y = 0; y < p.height; ++y) {
        // Stored rows run bottom-up.
        const uint8_t* row = rows + stride * std::size_t(p.height - 1 - y);
        // Output row y reads stored row height-1-y, so with height 20 the top row comes from
        // stored row 19.
        p.bytes.append(reinterpret_cast<const char*>(row), std::size_t(p.width) * p.channels);
    }
    // The bits are released before the image is freed.
    engine.table.ReleaseImageBits(r.handle);
    engine.table.FreeImage(r.handle);
    return p;
}

// Writes a w x h test pattern as a TIFF in dir with the caption "Harbour at dawn" and returns its
// path. A failed write is only an EXPECT, so the path comes back even then and the later checks
// fail.
std::string WriteTiff(const TempDir& dir, const std::string& name, int32_t w, int32_t h, int channels) {
    imaging::MemoryAccount memory;
    imaging::DecodedImage img = testing::Pattern(memory, w, h, channels);
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Harbour at dawn");
    TiffJob job;
    job.width = w;
    job.height = h;
    job.channels = channels;
    job.caption = &caption;
    const std::string path = dir.File(name);
    std::string error;
    EXPECT_TRUE(WriteTiffFile(path, job, img.rows(), img.stride(), &error)) << error;
    return path;
}

// A turn that must be refused: an error, and the file byte for byte as it was.
void ExpectRefusedUntouched(const std::string& path, int angle = 90) {
    SCOPED_TRACE(path);
    // The whole file is read before the attempt so the last check proves that no byte changed, not
    // just the size.
    const std::string bytes = ReadFile(path);
    imaging::ImagingEngine engine;
    std::string error;
    EXPECT_FALSE(RotatePictureOnDisk(engine, path, angle, "tester", &error));
    // A refusal must also say why.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(path), bytes);
}

// For each channel count and angle, a fresh TIFF is turned on disk and its size, every pixel,
// caption, mode, modification time and the directory's contents are checked.
TEST(RotateOnDisk, TiffPixelsTurnCounterClockwiseAndTheCaptionStays) {
    TempDir dir("rot-tiff");
    for (const int channels : {1, 3}) {
        for (const int angle : {90, 180, 270}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, angle " + std::to_string(angle));
            // The same name is written again on each pass, so every turn starts from the unturned
            // 30 x 20 picture; the extension is upper case.
            const std::string path = WriteTiff(dir, "pic.TIFF", 30, 20, channels);
            ::chmod(path.c_str(), 0640);
            // Taken before the turn for the mode and the modification time compared afterwards.
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            const Pixels src = Decode(path);
            ASSERT_EQ(src.width, 30);

            std::string error;
            imaging::ImagingEngine engine;
            ASSERT_TRUE(RotatePictureOnDisk(engine, path, angle, "tester", &error)) << error;

            const Pixels out = Decode(path);
            // A quarter turn swaps the sides, so 30 x 20 becomes 20 x 30; a half turn keeps 30 x
            // 20.
            ASSERT_EQ(out.width, angle == 180 ? 30 : 20);
            ASSERT_EQ(out.height, angle == 180 ? 20 : 30);
            for (int32_t y = 0; y < out.height; ++y) {
                for (int32_t x = 0; x < out.width; ++x) {
                    // Where the output pixel came from, for a counter-clockwise turn.
                    int32_t sx = 0, sy = 0;
                    // At 90 the output's (0, 0) comes from source (29, 0), so the top-right corner
                    // moves to the top left.
                    if (angle == 90) sx = src.width - 1 - y, sy = x;
                    // At 180 both axes mirror, so (0, 0) comes from (29, 19).
                    if (angle == 180) sx = src.width - 1 - x, sy = src.height - 1 - y;
                    // At 270 the output's (0, 0) comes from source (0, 19), the bottom-left
                    // corner.
                    if (angle == 270) sx = y, sy = src.height - 1 - x;
                    // Only one pixel's worth of bytes, channels long, is compared at each spot.
                    ASSERT_EQ(0, std::memcmp(out.at(x, y), src.at(sx, sy), std::size_t(channels))) << x << "," << y;
                }
            }
            metadata::IptcRecord caption;
            ASSERT_TRUE(metadata::ReadCaption(path, caption));
            EXPECT_EQ(metadata::IptcGetField(caption, metadata::kIptcCaption).value_or(""), "Harbour at dawn");
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            // The mask 07777 keeps the permission bits and drops the file type bits.
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            // The turned file's modification time must be exactly two seconds after the
            // original's.
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 2);
            // Nothing of ours is left beside the picture.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
        }
    }
}

TEST(RotateOnDisk, JpegTurnsLikeJpegtran) {
    // The comparison needs the external tool; without it the test is skipped, not failed.
    if (!testing::HaveTool("jpegtran")) GTEST_SKIP() << "jpegtran is not installed";
    TempDir dir("rot-jpeg");
    imaging::MemoryAccount memory;
    // 40 x 24 is a whole number of 16 x 16 blocks in neither direction: trimming shows.
    imaging::DecodedImage img = testing::Pattern(memory, 40, 24, 3);
    std::string jpeg;
    // Encoded once; each pass writes these same bytes to both files again.
    ASSERT_TRUE(imaging::EncodeJpeg(img.rows(), 40, 24, 3, 72, 90, {}, &jpeg));
    // Our angle is counter-clockwise; jpegtran's is clockwise.
    for (const auto& [angle, tool] : {std::pair{90, 270}, {180, 180}, {270, 90}}) {
        SCOPED_TRACE(angle);
        const std::string ours = dir.File("ours.jpg"), theirs = dir.File("theirs.jpg");
        testing::WriteFile(ours, jpeg);
        // jpegtran reads this copy, which leaves ours.jpg for RotatePictureOnDisk alone.
        testing::WriteFile(dir.File("src.jpg"), jpeg);
        // -trim drops the edge blocks, -copy all keeps the markers, and a nonzero exit status
        // fails the test.
        ASSERT_EQ(testing::RunTool("jpegtran -copy all -trim -rotate " + std::to_string(tool) + " -outfile " + theirs +
                                   " " + dir.File("src.jpg")),
                  0);
        imaging::ImagingEngine engine;
        std::string error;
        ASSERT_TRUE(RotatePictureOnDisk(engine, ours, angle, "tester", &error)) << error;
        // Both results go through the same Decode, so any difference lies in the stored files.
        const Pixels a = Decode(ours), b = Decode(theirs);
        // Guards against both decodes failing and two empty results comparing equal.
        ASSERT_GT(a.width, 0);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        // The strings hold unpadded rows, so equality covers both the size and every byte.
        EXPECT_TRUE(a.bytes == b.bytes) << "pixels differ from jpegtran's turn";
    }
}

TEST(RotateOnDisk, FilesThatCannotBeWrittenBackStayUntouched) {
    TempDir dir("rot-refuse");
    // Raw camera files are TIFF inside; a text file is no picture.
    const std::string raw = WriteTiff(dir, "IMG_0001.CR2", 16, 8, 3);
    const std::string text = dir.File("notes.txt");
    testing::WriteFile(text, "not a picture");
    // A picture that can be read but whose mode, 0444, allows no writing.
    const std::string locked = WriteTiff(dir, "locked.tif", 16, 8, 3);
    ::chmod(locked.c_str(), 0444);
    // Each of the three is refused at the default angle of 90.
    for (const std::string& path : {raw, text, locked}) ExpectRefusedUntouched(path);
    // 45 degrees is refused too, and the raw file must still be as it was.
    ExpectRefusedUntouched(raw, 45);
}

// A small TIFF made by libtiff: pages of w x h with the given samples, extra ones marked alpha.
void WriteLibtiff(const std::string& path, int bits, int samples, int extra, int pages) {
    // ASSERT failures here return from this helper only.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Every page is 6 x 4.
    const uint32_t w = 6, h = 4;
    // One row with every byte 0x5A, width*samples*bits/8 bytes long; the sixteen-bit RGB row is
    // 6*3*16/8 = 36 bytes.
    std::vector<uint8_t> row(std::size_t(w) * samples * bits / 8, 0x5A);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        // Three or more samples besides the extra ones make RGB and fewer make grey, so 4 samples
        // with 1 extra is RGB with alpha.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples - extra >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Each page is stored in a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        if (extra > 0) {
            // Every extra sample is marked as unassociated alpha.
            const std::vector<uint16_t> kinds(std::size_t(extra), EXTRASAMPLE_UNASSALPHA);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra, kinds.data());
        }
        for (uint32_t y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        // Ends the current page; the next pass of the loop starts a new directory.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

TEST(RotateOnDisk, ATiffKeepsItsOwnProfileAndOneThatCannotBeWrittenBackAsItWasStaysUntouched) {
    TempDir dir("rot-tiff-kept");
    // The file's profile comes back byte for byte; a file without one gets none.
    const std::string icc = std::string("kavio test profile ") + std::string(300, '\x7F');
    // The empty pass checks that a file written without a profile still has none after the turn.
    for (const std::string& own : {icc, std::string()}) {
        imaging::MemoryAccount memory;
        imaging::DecodedImage img = testing::Pattern(memory, 12, 8, 3);
        TiffJob job;
        job.width = 12;
        job.height = 8;
        job.channels = 3;
        job.profile = own;
        const std::string path = dir.File(own.empty() ? "plain.tif" : "profiled.tif");
        std::string error;
        ASSERT_TRUE(WriteTiffFile(path, job, img.rows(), img.stride(), &error)) << error;
        imaging::ImagingEngine engine;
        ASSERT_TRUE(RotatePictureOnDisk(engine, path, 90, "tester", &error)) << error;
        // The layout is read straight from the turned file.
        const std::optional<imaging::TiffLayout> layout = imaging::ReadTiffLayout(path);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->icc, own);
        // 12 x 8 turned a quarter gives width 8.
        EXPECT_EQ(Decode(path).width, 8);
    }
    struct Row {
        const char* name;
        int bits, samples, extra, pages;
    };
    // In turn: sixteen bits per sample, an alpha sample, and a second page.
    const Row rows[] = {
        {"sixteen.tif", 16, 3, 0, 1},
        {"alpha.tif", 8, 4, 1, 1},
        {"pages.tif", 8, 1, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.File(row.name);
        WriteLibtiff(path, row.bits, row.samples, row.extra, row.pages);
        const std::string bytes = ReadFile(path);
        imaging::ImagingEngine engine;
        std::string error;
        EXPECT_FALSE(RotatePictureOnDisk(engine, path, 90, "tester", &error));
        // The refusal message must contain "turn it on screen".
        EXPECT_NE(error.find("turn it on screen"), std::string::npos) << error;
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

// Wraps data as one resource block: "8BIM", id 2000 big-endian, two zero bytes, a 32-bit
// big-endian length, the data, and a zero pad byte when the length is odd. So 78 bytes of data
// make a 90-byte block and 79 make 92.
std::string PathBlock(const std::string& data) {
    std::string b = "8BIM";
    metadata::Put16BE(b, 2000);
    b += std::string("\0\0", 2);
    metadata::Put32BE(b, static_cast<uint32_t>(data.size()));
    return b + data + (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// The anchor of knot n of a path (records after the fill rule and the subpath count).
std::pair<double, double> Anchor(const std::string& path, int n) {
    // Skips 2+n records of 26 bytes, then 10 bytes into the knot's record; for n = 0 the first
    // coordinate starts at byte 62 and the second at 66.
    const std::size_t at = 26 * std::size_t(2 + n) + 2 + 8;
    // Each coordinate is a signed 32-bit big-endian value divided by 2^24, so 4194304 reads as
    // 0.25; the pair is (vertical, horizontal).
    return {int32_t(metadata::Get32BE(path, at)) / 16777216.0, int32_t(metadata::Get32BE(path, at + 4)) / 16777216.0};
}

// Splits on whitespace, so the %ImageData lines can be compared field by field.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(RotateOnDisk, PathsTurnWithThePixels) {
    // One knot at vertical 0.25, horizontal 0.75.
    const std::string before = PathData({{0.25, 0.75}});
    // The expected (v, h) after each counter-clockwise turn. A quarter turn maps (v, h) to (1 - h,
    // v), so (0.25, 0.75) becomes (0.25, 0.25); 180 gives (0.75, 0.25) and 270 gives (0.75, 0.75).
    const struct {
        int angle;
        double v, h;
    } rows[] = {{90, 0.25, 0.25}, {180, 0.75, 0.25}, {270, 0.75, 0.75}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.angle);
        const std::string turned = metadata::TurnPathResources(PathBlock(before), r.angle);
        const std::string path = ClipPathResource(turned);
        // The path data taken back out must be as long as before, so no knot is gained or lost.
        ASSERT_EQ(path.size(), before.size());
        EXPECT_DOUBLE_EQ(Anchor(path, 0).first, r.v);
        EXPECT_DOUBLE_EQ(Anchor(path, 0).second, r.h);
    }
    // Four quarter turns come back to the very same bytes; other blocks stay as they are.
    std::string other = "8BIM";
    // A block with id 0x03ED and the four-byte payload "abcd", placed before the path block, which
    // must pass through unchanged.
    metadata::Put16BE(other, 0x03ED);
    // Two zero bytes, then the length 4 as a 32-bit big-endian value, then the payload.
    other += std::string("\0\0\0\0\0\x04", 6) + "abcd";
    std::string resources = other + PathBlock(before);
    // Each quarter turn runs over the whole resource string, both blocks included.
    for (int i = 0; i < 4; ++i) resources = metadata::TurnPathResources(resources, 90);
    EXPECT_EQ(resources, other + PathBlock(before));
}

TEST(RotateOnDisk, EpsIsWrittenBackAsEpsCodedAsItWas) {
    TempDir dir("rot-eps");
    imaging::MemoryAccount memory;
    // A rectangle of four knots given as (vertical, horizontal).
    const std::string rectangle = PathData({{0.2, 0.1}, {0.2, 0.5}, {0.6, 0.5}, {0.6, 0.1}});
    // Across the four kinds every angle and every coding is turned at least once.
    const struct {
        int channels;
        EpsEncoding encoding;
        bool preview, clip;
        int angle;
    } kinds[] = {
        {1, EpsEncoding::kBinary, false, false, 90},
        {3, EpsEncoding::kHex, true, true, 180},
        {4, EpsEncoding::kBinary, true, false, 270},
        {3, EpsEncoding::kJpeg, false, true, 90},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels, coding " + std::to_string(int(k.encoding)));
        metadata::IptcRecord caption;
        metadata::IptcAddValue(caption, metadata::kIptcCaption, "Dock cranes");
        caption.resources = PathBlock(rectangle);
        imaging::DecodedImage pattern = testing::Pattern(memory, 24, 10, k.channels);
        EpsJob job;
        job.width = 24;
        job.height = 10;
        job.channels = k.channels;
        job.encoding = k.encoding;
        // The JPEG coding is lossy even at quality 100, so its pixels are not compared below.
        job.jpeg_quality = 100;
        job.preview = k.preview;
        job.caption = &caption;
        // Only some kinds write a clip, but the caption always carries the path resource.
        if (k.clip) job.clip_path = rectangle;
        const std::string path = dir.File("pic.eps");
        std::string error;
        ASSERT_TRUE(WriteEpsFile(path, job, pattern.rows(), pattern.stride(), &error)) << error;
        ::chmod(path.c_str(), 0640);
        // The original %ImageData line is saved before the turn rewrites the file.
        const std::string written = ReadFile(path);
        const std::size_t line = written.find("%ImageData:");
        ASSERT_NE(line, std::string::npos);
        // The line runs from the marker to the next newline.
        const std::string image_data = written.substr(line, written.find('\n', line) - line);
        const Pixels src = Decode(path);
        ASSERT_EQ(src.width, 24);

        imaging::ImagingEngine engine;
        ASSERT_TRUE(RotatePictureOnDisk(engine, path, k.angle, "tester", &error)) << error;

        const std::string bytes = ReadFile(path);
        // The preview counts as kept only when the file starts with those four bytes, is longer
        // than 32 bytes, and the 32-bit value read at offset 24 is nonzero.
        const bool has_preview =
            bytes.compare(0, 4, "\xC5\xD0\xD3\xC6") == 0 && bytes.size() > 32 && metadata::Get32(bytes, 24, false) > 0;
        EXPECT_EQ(has_preview, k.preview) << "the screen preview is kept";
        // "eoclip" must be present exactly when a clip was written.
        EXPECT_EQ(bytes.find("eoclip") != std::string::npos, k.clip) << "the clip is kept";
        const std::size_t at = bytes.find("%ImageData:");
        ASSERT_NE(at, std::string::npos);
        // Width and height trade places; the depth, mode and coding stay.
        const std::string turned_data = bytes.substr(at, bytes.find('\n', at) - at);
        // Fields: width, height, depth, mode, pad, row length, coding, keyword.
        const std::vector<std::string> was = Words(image_data), now = Words(turned_data);
        // Nine words, because the "%ImageData:" marker itself comes first; the width is then word
        // 1 and the height word 2.
        ASSERT_EQ(was.size(), 9u);
        ASSERT_EQ(now.size(), 9u);
        // After a quarter turn the new width equals the old height, so 24 x 10 gives width 10.
        EXPECT_EQ(now[1], k.angle == 180 ? was[1] : was[2]);
        // Word 6, the row length, is left out because it changes with the width.
        for (std::size_t i : {3, 4, 5, 7, 8}) EXPECT_EQ(now[i], was[i]) << turned_data << " / " << image_data;
        const Pixels out = Decode(path);
        ASSERT_EQ(out.width, k.angle == 180 ? 24 : 10);
        ASSERT_EQ(out.height, k.angle == 180 ? 10 : 24);
        ASSERT_EQ(out.channels, src.channels);
        // The loop condition skips the pixel check for JPEG coding; sizes and channels are still
        // checked.
        for (int32_t y = 0; y < out.height && k.encoding != EpsEncoding::kJpeg; ++y) {
            for (int32_t x = 0; x < out.width; ++x) {
                int32_t sx = 0, sy = 0;
                if (k.angle == 90) sx = src.width - 1 - y, sy = x;
                if (k.angle == 180) sx = src.width - 1 - x, sy = src.height - 1 - y;
                if (k.angle == 270) sx = y, sy = src.height - 1 - x;
                ASSERT_EQ(0, std::memcmp(out.at(x, y), src.at(sx, sy), std::size_t(src.channels))) << x << "," << y;
            }
        }
        metadata::IptcRecord back;
        ASSERT_TRUE(metadata::ReadCaption(path, back));
        EXPECT_EQ(metadata::IptcGetField(back, metadata::kIptcCaption).value_or(""), "Dock cranes");
        // The clipping path outlines the same part of the turned picture.
        EXPECT_EQ(ClipPathResource(back.resources),
                  ClipPathResource(metadata::TurnPathResources(PathBlock(rectangle), k.angle)));
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        // Only pic.eps itself is there, written over on each pass.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "nothing of ours is left";
    }

    // CMYK TIFF pictures turn as they are, inks unchanged.
    {
        const std::string tiff = WriteTiff(dir, "inks.tif", 12, 6, 4);
        const Pixels src = Decode(tiff);
        // The editor's size keeps all four ink channels.
        ASSERT_EQ(src.channels, 4);
        imaging::ImagingEngine engine;
        std::string error;
        // A half turn of 12 x 6: output (x, y) comes from source (11 - x, 5 - y).
        ASSERT_TRUE(RotatePictureOnDisk(engine, tiff, 180, "tester", &error)) << error;
        const Pixels out = Decode(tiff);
        ASSERT_EQ(out.channels, 4);
        ASSERT_EQ(out.width, 12);
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x)
                ASSERT_EQ(0, std::memcmp(out.at(x, y), src.at(11 - x, 5 - y), 4)) << x << "," << y;
    }

    // A Lab picture would come back as RGB: it is refused and left as it is.
    imaging::DecodedImage lab = testing::Pattern(memory, 8, 8, 3);
    EpsJob job;
    // The channel count is left unset; only the Lab flag marks the kind.
    job.width = job.height = 8;
    job.lab = true;
    const std::string path = dir.File("lab.eps");
    ASSERT_TRUE(WriteEpsFile(path, job, lab.rows(), lab.stride()));
    ExpectRefusedUntouched(path);
}

TEST(RotateOnDisk, AnEpsKeepsItsOwnProfileOrStaysWithoutOne) {
    TempDir dir("rot-eps-profile");
    imaging::MemoryAccount memory;
    // 19 + 300 + 3 = 322 bytes, ending in three zero bytes.
    const std::string icc = std::string("kavio test profile ") + std::string(300, '\x7F') + std::string(3, '\0');
    // Five kinds across channel counts and codings, each written with and without the profile.
    const struct {
        int channels;
        EpsEncoding encoding;
        bool preview;
    } kinds[] = {
        {1, EpsEncoding::kBinary, false}, {1, EpsEncoding::kHex, true},     {3, EpsEncoding::kBinary, true},
        {3, EpsEncoding::kJpeg, false},   {4, EpsEncoding::kBinary, false},
    };
    for (const auto& k : kinds) {
        for (const std::string& own : {icc, std::string()}) {
            SCOPED_TRACE(std::to_string(k.channels) + " channels, coding " + std::to_string(int(k.encoding)) +
                         (own.empty() ? ", no profile" : ", own profile"));
            imaging::DecodedImage pattern = testing::Pattern(memory, 16, 6, k.channels);
            EpsJob job;
            job.width = 16;
            job.height = 6;
            job.channels = k.channels;
            job.encoding = k.encoding;
            job.preview = k.preview;
            job.icc_profile = own;
            const std::string path = dir.File("pic.eps");
            std::string error;
            ASSERT_TRUE(WriteEpsFile(path, job, pattern.rows(), pattern.stride(), &error)) << error;
            imaging::ImagingEngine engine;
            ASSERT_TRUE(RotatePictureOnDisk(engine, path, 90, "tester", &error)) << error;
            // Set to a non-empty value so that, in the no-profile pass, a reader returning true
            // without clearing its output fails the comparison.
            std::string back = "unread";
            EXPECT_TRUE(imaging::ReadEpsIccProfile(ReadFile(path), &back));
            EXPECT_TRUE(back == own) << "a profile of " << back.size() << " bytes came back";
            // 16 x 6 turned a quarter gives width 6.
            EXPECT_EQ(Decode(path).width, 6);
        }
    }

    // A profile section that cannot be read whole would be lost: the file is left as it is.
    imaging::DecodedImage gray = testing::Pattern(memory, 8, 4, 1);
    EpsJob job;
    job.width = 8;
    job.height = 4;
    job.channels = 1;
    job.icc_profile = icc;
    job.preview = false;  // no binary header, whose offsets the edits below would break
    const std::string good = dir.File("good.eps");
    ASSERT_TRUE(WriteEpsFile(good, job, gray.rows(), gray.stride()));
    const std::string bytes = ReadFile(good);
    // begin is the section's opening comment, first is the start of the line after it, and end is
    // the end marker.
    const std::size_t begin = bytes.find("%%BeginICCProfile:");
    ASSERT_NE(begin, std::string::npos);
    const std::size_t first = bytes.find('\n', begin) + 1;
    const std::size_t end = bytes.find("%%EndICCProfile");
    // The broken copies: a header that claims Binary with the profile's own 322 bytes, one digit
    // made 'G', one character dropped from the data, and the end marker replaced by "gsave".
    const struct {
        const char* name;
        std::size_t at, length;
        const char* with;
    } broken[] = {
        {"binary.eps", begin, first - begin, "%%BeginICCProfile: (Profile) 322 Binary\n"},
        {"digit.eps", first + 3, 1, "G"},
        {"odd.eps", first + 1, 1, ""},
        {"unended.eps", end, std::strlen("%%EndICCProfile"), "gsave"},
    };
    for (const auto& b : broken) {
        std::string text = bytes;
        text.replace(b.at, b.length, b.with);
        const std::string path = dir.File(b.name);
        testing::WriteFile(path, text);
        std::string ignored;
        // The reader must reject each broken copy, and the turn must then refuse it.
        EXPECT_FALSE(imaging::ReadEpsIccProfile(text, &ignored)) << b.name;
        ExpectRefusedUntouched(path);
    }
    // Mac line ends and lower-case digits read the same.
    std::string mac = bytes.substr(0, end);
    // From the section's opening line on, line feeds become carriage returns; the bytes before it
    // keep theirs.
    std::replace(mac.begin() + static_cast<std::ptrdiff_t>(begin), mac.end(), '\n', '\r');
    // Lower-casing starts at the first data line, so the opening comment keeps its keyword as
    // written.
    for (std::size_t i = first; i < mac.size(); ++i) mac[i] = static_cast<char>(std::tolower(mac[i]));
    std::string back;
    // The end marker and the rest of the file are put back unchanged.
    EXPECT_TRUE(imaging::ReadEpsIccProfile(mac + bytes.substr(end), &back));
    EXPECT_EQ(back, icc);
}

TEST(RotateOnDisk, AJpegsClippingPathTurnsWithItsPixels) {
    TempDir dir("rot-jpeg-path");
    imaging::MemoryAccount memory;
    imaging::DecodedImage img = testing::Pattern(memory, 32, 16, 3);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(img.rows(), 32, 16, 3, 72, 90, {}, &jpeg));
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Quay");
    // Covers vertical 0.25 to 0.75 and horizontal 0 to 0.5, the left half.
    const std::string rectangle = PathData({{0.25, 0.0}, {0.25, 0.5}, {0.75, 0.5}, {0.75, 0.0}});
    caption.resources = PathBlock(rectangle);
    const std::string path = dir.File("pic.jpg");
    // The caption and the path resource go into the JPEG together.
    testing::WriteFile(path, metadata::WriteFullCaptionIntoJpeg(jpeg, caption, 72));
    imaging::ImagingEngine engine;
    std::string error;
    ASSERT_TRUE(RotatePictureOnDisk(engine, path, 90, "tester", &error)) << error;
    metadata::IptcRecord back;
    ASSERT_TRUE(metadata::ReadCaption(path, back));
    EXPECT_EQ(metadata::IptcGetField(back, metadata::kIptcCaption).value_or(""), "Quay");
    const std::string turned = ClipPathResource(back.resources);
    ASSERT_EQ(turned.size(), rectangle.size());
    // The left half of the picture is its bottom half after a quarter turn counter-clockwise.
    EXPECT_DOUBLE_EQ(Anchor(turned, 0).first, 1.0);
    EXPECT_DOUBLE_EQ(Anchor(turned, 0).second, 0.25);
    EXPECT_DOUBLE_EQ(Anchor(turned, 1).first, 0.5);
}

// Whatever the Exif orientation, mirrors included, the turned file shows the
// picture upright and its clipping path still marks the same spot of it.
TEST(RotateOnDisk, AJpegsClippingPathFollowsItsPixelsForEveryOrientation) {
    TempDir dir("rot-jpeg-orientation");
    constexpr int32_t kWidth = 32, kHeight = 16;
    // The row pitch of the buffer handed to EncodeJpeg.
    const std::size_t stride = imaging::RowStride(kWidth, 3);
    // A dark picture with one bright square off every axis of symmetry, at columns 4..7, rows 2..5.
    std::vector<uint8_t> rows(stride * kHeight, 30);
    for (int32_t y = 2; y < 6; ++y)
        for (int32_t x = 4; x < 8; ++x) std::memset(&rows[stride * std::size_t(kHeight - 1 - y) + 3 * x], 240, 3);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), kWidth, kHeight, 3, 72, 95, {}, &jpeg));
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Buoy");
    // (4/16, 6/32) = (0.25, 0.1875): row 4 and column 6, both inside the square.
    caption.resources = PathBlock(PathData({{4.0 / kHeight, 6.0 / kWidth}}));  // the square's middle
    const std::string with_caption = metadata::WriteFullCaptionIntoJpeg(jpeg, caption, 72);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Orientations 1, 4 and 7 get 180, 2, 5 and 8 get 270, and 3 and 6 get 90, so each angle
        // meets several orientations.
        const int angle = orientation % 3 == 0 ? 90 : orientation % 3 == 1 ? 180 : 270;
        SCOPED_TRACE("orientation " + std::to_string(orientation) + ", turn " + std::to_string(angle));
        // 25 fixed bytes, then the orientation byte, then six zero bytes: 32 in all.
        std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25);
        exif += static_cast<char>(orientation);
        exif += std::string(6, '\0');
        std::string app1 = "\xFF\xE1";
        // The segment length counts its own two bytes: 32 + 2 = 34.
        metadata::Put16BE(app1, static_cast<uint16_t>(exif.size() + 2));
        const std::string path = dir.File("pic" + std::to_string(orientation) + ".jpg");
        // The segment goes right after the file's first two bytes, ahead of the existing segments.
        testing::WriteFile(path, with_caption.substr(0, 2) + app1 + exif + with_caption.substr(2));
        const std::string before = ReadFile(path);
        // Checks that the built segment reads back as the intended orientation before any turn.
        ASSERT_EQ(imaging::JpegOrientation(reinterpret_cast<const uint8_t*>(before.data()), before.size()),
                  orientation);

        imaging::ImagingEngine engine;
        std::string error;
        ASSERT_TRUE(RotatePictureOnDisk(engine, path, angle, "tester", &error)) << error;
        const std::string after = ReadFile(path);
        // The turned file must report orientation 1.
        EXPECT_EQ(imaging::JpegOrientation(reinterpret_cast<const uint8_t*>(after.data()), after.size()), 1);
        metadata::IptcRecord back;
        ASSERT_TRUE(metadata::ReadCaption(path, back));
        const std::string turned = ClipPathResource(back.resources);
        ASSERT_FALSE(turned.empty());
        const auto [v, h] = Anchor(turned, 0);
        const Pixels out = Decode(path);
        ASSERT_GT(out.width, 0);
        // Path fractions become pixels by truncation: h = 0.1875 on width 32 gives column 6.
        const auto x = static_cast<int32_t>(h * out.width), y = static_cast<int32_t>(v * out.height);
        ASSERT_TRUE(x >= 0 && x < out.width && y >= 0 && y < out.height) << x << "," << y;
        // Above 200 means the bright square's 240, not the background's 30, with room for JPEG
        // loss.
        EXPECT_GT(out.at(x, y)[0], 200) << "the path point at " << x << "," << y << " left the bright square";
    }
}

TEST(RotateOnDisk, TheCropFollowsTheTurn) {
    // The expected values fit reading the initialiser as left 10, top 20, right 60 and bottom 90
    // percent. A counter-clockwise quarter turn makes left the old top (20), top 100 minus the old
    // right (40), right the old bottom (90) and bottom 100 minus the old left (90).
    const CropPercent crop{10, 20, 60, 90};
    const CropPercent turned = TurnCrop(crop, 90);
    EXPECT_DOUBLE_EQ(turned.left, 20);
    EXPECT_DOUBLE_EQ(turned.top, 40);
    EXPECT_DOUBLE_EQ(turned.right, 90);
    EXPECT_DOUBLE_EQ(turned.bottom, 90);
    // Four quarter turns and two half turns come back to the start.
    CropPercent c = crop;
    // After four quarter turns only left and bottom are checked.
    for (int i = 0; i < 4; ++i) c = TurnCrop(c, 90);
    EXPECT_DOUBLE_EQ(c.left, crop.left);
    EXPECT_DOUBLE_EQ(c.bottom, crop.bottom);
    // 270 then 90 cancel out; top and right are checked.
    c = TurnCrop(TurnCrop(crop, 270), 90);
    EXPECT_DOUBLE_EQ(c.top, crop.top);
    EXPECT_DOUBLE_EQ(c.right, crop.right);
}

}  // namespace
}  // namespace kavio::writers
