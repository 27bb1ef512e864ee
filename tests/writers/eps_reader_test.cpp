#include "imaging/eps_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/open_image.h"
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
                 bool preview, const metadata::IptcRecord* caption, bool screens = false, bool clip = false) {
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
    job.gray_screen = job.cmyk_screens = screens;
    if (clip) job.clip_path = testing::PathData({{0.2, 0.1}, {0.2, 0.9}, {0.8, 0.9}, {0.8, 0.1}});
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
            // preview, screens and clip path, each on or off
            for (int extras = 0; extras < 8; ++extras) {
                const bool preview = extras & 1, screens = extras & 2, clip = extras & 4;
                SCOPED_TRACE(std::to_string(k.channels) + (k.lab ? " lab" : "") + " enc " + std::to_string(int(enc)) +
                             (preview ? " preview" : "") + (screens ? " screens" : "") + (clip ? " clip" : ""));
                Written w = WriteOne(memory, dir, k.channels, k.lab, enc, preview, &caption, screens, clip);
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

// Four gray plates as our writer makes them, each its own pattern.
struct Plates {
    imaging::DecodedImage gray[4];
    std::string bytes[4];
};

Plates MakePlates(imaging::MemoryAccount& memory, const TempDir& dir) {
    Plates p;
    for (int c = 0; c < 4; ++c) {
        p.gray[c] = testing::Pattern(memory, 23, 9, 1);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 23; ++x) p.gray[c].top_row(y)[x] = static_cast<uint8_t>(x * 11 + y * 7 + c * 60);
        EpsJob job;
        job.width = 23;
        job.height = 9;
        job.channels = 1;
        job.resolution = 144;
        job.plate = c + 1;
        const std::string path = dir.File("plate" + std::to_string(c) + ".eps");
        EXPECT_TRUE(WriteEpsFile(path, job, p.gray[c].rows(), p.gray[c].stride()));
        p.bytes[c] = testing::ReadFile(path);
    }
    return p;
}

bool IsCombination(const imaging::DecodedImage& img, const Plates& p) {
    if (!img.block || img.channels != 4 || img.width != 23 || img.height != 9) return false;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 23; ++x)
            for (int c = 0; c < 4; ++c)
                if (img.top_row(y)[4 * x + c] != p.gray[c].top_row(y)[x]) return false;
    return true;
}

const char* const kInkNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};

// DCS 2 keeps its plates inside the file, found by offset and length.
TEST(EpsReader, Dcs2OpensAsOneCmykPicture) {
    TempDir dir("eps-dcs2");
    imaging::MemoryAccount memory;
    const Plates p = MakePlates(memory, dir);
    auto build = [&](bool all_inks, uint64_t stretch) {
        std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 12 5\n";
        head += all_inks ? "%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
                         : "%%DocumentProcessColors: Cyan Magenta\n";
        std::string lines;
        uint64_t at = 0;
        // Offsets are fixed-width so the header's own length is known first.
        const std::size_t line_len = std::string("%%PlateFile: (Magenta) EPS Local 0000000000 0000000000\n").size();
        const std::size_t header = head.size() + 4 * line_len + 14 + std::string("%%EOF\n").size();
        at = header;
        for (int c = 0; c < 4; ++c) {
            char line[128];
            std::snprintf(line, sizeof line, "%%%%PlateFile: (%s) EPS Local %010llu %010llu\n", kInkNames[c],
                          static_cast<unsigned long long>(at),
                          static_cast<unsigned long long>(p.bytes[c].size() + stretch));
            std::string l = line;
            l.insert(l.size() - 1, line_len - l.size(), ' ');
            lines += l;
            at += p.bytes[c].size();
        }
        std::string file = head + lines + "%%EndComments\n" + "%%EOF\n";
        EXPECT_EQ(file.size(), header);
        for (const std::string& b : p.bytes) file += b;
        return file;
    };
    imaging::ImageInfo info;
    imaging::DecodedImage img = imaging::ReadEpsImage(memory, build(true, 0), 0, &info, nullptr);
    EXPECT_TRUE(IsCombination(img, p));
    EXPECT_EQ(info.channels, 4);
    EXPECT_DOUBLE_EQ(info.resolution, 23 * 72.0 / 12);
    testing::WriteFile(dir.File("dcs2.eps"), build(true, 0));
    ASSERT_TRUE(imaging::ReadEpsInfo(dir.File("dcs2.eps"), &info, nullptr));
    EXPECT_EQ(info.channels, 4);
    // All four inks must be named, and a plate may not reach past the file.
    EXPECT_FALSE(imaging::ReadEpsImage(memory, build(false, 0), 0, nullptr, nullptr).block);
    EXPECT_FALSE(imaging::ReadEpsImage(memory, build(true, 100000), 0, nullptr, nullptr).block);
}

