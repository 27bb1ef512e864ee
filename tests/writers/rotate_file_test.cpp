// Turning pictures on disk: TIFF pixels land where the turn puts them with the
// caption kept, JPEG turns match jpegtran byte for byte in their pixels, and
// files that cannot be written back in their own kind stay untouched.
#include "writers/rotate_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "metadata/caption_file.h"
#include "writers/tiff_writer.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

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
    imaging::OpenResult r = imaging::OpenImage(engine, path, imaging::SizeRequest::Full());
    Pixels p;
    if (r.handle == imaging::kNoImage) return p;
    int bits = 0;
    const uint8_t* rows = engine.table.GetImageBits(r.handle, &p.width, &p.height, &bits);
    p.channels = bits / 8;
    const std::size_t stride = imaging::RowStride(p.width, p.channels);
    for (int32_t y = 0; y < p.height; ++y) {
        // Stored rows run bottom-up.
        const uint8_t* row = rows + stride * std::size_t(p.height - 1 - y);
        p.bytes.append(reinterpret_cast<const char*>(row), std::size_t(p.width) * p.channels);
    }
    engine.table.ReleaseImageBits(r.handle);
    engine.table.FreeImage(r.handle);
    return p;
}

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

TEST(RotateOnDisk, TiffPixelsTurnCounterClockwiseAndTheCaptionStays) {
    TempDir dir("rot-tiff");
    for (const int channels : {1, 3}) {
        for (const int angle : {90, 180, 270}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, angle " + std::to_string(angle));
            const std::string path = WriteTiff(dir, "pic.TIFF", 30, 20, channels);
            ::chmod(path.c_str(), 0640);
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            const Pixels src = Decode(path);
            ASSERT_EQ(src.width, 30);

            std::string error;
            imaging::ImagingEngine engine;
            ASSERT_TRUE(RotatePictureOnDisk(engine, path, angle, "tester", &error)) << error;

            const Pixels out = Decode(path);
            ASSERT_EQ(out.width, angle == 180 ? 30 : 20);
            ASSERT_EQ(out.height, angle == 180 ? 20 : 30);
            for (int32_t y = 0; y < out.height; ++y) {
                for (int32_t x = 0; x < out.width; ++x) {
                    // Where the output pixel came from, for a counter-clockwise turn.
                    int32_t sx = 0, sy = 0;
                    if (angle == 90) sx = src.width - 1 - y, sy = x;
                    if (angle == 180) sx = src.width - 1 - x, sy = src.height - 1 - y;
                    if (angle == 270) sx = y, sy = src.height - 1 - x;
                    ASSERT_EQ(0, std::memcmp(out.at(x, y), src.at(sx, sy), std::size_t(channels))) << x << "," << y;
                }
            }
            metadata::IptcRecord caption;
            ASSERT_TRUE(metadata::ReadCaption(path, caption));
            EXPECT_EQ(metadata::IptcGetField(caption, metadata::kIptcCaption).value_or(""), "Harbour at dawn");
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 2);
            // Nothing of ours is left beside the picture.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
        }
    }
}

TEST(RotateOnDisk, JpegTurnsLikeJpegtran) {
    if (!testing::HaveTool("jpegtran")) GTEST_SKIP() << "jpegtran is not installed";
    TempDir dir("rot-jpeg");
    imaging::MemoryAccount memory;
    // 40 x 24 is a whole number of 16 x 16 blocks in neither direction: trimming shows.
    imaging::DecodedImage img = testing::Pattern(memory, 40, 24, 3);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(img.rows(), 40, 24, 3, 72, 90, {}, &jpeg));
    // Our angle is counter-clockwise; jpegtran's is clockwise.
    for (const auto& [angle, tool] : {std::pair{90, 270}, {180, 180}, {270, 90}}) {
        SCOPED_TRACE(angle);
        const std::string ours = dir.File("ours.jpg"), theirs = dir.File("theirs.jpg");
        testing::WriteFile(ours, jpeg);
        testing::WriteFile(dir.File("src.jpg"), jpeg);
        ASSERT_EQ(testing::RunTool("jpegtran -copy all -trim -rotate " + std::to_string(tool) + " -outfile " + theirs +
                                   " " + dir.File("src.jpg")),
                  0);
        imaging::ImagingEngine engine;
        std::string error;
        ASSERT_TRUE(RotatePictureOnDisk(engine, ours, angle, "tester", &error)) << error;
        const Pixels a = Decode(ours), b = Decode(theirs);
        ASSERT_GT(a.width, 0);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_TRUE(a.bytes == b.bytes) << "pixels differ from jpegtran's turn";
    }
}

TEST(RotateOnDisk, FilesThatCannotBeWrittenBackStayUntouched) {
    TempDir dir("rot-refuse");
    // Raw camera files are TIFF inside; a text file is no picture.
    const std::string raw = WriteTiff(dir, "IMG_0001.CR2", 16, 8, 3);
    const std::string text = dir.File("notes.txt");
    testing::WriteFile(text, "not a picture");
    const std::string locked = WriteTiff(dir, "locked.tif", 16, 8, 3);
    ::chmod(locked.c_str(), 0444);
    for (const std::string& path : {raw, text, locked}) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        imaging::ImagingEngine engine;
        std::string error;
        EXPECT_FALSE(RotatePictureOnDisk(engine, path, 90, "tester", &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadFile(path), bytes);
    }
    std::string error;
    imaging::ImagingEngine engine;
    EXPECT_FALSE(RotatePictureOnDisk(engine, raw, 45, "tester", &error));
}

TEST(RotateOnDisk, TheCropFollowsTheTurn) {
    const CropPercent crop{10, 20, 60, 90};
    const CropPercent turned = TurnCrop(crop, 90);
    EXPECT_DOUBLE_EQ(turned.left, 20);
    EXPECT_DOUBLE_EQ(turned.top, 40);
    EXPECT_DOUBLE_EQ(turned.right, 90);
    EXPECT_DOUBLE_EQ(turned.bottom, 90);
    // Four quarter turns and two half turns come back to the start.
    CropPercent c = crop;
    for (int i = 0; i < 4; ++i) c = TurnCrop(c, 90);
    EXPECT_DOUBLE_EQ(c.left, crop.left);
    EXPECT_DOUBLE_EQ(c.bottom, crop.bottom);
    c = TurnCrop(TurnCrop(crop, 270), 90);
    EXPECT_DOUBLE_EQ(c.top, crop.top);
    EXPECT_DOUBLE_EQ(c.right, crop.right);
}

}  // namespace
}  // namespace kavio::writers
