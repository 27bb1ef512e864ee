/*
 * Tests the TIFF writer by writing patterned pictures and checking the files with libtiff, with
 * the project's own TIFF reader and, where installed, with the libtiff command-line tools and
 * exiftool. Each test fills a TiffJob and passes it to WriteTiffFile, to BuildTiffHeader, or to a
 * TiffWriter that is opened, fed bands of rows and finished. FileByte gives the expected file byte
 * for every stored byte without calling the writer, so a conversion fault in the writer cannot
 * hide itself. The Kind table drives the same checks over gray, RGB, Lab and CMYK.
 */
#include "writers/tiff_writer.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/tiff_reader.h"
#include "metadata/iptc_record.h"
#include "metadata/photoshop_resources.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::HaveTool;
using testing::Pattern;
using testing::RunTool;
using testing::TempDir;

// The first call passes a null buffer so lcms only reports the size in n. The second call fills a
// string of exactly that size. The profile handle is closed before the bytes are returned.
std::string SrgbProfile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string bytes(n, '\0');
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

// The file form of a stored pixel byte, worked out independently of the writer.
uint8_t FileByte(const imaging::DecodedImage& img, bool lab, int32_t x, int32_t y, int c) {
    const uint8_t* row = img.top_row(y);
    const int n = img.channels;
    // Gray bytes pass through unchanged.
    if (n == 1) return row[x];
    // Four-channel (CMYK) ink is inverted in the file: a stored 0x30 is expected as 0xCF.
    if (n == 4) return static_cast<uint8_t>(255 - row[4 * x + c]);
    // Lab keeps its channel order.
    if (lab) return row[3 * x + c];
    // RGB reverses the stored order, so file channel 0 comes from stored byte 2 of the pixel.
    return row[3 * x + 2 - c];
}

// One colour kind under test: a name for traces, its channel count, whether it is Lab, and the
// Photometric value libtiff should report.
struct Kind {
    const char* name;
    int channels;
    bool lab;
    uint16_t photometric;
};
// These are the standard TIFF Photometric codes: 1 BlackIsZero, 2 RGB, 8 CIELab, 5 Separated.
const Kind kKinds[] = {{"gray", 1, false, 1}, {"rgb", 3, false, 2}, {"lab", 3, true, 8}, {"cmyk", 4, false, 5}};