// DCS 1 plates are files beside the composite, found under the name as written
// or in capitals or small letters, never outside the folder; the editor may
// wait for plates still being written, and give up.
TEST(EpsReader, Dcs1FindsItsPlateFiles) {
    TempDir dir("eps-dcs1");
    imaging::MemoryAccount memory;
    const Plates p = MakePlates(memory, dir);
    const char* const written[4] = {"pic.C", "../../elsewhere/pic.M", "Pic.Y", "pic.K"};
    const char* const on_disk[4] = {"pic.C", "pic.M", "PIC.Y", "pic.k"};
    std::string composite =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 12 5\n"
        "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
    for (int c = 0; c < 4; ++c) composite += std::string("%%") + kInkNames[c] + "Plate: " + written[c] + "\n";
    composite += "%%EndComments\n";
    testing::WriteFile(dir.File("pic.eps"), composite);
    for (int c = 0; c < 3; ++c) testing::WriteFile(dir.File(on_disk[c]), p.bytes[c]);

    // The black plate is missing: one try fails at once.
    EXPECT_FALSE(imaging::ReadEpsFile(memory, dir.File("pic.eps"), 0, nullptr, nullptr).block);
    // Waiting: the plate arrives during the second pause.
    int pauses = 0;
    imaging::DcsPlates wait;
    wait.tries = 60;
    wait.pause = [&] {
        if (++pauses == 2) testing::WriteFile(dir.File(on_disk[3]), p.bytes[3]);
    };
    imaging::ImageInfo info;
    EXPECT_TRUE(IsCombination(imaging::ReadEpsFile(memory, dir.File("pic.eps"), 0, &info, nullptr, &wait), p));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(info.channels, 4);
    // Cancelled: no pause is taken at all.
    ::unlink(dir.File(on_disk[3]).c_str());
    pauses = 0;
    wait.cancelled = [] { return true; };
    EXPECT_FALSE(imaging::ReadEpsFile(memory, dir.File("pic.eps"), 0, nullptr, nullptr, &wait).block);
    EXPECT_EQ(pauses, 0);
    // From memory there is no folder to look in.
    EXPECT_FALSE(imaging::ReadEpsImage(memory, composite, 0, nullptr, nullptr).block);

    // The open pipeline waits for an editor open only: a thumbnail makes one
    // try, the editor's hook is asked before each further try and may give up.
    imaging::ImagingEngine engine;
    std::vector<int> asked;
    bool give_up = false;
    engine.plate_wait = [&](int tried, int tries) {
        asked.push_back(tried);
        EXPECT_EQ(tries, 60);
        if (tried == 3) testing::WriteFile(dir.File(on_disk[3]), p.bytes[3]);
        return !give_up;
    };
    EXPECT_FALSE(imaging::DecodeFile(engine, dir.File("pic.eps"), 200, nullptr, nullptr).block);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(IsCombination(imaging::DecodeFile(engine, dir.File("pic.eps"), 1000, nullptr, nullptr), p));
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
    ::unlink(dir.File(on_disk[3]).c_str());
    asked.clear();
    give_up = true;
    EXPECT_FALSE(imaging::DecodeFile(engine, dir.File("pic.eps"), 1000, nullptr, nullptr).block);
    EXPECT_EQ(asked, (std::vector<int>{1}));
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
