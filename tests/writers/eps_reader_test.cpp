#include "imaging/eps_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "writers/eps_writer.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::TempDir;

struct Written {
    imaging::DecodedImage source;
    std::string bytes;
};

Written WriteOne(imaging::MemoryAccount& memory, const TempDir& dir, int channels, bool lab, EpsEncoding enc,
                 bool preview, const metadata::IptcRecord* caption) {
    Written w;
    w.source = testing::Pattern(memory, 23, 9, channels);
    EpsJob job;
    job.width = 23;
    job.height = 9;
    job.channels = channels;
    job.lab = lab;
    job.encoding = enc;
    job.resolution = 144;
    job.preview = preview;
    job.caption = caption;
    const std::string path = dir.File("read.eps");
    EXPECT_TRUE(WriteEpsFile(path, job, w.source.rows(), w.source.stride()));
    w.bytes = testing::ReadFile(path);
    return w;
}

bool SamePixels(const imaging::DecodedImage& a, const imaging::DecodedImage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.top_row(y), b.top_row(y), std::size_t(a.width) * std::size_t(a.channels)) != 0) return false;
    return true;
}

// Every uncompressed variant we write reads back to the very same pixels, with
// its size, resolution and caption.
TEST(EpsReader, ReadsBackWhatWeWrite) {
    TempDir dir("eps-read");
    imaging::MemoryAccount memory;
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Dock cranes");
    struct Kind {
        int channels;
        bool lab;
    } const kinds[] = {{1, false}, {3, false}, {3, true}, {4, false}};
    for (const Kind& k : kinds) {
        for (EpsEncoding enc : {EpsEncoding::kBinary, EpsEncoding::kHex}) {
            for (bool preview : {false, true}) {
                SCOPED_TRACE(std::to_string(k.channels) + (k.lab ? " lab" : "") + " enc " + std::to_string(int(enc)) +
                             (preview ? " preview" : ""));
                Written w = WriteOne(memory, dir, k.channels, k.lab, enc, preview, &caption);
                imaging::ImageInfo info;
                metadata::IptcRecord back;
                bool lab = false;
                imaging::DecodedImage img = imaging::ReadEpsImage(memory, w.bytes, 0, &info, &back, &lab);
                ASSERT_TRUE(img.block);
                EXPECT_TRUE(SamePixels(img, w.source));
                EXPECT_EQ(lab, k.lab);
                EXPECT_DOUBLE_EQ(info.resolution, 144.0);
                EXPECT_EQ(metadata::IptcGetField(back, metadata::kIptcCaption).value_or(""), "Dock cranes");
                imaging::ImageInfo described;
                ASSERT_TRUE(imaging::ReadEpsInfo(dir.File("read.eps"), &described, nullptr));
                EXPECT_EQ(described.width, 23);
                EXPECT_EQ(described.height, 9);
                EXPECT_EQ(described.channels, k.channels);
                EXPECT_DOUBLE_EQ(described.resolution, 144.0);
            }
        }
    }
    // JPEG data comes back close to the source.
    imaging::DecodedImage gray = testing::Pattern(memory, 16, 16, 1);
    for (int32_t y = 0; y < 16; ++y) std::memset(gray.top_row(y), y * 16, 16);
    EpsJob job;
    job.width = job.height = 16;
    job.channels = 1;
    job.encoding = EpsEncoding::kJpeg;
    job.jpeg_quality = 95;
    ASSERT_TRUE(WriteEpsFile(dir.File("j.eps"), job, gray.rows(), gray.stride()));
    imaging::DecodedImage img =
        imaging::ReadEpsImage(memory, testing::ReadFile(dir.File("j.eps")), 0, nullptr, nullptr);
    ASSERT_TRUE(img.block);
    int worst = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) worst = std::max(worst, std::abs(img.top_row(y)[x] - gray.top_row(y)[x]));
    EXPECT_LE(worst, 8);
}

// Old Mac files end their lines with CR alone: the caption, the size and the
// pixels are still found.
TEST(EpsReader, MacLineEnds) {
    TempDir dir("eps-mac");
    imaging::MemoryAccount memory;
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Harbour lights");
    Written w = WriteOne(memory, dir, 1, false, EpsEncoding::kHex, false, &caption);
    std::replace(w.bytes.begin(), w.bytes.end(), '\n', '\r');
    testing::WriteFile(dir.File("mac.eps"), w.bytes);
    imaging::ImageInfo info;
    metadata::IptcRecord back;
    ASSERT_TRUE(imaging::ReadEpsInfo(dir.File("mac.eps"), &info, &back));
    EXPECT_EQ(metadata::IptcGetField(back, metadata::kIptcCaption).value_or(""), "Harbour lights");
    imaging::DecodedImage img = imaging::ReadEpsImage(memory, w.bytes, 0, nullptr, nullptr);
    ASSERT_TRUE(img.block);
    EXPECT_TRUE(SamePixels(img, w.source));
}

// Damaged or hostile descriptions are refused or read only as far as they hold.
TEST(EpsReader, DistrustsTheDescription) {
    TempDir dir("eps-bad");
    imaging::MemoryAccount memory;
    Written w = WriteOne(memory, dir, 3, false, EpsEncoding::kBinary, false, nullptr);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string b = w.bytes;
        const std::size_t at = b.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) b.replace(at, from.size(), to);
        return b;
    };
    const std::string image_data = "%ImageData: 23 9 8 3 1 23 1";
    // Samples of other than 8 bits are not read for colour modes either.
    EXPECT_FALSE(
        imaging::ReadEpsImage(memory, with(image_data, "%ImageData: 23 9 1 3 1 23 1"), 0, nullptr, nullptr).block);
    // A size no picture has is refused before anything is allocated.
    EXPECT_FALSE(
        imaging::ReadEpsImage(memory, with(image_data, "%ImageData: 60000 60000 8 3 1 60000 1"), 0, nullptr, nullptr)
            .block);
    // Data that stops early gives the rows it holds.
    const std::size_t end = w.bytes.find("\r\n%%EndBinary");
    const std::size_t row = 23 * 4;
    imaging::DecodedImage cut =
        imaging::ReadEpsImage(memory, w.bytes.substr(0, end - 3 * row - 5), 0, nullptr, nullptr);
    ASSERT_TRUE(cut.block);
    EXPECT_EQ(cut.height, 5);
    EXPECT_EQ(std::memcmp(cut.top_row(0), w.source.top_row(0), 23 * 3), 0);
    // A bounding box without width leaves the resolution at its default.
    imaging::ImageInfo info;
    ASSERT_TRUE(imaging::ReadEpsImage(memory,
                                      with("%%BoundingBox: 0 0 12 5", "%%BoundingBox: 9 0 9 5")
                                          .replace(w.bytes.find("%%HiResBoundingBox"), 3, "%%X"),
                                      0, &info, nullptr)
                    .block);
    EXPECT_DOUBLE_EQ(info.resolution, 72.0);
    // Not PostScript at all.
    EXPECT_FALSE(imaging::ReadEpsImage(memory, "GIF89a", 0, nullptr, nullptr).block);
    EXPECT_FALSE(
        imaging::ReadEpsInfoBytes(std::string("\xC5\xD0\xD3\xC6", 4) + std::string(40, '\xFF'), nullptr, nullptr));
}

}  // namespace
}  // namespace kavio::writers