// Every colour kind in both byte orders, with and without caption and profile:
// libtiff reads the pixels back, the TIFF tools accept the file, the caption
// and profile come back, and our own reader returns the stored pixels.
TEST(TiffWriter, KindsOrdersAndBlocksReadBack) {
    TempDir dir("tiff-kinds");
    imaging::MemoryAccount memory;
    const std::string profile = SrgbProfile();
    // The tool checks run only when all four libtiff utilities are found on the PATH.
    const bool tools = HaveTool("tiffinfo") && HaveTool("tiffdump") && HaveTool("tiffcmp") && HaveTool("tiffcp");
    for (const Kind& kind : kKinds) {
        for (unsigned flags : {0u, unsigned(kTiffIntelOrder)}) {
            // Bit 0 of extras adds the caption and bit 1 adds the profile, so 0 to 3 covers every
            // combination; for example, 3 adds both.
            for (int extras = 0; extras < 4; ++extras) {
                const bool with_blocks = extras & 1, with_profile = extras & 2;
                SCOPED_TRACE(std::string(kind.name) + (flags ? " II" : " MM") + (with_blocks ? " caption" : "") +
                             (with_profile ? " profile" : ""));
                imaging::DecodedImage img = Pattern(memory, 37, 11, kind.channels);
                metadata::IptcRecord rec;
                metadata::IptcAddValue(rec, metadata::kIptcCaption, "Harbour at dawn");
                metadata::IptcAddValue(rec, metadata::kIptcKeywords, "sea");
                rec.resources = metadata::ResourcesForWriting(rec);
                TiffJob job;
                job.width = img.width;
                job.height = img.height;
                job.channels = kind.channels;
                job.lab = kind.lab;
                job.resolution = 300;
                job.flags = flags;
                if (with_blocks) job.caption = &rec;
                // The profile is carried as bytes whatever its colour space; the
                // layout around it (padding, offsets) is what is checked.
                if (with_profile) job.profile = profile;
                const std::string path =
                    dir.File(std::string(kind.name) + std::to_string(flags) + "_" + std::to_string(extras) + ".tif");
                std::string error;
                ASSERT_TRUE(WriteTiffFile(path, job, img.rows(), img.stride(), &error)) << error;
                // The first two bytes are the TIFF byte-order mark: "II" is little-endian and "MM"
                // is big-endian.
                EXPECT_EQ(testing::ReadFile(path).substr(0, 2), flags ? "II" : "MM");

                TIFF* t = TIFFOpen(path.c_str(), "r");
                ASSERT_NE(t, nullptr);
                uint16_t photometric = 0, spp = 0;
                uint32_t rows_per_strip = 0;
                TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
                TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
                // An 11-row picture reported with RowsPerStrip 11 means the whole picture lies in
                // one strip.
                EXPECT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip), 1);
                EXPECT_EQ(rows_per_strip, 11u);
                EXPECT_EQ(photometric, kind.photometric);
                EXPECT_EQ(spp, kind.channels);
                // Mismatches are counted rather than asserted one by one, so a wrong layout gives
                // a single failure instead of one per byte.
                std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
                int bad = 0;
                for (int32_t y = 0; y < img.height; ++y) {
                    ASSERT_EQ(TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0), 1);
                    for (int32_t x = 0; x < img.width; ++x)
                        for (int c = 0; c < kind.channels; ++c)
                            bad += line[static_cast<std::size_t>(x * kind.channels + c)] !=
                                   FileByte(img, kind.lab, x, y, c);
                }
                EXPECT_EQ(bad, 0);
                uint32_t icc_size = 0;
                void* icc = nullptr;
                // The ICC tag must be present exactly when a profile was given, and its bytes must
                // equal the sRGB profile unchanged.
                const bool has_icc = TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1;
                EXPECT_EQ(has_icc, !job.profile.empty());
                if (has_icc) {
                    EXPECT_EQ(std::string(static_cast<char*>(icc), icc_size), profile);
                }
                uint32_t ps_size = 0;
                void* ps = nullptr;
                // If the tag is absent, ps stays null, which lets the check below test the
                // Photoshop block's presence.
                if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &ps_size, &ps) == 1) {
                    // The resources start after the IPTC stream's last whole LONG.
                    EXPECT_EQ(std::string(static_cast<char*>(ps), 4), "8BIM");
                }
                EXPECT_EQ(ps != nullptr, with_blocks);
                TIFFClose(t);

                // The project's reader is checked for every kind except Lab. Its rows are compared
                // whole with the stored picture, in stored layout.
                if (kind.channels != 3 || !kind.lab) {
                    imaging::ImageInfo info;
                    imaging::RawCaption caption;
                    imaging::DecodedImage back = imaging::ReadTiffFile(memory, path, 0, &info, &caption);
                    ASSERT_TRUE(back.block);
                    ASSERT_EQ(back.channels, kind.channels);
                    int differ = 0;
                    for (int32_t y = 0; y < img.height; ++y)
                        differ += std::memcmp(back.top_row(y), img.top_row(y),
                                              static_cast<std::size_t>(img.width * kind.channels)) != 0;
                    EXPECT_EQ(differ, 0);
                    // This is the 300 set on the job above, read back from the file.
                    EXPECT_DOUBLE_EQ(info.resolution, 300.0);
                }

                if (tools) {
                    std::string out;
                    // RunTool merges stderr into out.
                    EXPECT_EQ(RunTool("tiffinfo '" + path + "'", &out), 0) << out;
                    // Only our private legacy caption tags may be unknown to libtiff.
                    for (const char* tag :
                         {"TIFFReadDirectory: Warning, Unknown field with tag 33579 (0x832b) encountered.\n",
                          "TIFFReadDirectory: Warning, Unknown field with tag 33580 (0x832c) encountered.\n"}) {
                        // Every occurrence of the two allowed warnings is erased before the output
                        // is searched for any other Warning or Error.
                        for (std::size_t at; (at = out.find(tag)) != std::string::npos;)
                            out.erase(at, std::strlen(tag));
                    }
                    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
                    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
                    EXPECT_EQ(RunTool("tiffdump '" + path + "'", &out), 0) << out;
                    const std::string copy = path + ".cp.tif";
                    // The file is copied uncompressed with tiffcp. tiffcmp then exits 0 only if
                    // both files hold the same data.
                    EXPECT_EQ(RunTool("tiffcp -c none '" + path + "' '" + copy + "'", &out), 0) << out;
                    EXPECT_EQ(RunTool("tiffcmp '" + path + "' '" + copy + "'", &out), 0) << out;
                }
                if (HaveTool("exiftool")) {
                    std::string out;
                    // The exit status is ignored. The leading newline is added so that a warning
                    // on the first line also matches "\nWarning".
                    RunTool("exiftool -validate -warning -a -s '" + path + "'", &out);
                    out = "\n" + out;
                    // Allowed: exiftool's baseline rules know no CMYK or Lab
                    // Photometric, our legacy caption tags are private, and it
                    // frowns on the caption resource that mirrors tag 33723.
                    const char* const allowed[] = {"PhotometricInterpretation", "Unknown IFD0 tag 0x832b",
                                                   "Unknown IFD0 tag 0x832c",
                                                   "Non-standard IPTC at TIFF-IFD0-Photoshop"};
                    std::size_t at = 0;
                    // Each warning is taken up to the end of its line and must contain at least
                    // one allowed fragment.
                    while ((at = out.find("\nWarning", at)) != std::string::npos) {
                        const std::size_t end = out.find('\n', at + 1);
                        const std::string text = out.substr(at + 1, end - at - 1);
                        bool known = false;
                        for (const char* a : allowed) known = known || text.find(a) != std::string::npos;
                        EXPECT_TRUE(known) << text;
                        at = end;
                    }
                    if (with_blocks) {
                        // With -s3, exiftool prints bare values one per line, so the caption and
                        // keyword come back as two lines.
                        RunTool("exiftool -s3 -IPTC:Caption-Abstract -IPTC:Keywords '" + path + "'", &out);
                        EXPECT_EQ(out, "Harbour at dawn\nsea\n");
                    }
                }
            }
        }
    }
}

