/*
 * Checks the file readers on synthetic inputs: ReadTiffStrips on TIFFs built in memory, the
 * libtiff route ReadTiffFile, format sniffing from the first and last bytes, the thumbnail stored
 * in a Photoshop file, and Photo CD packs. Each case decodes through a MemoryAccount and then
 * checks the decoded block, the ImageInfo header values and the caption datasets. Several tests
 * finish by asserting that the account holds no live blocks or bytes, so a reader that fails or
 * returns must not keep memory. The expected bytes show the decoded layout: colour pixels come out
 * blue, green, red.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "imaging/file_readers.h"
#include "imaging/tiff_reader.h"
#include "metadata/appended_blocks.h"
#include "test_util.h"
#include "tiff_builder.h"

namespace kavio::imaging {
namespace {

using testing::BuildTiff;
using testing::TiffSpec;

// Each int is cast to char, so values 128 to 255 become the matching byte.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += static_cast<char>(x);
    return s;
}

// Wraps the bytes in a MemorySource; want 0 asks for the full size, and info and caption may be
// null.
DecodedImage ReadStrips(MemoryAccount& mem, const std::string& file, int want = 0, ImageInfo* info = nullptr,
                        RawCaption* caption = nullptr) {
    metadata::MemorySource src(file);
    return ReadTiffStrips(mem, src, want, info, caption);
}

TEST(TiffStrips, PixelKindsDecodeToBufferLayout) {
    struct Case {
        const char* name;
        TiffSpec spec;
        int channels;
        std::string first_pixel;  // stored bytes of the top-left pixel
    };
    auto spec = [](uint16_t bps, uint16_t spp, uint16_t photo, std::string px) {
        TiffSpec s;
        s.width = 2;
        s.height = 2;
        s.bps = bps;
        s.spp = spp;
        s.photometric = photo;
        s.rows_per_strip = 1;
        s.pixels = px;
        return s;
    };
    std::vector<Case> cases = {
        {"gray", spec(8, 1, 1, Bytes({10, 20, 30, 40})), 1, Bytes({10})},
        {"white is zero", spec(8, 1, 0, Bytes({10, 20, 30, 40})), 1, Bytes({245})},
        {"rgb with extra sample", spec(8, 4, 2, Bytes({1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 1, 1, 1, 9})), 3,
         Bytes({3, 2, 1})},
        {"cmyk inverted", spec(8, 4, 5, Bytes({0, 64, 128, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), 4,
         Bytes({255, 191, 127, 0})},
        {"1-bit white is zero", spec(1, 1, 0, Bytes({0x80, 0x40})), 1, Bytes({0})},
        {"16-bit gray", spec(16, 1, 1, Bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0})), 1, Bytes({0x12})},
    };
    // Wide enough for the fast chunky path to run before its tail.
    TiffSpec wide = spec(8, 3, 2, "");
    wide.width = 13;
    // The bytes are 0 to 77, so the expected top row is all 13 pixels with each triple reversed.
    for (int i = 0; i < 13 * 2 * 3; ++i) wide.pixels += static_cast<char>(i);
    cases.push_back(
        {"wide rgb", wide, 3, Bytes({2,  1,  0,  5,  4,  3,  8,  7,  6,  11, 10, 9,  14, 13, 12, 17, 16, 15, 20, 19,
                                     18, 23, 22, 21, 26, 25, 24, 29, 28, 27, 32, 31, 30, 35, 34, 33, 38, 37, 36})});
    // Planes of four bytes each: red 1 to 4, green 11 to 14, blue 21 to 24, so the top-left pixel
    // is 21, 11, 1.
    TiffSpec planar = spec(8, 3, 2, Bytes({1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24}));
    planar.planar = 2;
    cases.push_back({"planar rgb", planar, 3, Bytes({21, 11, 1})});
    TiffSpec be = spec(16, 3, 2, std::string(24, '\0'));
    be.big_endian = true;
    // The red sample 0x7F00 is stored high byte first and lands as the last byte of the decoded
    // pixel.
    be.pixels[0] = 0x7F;  // red, high byte first
    cases.push_back({"big-endian 16-bit rgb", be, 3, Bytes({0, 0, 0x7F})});
    TiffSpec pal = spec(8, 1, 3, Bytes({1, 0, 0, 0}));
    // The colour map holds three runs of 256 16-bit entries, red, green and blue; entry 1 has red
    // 0xFF00 and blue 0x8000, whose high bytes give the pixel 0x80, 0, 0xFF.
    std::vector<uint32_t> map(3 * 256, 0);
    map[1] = 0xFF00;        // red of entry 1
    map[512 + 1] = 0x8000;  // blue of entry 1
    pal.extra_short[320] = map;
    cases.push_back({"palette", pal, 3, Bytes({0x80, 0, 0xFF})});
    TiffSpec wrapped = spec(8, 1, 1, Bytes({10, 20, 30, 40}));
    // 128 bytes precede the TIFF header, and the reader must still find the picture.
    wrapped.prefix = 128;
    cases.push_back({"wrapper in front", wrapped, 1, Bytes({10})});

    MemoryAccount mem;
    for (const Case& c : cases) {
        ImageInfo info;
        DecodedImage img = ReadStrips(mem, BuildTiff(c.spec), 0, &info);
        ASSERT_TRUE(img.block) << c.name;
        EXPECT_EQ(img.channels, c.channels) << c.name;
        EXPECT_EQ(info.width, static_cast<int32_t>(c.spec.width)) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(img.top_row(0)), c.first_pixel.size()), c.first_pixel) << c.name;
    }
    // Every DecodedImage has gone out of scope here, so all of their blocks must be back in the
    // account.
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(TiffStrips, ShrinksWhileReadingAndReadsResolutionAndCaption) {
    MemoryAccount mem;
    TiffSpec s;
    s.width = 400;
    s.height = 300;
    s.spp = 3;
    s.photometric = 2;
    s.rows_per_strip = 16;
    s.pixels.assign(400 * 300 * 3, '\x80');
    s.xres = 100;
    s.unit = 3;  // per centimetre
    s.iptc = std::string("\x1C\x02\x78\x00\x02hi", 7);
    ImageInfo info;
    RawCaption caption;
    // 400 x 300 fitted to 100 gives 100 x 75 while info keeps the file's 400.
    DecodedImage img = ReadStrips(mem, BuildTiff(s), 100, &info, &caption);
    ASSERT_TRUE(img.block);
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(img.height, 75);
    EXPECT_EQ(info.width, 400);
    // 100 pixels per centimetre times 2.54 gives 254 per inch.
    EXPECT_DOUBLE_EQ(info.resolution, 254.0);
    EXPECT_EQ(caption.DatasetCount(), 1);
    EXPECT_EQ(img.top_row(40)[50 * 3], 0x80);
}

TEST(TiffStrips, HostileHeadersAreRefusedBeforeAllocation) {
    MemoryAccount mem;
    TiffSpec huge;
    // Each file lies about its size or layout: a 100000 x 100000 picture with four bytes, 3000 x
    // 3000 with 100 bytes, LZW compression, a file cut to 20 bytes and a bare header pointing its
    // directory past the end.
    huge.width = 100000;
    huge.height = 100000;
    huge.pixels = "tiny";
    TiffSpec missing;  // claims more rows than the file holds
    missing.width = 3000;
    missing.height = 3000;
    missing.pixels = std::string(100, 'x');
    TiffSpec lzw;
    lzw.compression = 5;
    lzw.pixels = std::string(12, 'x');
    TiffSpec no_strips = lzw;
    no_strips.compression = 1;
    std::string truncated = BuildTiff(no_strips);
    truncated.resize(20);
    for (const std::string& file :
         {BuildTiff(huge), BuildTiff(missing), BuildTiff(lzw), truncated, std::string("II*\0\xFF\xFF\xFF\xFF", 8)}) {
        EXPECT_FALSE(ReadStrips(mem, file).block);
        // Checked after each file, so a failed read must leave no bytes allocated.
        EXPECT_EQ(mem.live_bytes(), 0u);
    }
    testing::TempDir dir("hostile");
    testing::WriteFile(dir.File("huge.tif"), BuildTiff(huge));
    // The libtiff route must refuse the same oversized header.
    EXPECT_FALSE(ReadTiffFile(mem, dir.File("huge.tif"), 0, nullptr, nullptr).block) << "libtiff route refuses too";
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(TiffLibrary, CompressedFileOpensThroughFallback) {
    testing::TempDir dir("lzw");
    const std::string path = dir.File("lzw.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint8_t row[48];
    for (int x = 0; x < 16; ++x) row[3 * x] = 200, row[3 * x + 1] = 100, row[3 * x + 2] = 50;
    for (uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
    MemoryAccount mem;
    const std::string bytes = testing::ReadFile(path);
    // The same file is refused by the strip reader and decoded by ReadTiffFile.
    EXPECT_FALSE(ReadStrips(mem, bytes).block) << "the strip reader takes only uncompressed files";
    ImageInfo info;
    DecodedImage img = ReadTiffFile(mem, path, 0, &info, nullptr);
    ASSERT_TRUE(img.block);
    EXPECT_EQ(img.width, 16);
    // Row 7 is the last one written, and its red 200, green 100, blue 50 come out as 50, 100, 200.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.top_row(7)), 3), Bytes({50, 100, 200}));
}

TEST(Sniff, HeadTailAndName) {
    struct Case {
        std::string head, tail;
        core::FileType by_name;
        bool raw;
        core::FileType type;
        uint32_t flags;
    };
    const core::FileType bmp = core::MakeFileType("BMP ");
    const Case cases[] = {
        {Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10}) + "Exif", "", bmp, false, kTypeJpeg, kSniffExif},
        {"II*\0", "", bmp, false, kTypeTiff, 0},
        {"MM\0*", "", bmp, true, kTypeNef, 0},
        {"%!PS-Adobe-3.0", Bytes({0xA1, 0xB2, 0xC3, 0xD4}), bmp, false, kTypeEps, kSniffPostScript},
        {Bytes({0xC5, 0xD0, 0xD3, 0xC6}), "", bmp, false, kTypeEps, 0},
        {"8BPS", "", bmp, false, kTypePhotoshop, 0},
        {"MDIB", "", bmp, false, bmp, kSniffRawBitmap},
        {Bytes({0xFF, 0xD8}), std::string("xxxx") + Bytes({0xA1, 0xB2, 0xC3, 0xD4}), bmp, false, kTypeJpeg,
         kSniffAppended},
        {Bytes({0xFF, 0xD8}), "..AXS!....", bmp, false, kTypeJpeg, kSniffAppended},
        {"", "", bmp, false, bmp, 0},
    };
    for (const Case& c : cases) {
        // by_name is the type the file's name suggests and raw marks a name that points to raw
        // files; the same big-endian TIFF header reads as a NEF only with raw set, and an empty
        // head keeps the name's type.
        const SniffResult r = SniffBytes(c.head, c.tail, c.by_name, c.raw);
        EXPECT_EQ(core::FileTypeText(r.type), core::FileTypeText(c.type)) << c.head;
        EXPECT_EQ(r.flags, c.flags) << c.head;
    }
}

// Builds a minimal Photoshop file: header with channels, big-endian height and width, depth 8 and
// the given mode, an empty colour-mode section, then a resource section holding the iptc bytes and
// a resource with 28 zero bytes in front of the JPEG, followed by 64 zero bytes.
std::string PhotoshopWithThumbnail(const std::string& jpeg, uint32_t w, uint32_t h, uint16_t mode) {
    auto be32 = [](uint32_t v) { return Bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); };
    std::string iptc = std::string("\x1C\x02\x78\x00\x03", 5) + "abc";
    std::string res = "8BIM" + Bytes({4, 4, 0, 0}) + be32(iptc.size()) + iptc;
    std::string thumb = std::string(28, '\0') + jpeg;
    res += "8BIM" + Bytes({4, 12, 0, 0}) + be32(thumb.size()) + thumb;
    // The resource section is padded to an even length.
    if (res.size() & 1) res += '\0';
    return "8BPS" + Bytes({0, 1}) + std::string(6, '\0') + Bytes({0, 3}) + be32(h) + be32(w) + Bytes({0, 8, 0, mode}) +
           be32(0) + be32(res.size()) + res + std::string(64, '\0');
}

TEST(Photoshop, StoredThumbnailAndHeader) {
    MemoryAccount mem;
    // A 160 x 120 JPEG thumbnail for a 4000 x 3000 header; the read fits the thumbnail to 100 wide
    // while info reports the header's size.
    const std::string file = PhotoshopWithThumbnail(testing::GradientJpeg(160, 120, 3), 4000, 3000, 4);
    metadata::MemorySource src(file);
    ImageInfo info;
    RawCaption caption;
    DecodedImage img = ReadPhotoshopThumbnail(mem, src, 100, &info, &caption);
    ASSERT_TRUE(img.block);
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(info.width, 4000);
    EXPECT_EQ(info.height, 3000);
    EXPECT_EQ(info.channels, 4) << "CMYK mode";
    EXPECT_EQ(caption.DatasetCount(), 1);
    // Cut inside the thumbnail: fails cleanly.
    const std::string cut = file.substr(0, 120);
    metadata::MemorySource cut_src(cut);
    EXPECT_FALSE(ReadPhotoshopThumbnail(mem, cut_src, 100, nullptr, nullptr).block);
}

// A Photo CD file with the three uncompressed packs: left half dark, right half light.
std::string PhotoCdFile(int turns, bool with_base) {
    // Sizes the file to end with the last pack written, either three packs or two.
    const PhotoCdPack* packs = PhotoCdPacks();
    const PhotoCdPack& last = packs[with_base ? 2 : 1];
    // Each pack takes width * height * 3 / 2 bytes: per pair of rows, 2w bytes of luma and w bytes
    // of chroma.
    std::string f(last.offset + static_cast<uint64_t>(last.width) * last.height * 3 / 2, '\0');
    f.replace(kPhotoCdSignatureAt, 7, "PCD_IPI");
    f[kPhotoCdRotationAt] = static_cast<char>(turns);
    for (int p = 0; p < (with_base ? 3 : 2); ++p) {
        const PhotoCdPack& k = packs[p];
        const std::size_t w = static_cast<std::size_t>(k.width);
        for (int32_t pair = 0; pair < k.height / 2; ++pair) {
            char* row = &f[k.offset + pair * w * 3];
            // Both luma rows of a pair hold 40 in the left half and 160 in the right; the chroma
            // bytes after them are constant.
            for (std::size_t x = 0; x < 2 * w; ++x) row[x] = static_cast<char>((x % w) < w / 2 ? 40 : 160);
            std::memset(row + 2 * w, 156, w / 2);
            std::memset(row + 2 * w + w / 2, 137, w / 2);
        }
    }
    return f;
}

TEST(PhotoCd, ResolutionChoiceAndRotation) {
    EXPECT_EQ(PhotoCdLevel(600), 2);
    EXPECT_EQ(PhotoCdResolution(2, 0x01 | 0x04 | 0x08), 3);
    EXPECT_EQ(PhotoCdResolution(2, 0x01 | 0x04), 2);
    EXPECT_EQ(PhotoCdResolution(1, 0x01 | 0x04 | 0x08), 2);
    EXPECT_EQ(PhotoCdResolution(5, 0x7D), 6);
    MemoryAccount mem;
    struct Case {
        int want, turns;
        bool base;
        int32_t w, h;
    };
    // With the base pack, 600 is served at 768 x 512 and 160 at 384 x 256; without it, 600 falls
    // back to 384 x 256; one turn swaps the sides to 512 x 768.
    const Case cases[] = {
        {600, 0, true, 768, 512}, {160, 0, true, 384, 256}, {600, 0, false, 384, 256},
        {0, 1, true, 512, 768},   {100, 2, true, 384, 256},
    };
    for (const Case& c : cases) {
        const std::string file = PhotoCdFile(c.turns, c.base);
        metadata::MemorySource src(file);
        ImageInfo info;
        DecodedImage img = ReadPhotoCd(mem, src, c.want, &info);
        ASSERT_TRUE(img.block) << c.want;
        EXPECT_EQ(img.width, c.w) << c.want;
        EXPECT_EQ(img.height, c.h) << c.want;
        EXPECT_EQ(info.resolution, 180.0);
        // 1.3584 * 40 = 54.3, so the dark half is expected at 54, give or take one.
        const uint8_t dark = static_cast<uint8_t>(1.3584 * 40);
        // Unturned and half-turned pictures: the dark half is left, or right after 180.
        if (c.turns == 0) {
            EXPECT_NEAR(img.top_row(1)[0], dark, 1);
        } else if (c.turns == 2) {
            EXPECT_NEAR(img.top_row(1)[3 * (img.width - 1)], dark, 1);
        }
    }
    // Cut at 0x3000 bytes, before the packs end: the read fails and leaves no blocks.
    const std::string cut = PhotoCdFile(0, true).substr(0, 0x3000);
    metadata::MemorySource src(cut);
    EXPECT_FALSE(ReadPhotoCd(mem, src, 0, nullptr).block);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

}  // namespace
}  // namespace kavio::imaging