// A 1 x 1 gray picture without caption is the header area and one byte, and
// its strip starts right after the header.
TEST(TiffWriter, SmallestFileLayout) {
    TempDir dir("tiff-small");
    // With a stride of 4, only the first byte is picture data. The file must hold just that byte
    // after the header area, and the strip offset must equal kTiffHeaderArea.
    const uint8_t pixel[4] = {0x5A, 0, 0, 0};
    TiffJob job;
    job.width = job.height = 1;
    job.channels = 1;
    const std::string path = dir.File("one.tif");
    ASSERT_TRUE(WriteTiffFile(path, job, pixel, 4));
    const std::string bytes = testing::ReadFile(path);
    ASSERT_EQ(bytes.size(), kTiffHeaderArea + 1);
    EXPECT_EQ(bytes.back(), '\x5A');
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t* offsets = nullptr;
    // libtiff returns the strip offsets as an array of uint64_t.
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    EXPECT_EQ(offsets[0], kTiffHeaderArea);
    TIFFClose(t);
}

// An IPTC stream whose length is not a multiple of four: its LONG count covers
// the padding, so the resources and the profile start on their own bytes and
// every block offset stays even.
TEST(TiffWriter, BlocksNeverOverlap) {
    // Each caption length gives a different IPTC stream length, so the padding after it varies.
    for (const char* caption : {"a", "ab", "abc", "abcd"}) {
        SCOPED_TRACE(caption);
        metadata::IptcRecord rec;
        metadata::IptcAddValue(rec, metadata::kIptcCaption, caption);
        rec.resources = metadata::ResourcesForWriting(rec);
        rec.resources += std::string("8BIM\x27\x10\0\0\0\0\0\x03xyz\0", 16);  // an odd-sized resource
        TiffJob job;
        job.width = 2;
        job.height = 2;
        job.channels = 1;
        job.caption = &rec;
        job.profile = std::string(101, 'p');
        std::string header;
        ASSERT_TRUE(BuildTiffHeader(job, header));
        const std::string stream = metadata::IptcFileStream(rec);
        // The resources are expected at the stream length rounded up to a multiple of four, e.g. a
        // 13-byte stream puts "8BIM" at kTiffHeaderArea + 16.
        const std::size_t ps_at = kTiffHeaderArea + ((stream.size() + 3) & ~std::size_t(3));
        EXPECT_EQ(header.compare(kTiffHeaderArea, stream.size(), stream), 0);
        EXPECT_EQ(header.substr(ps_at, 4), "8BIM");
        EXPECT_EQ(header.size() % 2, 0u);
        // The odd 101-byte profile is expected last, followed by one pad byte, so it starts at
        // size − 102 and the header length stays even.
        const std::size_t icc_at = header.size() - 101 - (101 % 2);
        EXPECT_EQ(icc_at % 2, 0u);
        EXPECT_EQ(header.substr(icc_at, 101), std::string(101, 'p'));
    }
}

// Refusals leave the old file exactly as it was: a picture over 4 GB and a
// profile file too large to keep whole.
TEST(TiffWriter, RefusalsKeepTheOldFile) {
    TempDir dir("tiff-refuse");
    const std::string path = dir.File("old.tif");
    testing::WriteFile(path, "old picture");
    TiffJob job;
    // 70000 × 70000 one-byte pixels is about 4.9 × 10^9 bytes, above the 4 GB a classic TIFF can
    // address.
    job.width = 70000;
    job.height = 70000;
    job.channels = 1;
    uint8_t row[4] = {};
    std::string error;
    EXPECT_FALSE(WriteTiffFile(path, job, row, 4, &error));
    EXPECT_NE(error.find("4 GB"), std::string::npos);
    EXPECT_EQ(testing::ReadFile(path), "old picture");
    // Only old.tif may remain in the folder, so the refusal must leave no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

    const std::string big_profile = dir.File("big.icc");
    // The profile file is one byte over kMaxTiffProfile. The header is still built but comes out
    // exactly kTiffHeaderArea long, so the profile is left out rather than the job failing.
    testing::WriteFile(big_profile, std::string(kMaxTiffProfile + 1, 'x'));
    job.width = job.height = 1;
    job.profile_path = big_profile;
    std::string header;
    ASSERT_TRUE(BuildTiffHeader(job, header));
    EXPECT_EQ(header.size(), kTiffHeaderArea);
}

// Packed top-first rows, as a band of a source file arrives (R,G,B for colour),
// make the same file as the stored picture, whether they are written as they
// are or converted first.
TEST(TiffWriter, PackedSourceRowsEqualStoredPicture) {
    TempDir dir("tiff-packed");
    imaging::MemoryAccount memory;
    const int32_t w = 13, h = 37;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const imaging::DecodedImage img = Pattern(memory, w, h, kind.channels);
        TiffJob job;
        job.width = w;
        job.height = h;
        job.channels = kind.channels;
        job.lab = kind.lab;
        const std::string stored = dir.File("stored.tif"), packed = dir.File("packed.tif");
        ASSERT_TRUE(WriteTiffFile(stored, job, img.rows(), img.stride()));
        // Packed rows have no padding: w × channels bytes each.
        const std::size_t row_bytes = std::size_t(w) * kind.channels;
        std::vector<uint8_t> rows(row_bytes * h);
        // Plain RGB is handed over in R,G,B order with rgb_rows set, so the writer must convert
        // it. Other kinds copy the stored top-first rows as they are.
        job.rgb_rows = kind.channels == 3 && !kind.lab;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < kind.channels; ++c)
                    rows[row_bytes * y + std::size_t(x) * kind.channels + c] =
                        job.rgb_rows ? FileByte(img, false, x, y, c) : img.top_row(y)[x * kind.channels + c];
        TiffWriter writer;
        ASSERT_TRUE(writer.Open(packed, job));
        // Rows go in bands of 16, and the last band holds 37 − 32 = 5 rows.
        for (int32_t y = 0; y < h; y += 16)
            ASSERT_TRUE(writer.WriteRows(rows.data() + row_bytes * y, std::ptrdiff_t(row_bytes), std::min(16, h - y)));
        ASSERT_TRUE(writer.Finish());
        // The two files must be identical byte for byte.
        EXPECT_TRUE(testing::ReadFile(stored) == testing::ReadFile(packed));
    }
}

TEST(TiffWriter, PaletteTiffReadsBack) {
    TempDir dir("tiff-palette");
    uint8_t palette[256][3];
    // Index i maps to the gray 255 − i, so a read-back red of 255 − index shows that the palette
    // was applied: index 253 reads as 2.
    for (int i = 0; i < 256; ++i) palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(255 - i);
    const uint8_t pixels[6] = {0, 1, 2, 253, 254, 255};
    // The palette file is built in both byte orders, and libtiff's RGBA reader decodes each in
    // top-left orientation.
    for (bool motorola : {false, true}) {
        const std::string path = dir.File(motorola ? "mm.tif" : "ii.tif");
        testing::WriteFile(path, PaletteTiff(3, 2, pixels, palette, 72, motorola));
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t rgba[6];
        ASSERT_EQ(TIFFReadRGBAImageOriented(t, 3, 2, rgba, ORIENTATION_TOPLEFT, 0), 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(TIFFGetR(rgba[i]), 255u - pixels[i]);
        TIFFClose(t);
    }
}

}  // namespace
}  // namespace kavio::writers
