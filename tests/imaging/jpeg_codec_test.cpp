/*
 * Tests the JPEG codec end to end. It covers encoding in one piece or through a writer callback,
 * decoding from memory or a file with DCT downscaling, and handling of cut-off and damaged data.
 * It also covers marker and caption scanning, saving through a temporary file, and lossless
 * rotation, both to a new file and in place together with the data that trails the image. Helpers
 * build raw marker segments, an Exif orientation, a Photoshop IPTC caption, foreign trailers and a
 * four-colour quadrant picture, so results can be checked by reading back corner colours.
 */
#include "imaging/jpeg_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "metadata/appended_blocks.h"
#include "test_util.h"

namespace kavio::imaging {
namespace {

// The big-endian length counts its own two bytes plus the payload, so a 300-byte payload gives
// 302, written as 0x01 0x2E.
std::string Segment(uint8_t marker, const std::string& payload) {
    std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                     static_cast<char>((payload.size() + 2) & 0xFF)};
    return s + payload;
}

// Places the segments right after the two-byte SOI marker, ahead of every existing segment.
std::string InsertAfterSoi(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// Big-endian TIFF header whose first IFD, at offset 8, has one entry: tag 0x0112 (Orientation),
// type SHORT, count 1. A SHORT fills the first two bytes of the four-byte value field, so o is the
// low byte of those two. The final four zero bytes end the IFD chain.
std::string ExifWithOrientation(int o) {
    std::string p("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01", 16);
    p += std::string("\x01\x12\0\x03\0\0\0\x01", 8);
    p += static_cast<char>(0);
    p += static_cast<char>(o);
    p += std::string(2, '\0');
    p += std::string(4, '\0');
    return Segment(0xE1, p);
}

// An 8BIM resource 0x0404 with an empty padded name and a 10-byte size, holding one IPTC dataset
// (record 2, number 0x78) with the five-byte text Hello.
std::string CaptionApp13() {
    std::string iptc("\x1C\x02\x78\x00\x05Hello", 10);
    std::string res = "8BIM" + std::string("\x04\x04\0\0\0\0\0\x0A", 8) + iptc;
    return std::string("Photoshop 3.0\0", 14) + res;
}

// Mean absolute difference between two decoded pictures of the same size.
double Diff(const DecodedImage& a, const DecodedImage& b) {
    double sum = 0;
    // Only a's size is read, so b must be at least as large; a zero-height picture would divide by
    // zero.
    const std::size_t n = static_cast<std::size_t>(a.width) * a.channels;
    for (int32_t y = 0; y < a.height; ++y)
        for (std::size_t i = 0; i < n; ++i) sum += std::abs(a.top_row(y)[i] - b.top_row(y)[i]);
    return sum / (n * a.height);
}

TEST(Jpeg, RoundTripKeepsChannelOrderAndInks) {
    MemoryAccount mem;
    // Each channel count is encoded at quality 95 and 300 dpi and decoded at full size; the error
    // bound of 3 allows for lossy coding.
    for (int channels : {1, 3, 4}) {
        DecodedImage src = testing::Gradient(mem, 64, 48, channels);
        std::string bytes;
        ASSERT_TRUE(EncodeJpeg(src.rows(), 64, 48, channels, 300, 95, {}, &bytes));
        ImageInfo info;
        DecodedImage out = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, &info);
        ASSERT_TRUE(out.block) << channels;
        EXPECT_EQ(out.channels, channels);
        if (channels != 4) {
            EXPECT_EQ(info.resolution, 300);  // CMYK files carry no JFIF density
        }
        // CMYK comes back with the same (inverted) inks, not their complement.
        EXPECT_LT(Diff(src, out), 3.0) << channels;
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// The streamed encoder must make the very bytes of the in-memory one, in
// buffer-sized pieces, and stop when its writer fails.
TEST(Jpeg, StreamedEncodingEqualsWholeAndStopsOnWriteFailure) {
    MemoryAccount mem;
    for (int channels : {1, 3, 4}) {
        DecodedImage src = testing::Gradient(mem, 700, 300, channels);
        // Noise makes the stream larger than one buffer of the encoder.
        std::minstd_rand noise(7);
        // Every second row gets noise from a fixed seed, so each run encodes the same data.
        for (int32_t y = 0; y < 300; y += 2)
            for (int i = 0; i < 700 * channels; ++i) src.top_row(y)[i] = static_cast<uint8_t>(noise());
        std::string whole, streamed;
        ASSERT_TRUE(EncodeJpeg(src.rows(), 700, 300, channels, 72, 90, {}, &whole));
        int calls = 0;
        ASSERT_TRUE(
            EncodeJpegStream(src.rows(), 700, 300, channels, 72, 90, false, [&](const uint8_t* p, std::size_t n) {
                ++calls;
                streamed.append(reinterpret_cast<const char*>(p), n);
                return true;
            }));
        EXPECT_EQ(streamed, whole) << channels;
        EXPECT_GT(calls, 1) << "the stream came in one piece";
        // A writer that returns false must make the whole encode report failure.
        EXPECT_FALSE(EncodeJpegStream(src.rows(), 700, 300, channels, 72, 90, false,
                                      [](const uint8_t*, std::size_t) { return false; }));
    }
    // invert hands the encoder the complement of the stored samples.
    {
        DecodedImage src = testing::Gradient(mem, 64, 48, 4);
        std::string inks;
        // With invert set, the decoded samples should be close to 255 minus the stored ones, which
        // the sum below measures.
        ASSERT_TRUE(EncodeJpegStream(src.rows(), 64, 48, 4, 72, 95, true, [&](const uint8_t* p, std::size_t n) {
            inks.append(reinterpret_cast<const char*>(p), n);
            return true;
        }));
        ImageInfo info;
        DecodedImage out = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(inks.data()), inks.size(), 0, &info);
        ASSERT_TRUE(out.block);
        double sum = 0;
        for (int32_t y = 0; y < 48; ++y)
            for (int i = 0; i < 64 * 4; ++i) sum += std::abs(255 - src.top_row(y)[i] - out.top_row(y)[i]);
        EXPECT_LT(sum / (48 * 64 * 4), 3.0);
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// For 400, eighth size gives 250 × 188, which is below the wanted size, so quarter size gives 500
// × 375; 500 is within 1.3 × 400 = 520, so no resample follows. A want of 0 decodes at full size,
// and info keeps the stored 2000 × 1500.
TEST(Jpeg, DctScalingKeepsLongestSideAboveWant) {
    MemoryAccount mem;
    std::string bytes = testing::GradientJpeg(2000, 1500, 3, 80);
    ImageInfo info;
    struct Case {
        int want;
        int32_t w, h;
    };
    // 200: denominator 8 gives 250 x 188, within 1.3 x want, so kept as decoded;
    // 400: denominator 4; 80: denominator 8 and then resampled to fit.
    for (Case c : {Case{200, 250, 188}, Case{400, 500, 375}, Case{80, 80, 60}, Case{0, 2000, 1500}}) {
        DecodedImage out = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), c.want, &info);
        ASSERT_TRUE(out.block);
        EXPECT_EQ(info.width, 2000) << "the picture's own size";
        EXPECT_EQ(out.width, c.w) << c.want;
        EXPECT_EQ(out.height, c.h) << c.want;
    }
    JpegHeader hdr;
    // ReadJpegHeader reads size and component count from the frame header alone.
    ASSERT_TRUE(ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &hdr));
    EXPECT_EQ(hdr.width, 2000);
    EXPECT_EQ(hdr.components, 3);
}

TEST(Jpeg, MacBinaryHeaderAndColourProfileAreSkipped) {
    MemoryAccount mem;
    const std::string plain = testing::GradientJpeg(40, 30, 3);
    const std::string app13 = Segment(0xED, CaptionApp13());
    std::string with =
        InsertAfterSoi(plain, app13 + Segment(0xE2, std::string(300, 'P')) + Segment(0xE2, std::string(20, 'Q')));
    // 128 bytes of prefix go before SOI, and two APP2 segments (300 P bytes and 20 Q bytes) follow
    // the caption.
    std::string mac = std::string(128, '\x01') + with;
    std::string buf = mac;
    // Works in place and returns where the JPEG now starts; what follows must be the plain file
    // with only the APP13 kept.
    const std::size_t start = PrepareJpegBytes(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
    EXPECT_EQ(buf.substr(start), InsertAfterSoi(plain, app13)) << "profile cut, caption kept";
    // The unprepared copy is decoded to show that DecodeJpeg handles the prefix and segments
    // itself.
    DecodedImage out = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(mac.data()), mac.size(), 0, nullptr);
    ASSERT_TRUE(out.block);
    EXPECT_EQ(out.width, 40);
}

// The file goes to disk so that LoadJpegFile reads it from a file. Its pixels must equal a whole
// in-memory decode exactly, and the caption comes from the APP13 the encoder wrote.
TEST(Jpeg, StreamedFileMatchesWholeDecodeAndFillsCaption) {
    testing::TempDir dir("stream");
    MemoryAccount mem;
    // Noise at quality 100 gives a baseline file well above the 2,000,000-byte window.
    DecodedImage noise = testing::Gradient(mem, 1300, 1200, 3);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < noise.height; ++y)
        for (int32_t x = 0; x < noise.width * 3; ++x) noise.top_row(y)[x] = static_cast<uint8_t>(rng());
    std::string bytes;
    ASSERT_TRUE(EncodeJpeg(noise.rows(), 1300, 1200, 3, 72, 100, CaptionApp13(), &bytes));
    // This makes sure the file really is larger than the window.
    ASSERT_GT(bytes.size(), 2'500'000u);
    const std::string path = dir.File("big.jpg");
    testing::WriteFile(path, bytes);
    RawCaption caption;
    ImageInfo info;
    DecodedImage streamed = LoadJpegFile(mem, path, 0, &caption, &info);
    DecodedImage whole = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, nullptr);
    ASSERT_TRUE(streamed.block);
    ASSERT_TRUE(whole.block);
    EXPECT_EQ(Diff(streamed, whole), 0.0);
    EXPECT_EQ(caption.DatasetCount(), 1);
    // substr(5) skips the dataset's five-byte head: 0x1C, record, number and a two-byte length.
    EXPECT_EQ(caption.iptc.substr(5), "Hello");
}

TEST(Jpeg, DamagedDataFailsWithoutLeaks) {
    testing::TempDir dir("bad");
    MemoryAccount mem;
    const std::string good = testing::GradientJpeg(200, 150, 3);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x55;  // damages the entropy-coded data
    std::string bad_sof = good;
    // Finds the first SOF0 marker, 0xFF 0xC0. Nine bytes on, past marker, length, precision,
    // height and width, lies the component count.
    for (std::size_t i = 2; i + 9 < bad_sof.size(); ++i)
        if (static_cast<uint8_t>(bad_sof[i]) == 0xFF && static_cast<uint8_t>(bad_sof[i + 1]) == 0xC0) {
            bad_sof[i + 9] = 7;  // 7 components
            break;
        }
    const Case cases[] = {
        {"header only", good.substr(0, 200)},
        {"half", good.substr(0, good.size() / 2)},
        {"no EOI and last bytes", good.substr(0, good.size() - 40)},
        {"bad component count", bad_sof},
        {"empty", std::string()},
        {"not a jpeg", std::string("GIF89a") + std::string(100, 'x')},
    };
    for (const Case& c : cases) {
        std::string buf = c.bytes;
        EXPECT_FALSE(DecodeJpeg(mem, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0, nullptr).block) << c.name;
        testing::WriteFile(dir.File("x.jpg"), c.bytes);
        // The file path is given a wanted size of 100, so the scaled decode meets the same damage.
        EXPECT_FALSE(LoadJpegFile(mem, dir.File("x.jpg"), 100, nullptr, nullptr).block) << c.name;
    }
    std::string buf = flipped;
    DecodeJpeg(mem, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0,
               nullptr);  // may decode garbage, must not crash
    // Every decode result above is a temporary, so all of its blocks must already be gone.
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// The same cut files fail in the damaged-data test, where no damaged flag is passed. Here, passing
// the flag must give back the full 400 × 300 picture, from memory and from a file, with damaged
// set.
TEST(Jpeg, CutOffDataShowsWhatArrivedOnlyWhenAsked) {
    testing::TempDir dir("cut");
    MemoryAccount mem;
    const std::string good = testing::GradientJpeg(400, 300, 3);
    DecodedImage whole = LoadJpegFile(
        mem,
        [&] {
            testing::WriteFile(dir.File("good.jpg"), good);
            return dir.File("good.jpg");
        }(),
        0, nullptr, nullptr);
    ASSERT_TRUE(whole.block);
    for (std::size_t keep : {good.size() / 2, good.size() - 40}) {
        const std::string cut = good.substr(0, keep);
        testing::WriteFile(dir.File("cut.jpg"), cut);
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(std::to_string(keep) + (from_file ? " file" : " memory"));
            bool damaged = false;
            std::string buf = cut;
            DecodedImage d =
                from_file ? LoadJpegFile(mem, dir.File("cut.jpg"), 0, nullptr, nullptr, nullptr, nullptr, &damaged)
                          : DecodeJpeg(mem, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), 0, nullptr, nullptr,
                                       nullptr, &damaged);
            ASSERT_TRUE(d.block);
            EXPECT_TRUE(damaged);
            EXPECT_EQ(d.width, 400);
            EXPECT_EQ(d.height, 300);
            // The rows that arrived are the picture; with half the data the bottom is flat gray.
            for (int x : {10, 200, 390}) EXPECT_NEAR(d.top_row(8)[3 * x + 2], whole.top_row(8)[3 * x + 2], 6) << x;
            if (keep == good.size() / 2) {
                for (int x : {10, 200, 390})
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.top_row(295)[3 * x + c], 128, 3) << x;
            }
        }
    }
    // Each d is released at the end of its loop pass.
    EXPECT_EQ(mem.live_blocks(), 1u) << "only the whole picture is still held";
}

TEST(Jpeg, SaveReplacesThroughTemporaryFile) {
    testing::TempDir dir("save");
    MemoryAccount mem;
    const std::string path = dir.File("pic.jpg");
    testing::WriteFile(path, "old picture");
    DecodedImage img = testing::Gradient(mem, 30, 20, 3);
    // An encode that fails leaves the old file exactly as it was.
    EXPECT_FALSE(SaveJpeg(path, img.rows(), 0, 20, 3, 72, 90, {}));
    EXPECT_EQ(testing::ReadFile(path), "old picture");
    // A good save writes 150 dpi and the caption, both read back below, and the directory must
    // hold only the picture afterwards.
    ASSERT_TRUE(SaveJpeg(path, img.rows(), 30, 20, 3, 150, 90, CaptionApp13()));
    const std::string saved = testing::ReadFile(path);
    RawCaption caption;
    ImageInfo info;
    ASSERT_TRUE(LoadJpegFile(mem, path, 0, &caption, &info).block);
    EXPECT_EQ(info.resolution, 150);
    EXPECT_EQ(caption.DatasetCount(), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no temporary file left";
}

TEST(Jpeg, QualityIndexIsClamped) {
    // Indexes clamp to 0–5, so 7 becomes 5 and -1 becomes 0. Index 0 maps to quality 100 and 3 to
    // 65, and an out-of-range 9 still gets a label.
    EXPECT_EQ(ClampQualityIndex(7), 5);
    EXPECT_EQ(ClampQualityIndex(-1), 0);
    EXPECT_EQ(JpegQualityForIndex(0), 100);
    EXPECT_EQ(JpegQualityForIndex(3), 65);
    EXPECT_STREQ(JpegQualityLabel(9), "Very Low image quality");
}

// Corner colours of a picture whose quadrants are red (top left), green (top
// right), blue (bottom left) and white (bottom right), as seen after decoding.
std::string Quadrants(const DecodedImage& d) {
    // Reads samples as blue, green, red and counts a sample as bright above 128. The four corners
    // are sampled 4 pixels in from the edges, in the order top left, top right, bottom left,
    // bottom right.
    auto name = [&](int32_t x, int32_t y) {
        const uint8_t* p = d.top_row(y) + 3 * x;
        const bool b = p[0] > 128, g = p[1] > 128, r = p[2] > 128;
        return r && g && b ? 'W' : r ? 'R' : g ? 'G' : b ? 'B' : '?';
    };
    return {name(4, 4), name(d.width - 5, 4), name(4, d.height - 5), name(d.width - 5, d.height - 5)};
}

std::string QuadrantJpeg(int32_t w, int32_t h, const std::string& segments) {
    MemoryAccount mem;
    DecodedImage d = testing::Gradient(mem, w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = d.top_row(y) + 3 * x;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            // Samples are written blue, green, red. Blue is set on the bottom half, green on the
            // right half, and red on the top left and bottom right, which gives R G over B W.
            p[0] = bottom ? 255 : 0;
            p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            p[2] = (!right && !bottom) || (right && bottom) ? 255 : 0;
        }
    std::string out;
    // The result is not checked; each picture carries the APP13 caption so that rotation tests can
    // check it is kept.
    EncodeJpeg(d.rows(), w, h, 3, 72, 95, CaptionApp13(), &out);
    return InsertAfterSoi(out, segments);
}

// Each case rotates a 1001 × 750 quadrant picture that has an Exif orientation. The output must
// have orientation 1, keep the caption, show the expected corners and keep nearly its size.
TEST(Jpeg, LosslessRotationTurnsCountsAndKeepsMarkers) {
    testing::TempDir dir("rot");
    MemoryAccount mem;
    struct Case {
        int angle;
        int orientation;
        const char* corners;
    };
    const Case cases[] = {
        {90, 1, "GWRB"},  // counter-clockwise quarter turn: the top right corner goes to the top left
        {180, 1, "WBGR"}, {270, 1, "BRWG"},
        {90, 6, "RGBW"},   // stored turned; the user's turn and the stored one cancel
        {180, 8, "BRWG"},  // upright view (stored turned a quarter left) turned 180
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("r.jpg"), out = dir.File("out.jpg");
        testing::WriteFile(path, QuadrantJpeg(1001, 750, ExifWithOrientation(c.orientation)));
        std::string err;
        ASSERT_TRUE(RotateJpegLossless(path, out, c.angle, &err)) << err;
        std::string bytes = testing::ReadFile(out);
        JpegMarkers mk;
        ASSERT_TRUE(ScanJpegMarkers(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), &mk));
        EXPECT_EQ(mk.orientation, 1) << "no viewer may turn it twice";
        RawCaption caption;
        ImageInfo info;
        DecodedImage d = LoadJpegFile(mem, out, 0, &caption, &info);
        ASSERT_TRUE(d.block);
        EXPECT_EQ(caption.DatasetCount(), 1) << "IPTC kept";
        EXPECT_EQ(Quadrants(d), c.corners) << c.angle << " from orientation " << c.orientation;
        // This is true when the user's turn plus the stored one is an odd number of quarter turns,
        // so the sides swap. For 90 from orientation 6, 90 + 270 = 360 is a multiple of 180, so
        // the width stays the long side.
        const bool quarter = (c.angle + (c.orientation == 6 ? 270 : c.orientation == 8 ? 90 : 0)) % 180 != 0;
        const int32_t long_side = quarter ? d.height : d.width, short_side = quarter ? d.width : d.height;
        // Trimming drops at most one partial block row or column (16 pixels here).
        EXPECT_LE(long_side, 1001);
        EXPECT_GT(long_side, 1001 - 16);
        EXPECT_LE(short_side, 750);
        EXPECT_GT(short_side, 750 - 16);
    }
}

std::string Be32Bytes(uint32_t v) {
    // The four bytes of v, most significant first.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Another program's "AXS!" trailer whose only entry is the IPTC stream; its
// offsets are absolute, so they depend on where the trailer starts.
std::string AxsTrailer(std::size_t at, const std::string& iptc) {
    // A 12-byte head, then an IPTC entry of name, size and absolute offset, then the IPTC bytes,
    // then a footer holding AXS! and the trailer's start. The entry ends 24 bytes after at, so for
    // at = 1000 the IPTC bytes start at 1024.
    std::string t = "AXS!" + std::string("\0\x01\0\x01", 4) + std::string(4, '\0');
    t += "IPTC" + Be32Bytes(static_cast<uint32_t>(iptc.size())) + Be32Bytes(static_cast<uint32_t>(at + 24));
    t += iptc;
    return t + "AXS!" + Be32Bytes(static_cast<uint32_t>(at)) + std::string(4, '\0');
}

// An MPF index (big-endian) saying the file holds `images` pictures.
std::string MpfSegment(uint32_t images) {
    std::string p("MPF\0MM\0\x2A\0\0\0\x08", 12);
    p += std::string("\0\x01", 2);  // one entry
    // One IFD entry, tag 0xB001, type LONG, count 1, with images as its value; the four zero bytes
    // that follow end the IFD.
    p += std::string("\xB0\x01\0\x04\0\0\0\x01", 8) + Be32Bytes(images);
    p += std::string(4, '\0');
    return Segment(0xE2, p);
}

TEST(Jpeg, RotationCarriesWhatFollowsTheImage) {
    testing::TempDir dir("trailer");
    MemoryAccount mem;
    const std::string path = dir.File("t.jpg");
    const std::string iptc("\x1C\x02\x78\x00\x05Hello", 10);

    // Our chain: caption, settings with a crop, an old thumbnail hidden by a newer one.
    metadata::EditSettings settings;
    // After a 90-degree turn, 160 × 128 must read back as 128 × 160, with the crop fields changed
    // as checked below.
    settings.width = 160, settings.height = 128, settings.channels = 3, settings.resolution_milli = 72000;
    settings.crop_left = 10000, settings.crop_top = 20000, settings.crop_right = 60000, settings.crop_bottom = 70000;
    const std::string image = QuadrantJpeg(160, 128, {});
    // The chain holds two thumbnail blocks. The later 64 × 48 one is expected back, turned to 48
    // wide.
    const std::string chain = metadata::EncodeBlock(metadata::kBlockThumbnail, QuadrantJpeg(32, 16, {})) +
                              metadata::EncodeBlock(metadata::kBlockCaption, iptc) +
                              metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(settings)) +
                              metadata::EncodeBlock(metadata::kBlockThumbnail, QuadrantJpeg(64, 48, {}));
    testing::WriteFile(path, image + chain);
    std::string err;
    ASSERT_TRUE(RotateFileOnDisk(path, 90, &err)) << err;
    auto caption = metadata::ReadAppendedBlockFile(path, metadata::kBlockCaption);
    ASSERT_TRUE(caption);
    EXPECT_EQ(*caption, iptc) << "the chain's caption comes through byte for byte";
    auto stored = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings);
    ASSERT_TRUE(stored);
    metadata::EditSettings turned;
    ASSERT_TRUE(metadata::DecodeEditSettings(*stored, turned));
    EXPECT_EQ(turned.width, 128);
    EXPECT_EQ(turned.height, 160);
    EXPECT_EQ(turned.crop_left, 20000);
    EXPECT_EQ(turned.crop_top, 40000);
    EXPECT_EQ(turned.crop_right, 70000);
    EXPECT_EQ(turned.crop_bottom, 90000);
    auto thumb = metadata::ReadAppendedBlockFile(path, metadata::kBlockThumbnail);
    ASSERT_TRUE(thumb);
    {
        DecodedImage t = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(thumb->data()), thumb->size(), 0, nullptr);
        ASSERT_TRUE(t.block);
        EXPECT_EQ(t.width, 48) << "the newest thumbnail turned with the picture";
        EXPECT_EQ(Quadrants(t), "GWRB");
        DecodedImage whole = LoadJpegFile(mem, path, 0, nullptr, nullptr);
        ASSERT_TRUE(whole.block);
        EXPECT_EQ(Quadrants(whole), "GWRB");
    }

    // Another program's trailer holding the only IPTC: still found, at its new place.
    testing::WriteFile(path, image + AxsTrailer(image.size(), iptc));
    ASSERT_TRUE(RotateFileOnDisk(path, 270, &err)) << err;
    auto foreign = metadata::ReadAppendedBlockFile(path, metadata::kBlockCaption);
    ASSERT_TRUE(foreign) << "the trailer's offsets follow the turned image";
    EXPECT_EQ(*foreign, iptc);
    // One whose directory points into the image cannot move with it: refused, unchanged.
    std::string unsafe = image + AxsTrailer(image.size(), iptc);
    // Twenty bytes into the trailer is the IPTC entry's offset field; 100 points it inside the
    // image.
    unsafe.replace(image.size() + 20, 4, Be32Bytes(100));
    testing::WriteFile(path, unsafe);
    EXPECT_FALSE(RotateFileOnDisk(path, 90, &err));
    EXPECT_EQ(testing::ReadFile(path), unsafe);

    // Further images an MPF index points at would not turn with the first and
    // their offsets would break: refused, file unchanged.
    const std::string mpo = InsertAfterSoi(image, MpfSegment(2)) + QuadrantJpeg(32, 16, {});
    testing::WriteFile(path, mpo);
    EXPECT_FALSE(RotateFileOnDisk(path, 90, &err));
    EXPECT_NE(err.find("MPF"), std::string::npos) << err;
    EXPECT_EQ(testing::ReadFile(path), mpo);
    // The same for a gain map only the XMP container lists.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                            "<x:xmpmeta><rdf:Description><Container:Directory><rdf:Seq/></Container:Directory>"
                            "</rdf:Description></x:xmpmeta>";
    // The APP1 XMP packet has a Container:Directory, and a small JPEG is appended after the image.
    const std::string hdr = InsertAfterSoi(image, Segment(0xE1, xmp)) + QuadrantJpeg(32, 16, {});
    testing::WriteFile(path, hdr);
    EXPECT_FALSE(RotateFileOnDisk(path, 180, &err));
    EXPECT_NE(err.find("gain map"), std::string::npos) << err;
    EXPECT_EQ(testing::ReadFile(path), hdr);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(Jpeg, OrientationIsShownUpright) {
    MemoryAccount mem;
    // Orientations 5 and up swap the axes, so the 64 × 48 picture comes out 48 wide.
    for (int o : {1, 3, 6, 8, 2, 5}) {
        std::string bytes = QuadrantJpeg(64, 48, ExifWithOrientation(o));
        ASSERT_EQ(JpegOrientation(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), o);
        DecodedImage d = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, nullptr);
        d = ApplyOrientation(mem, std::move(d), o);
        // The stored picture is what a camera turned by o recorded; undoing o must
        // give one of the eight views with the expected size.
        EXPECT_EQ(d.width, o >= 5 ? 48 : 64) << o;
    }
    // Stored turned a quarter clockwise (6): shown upright means the stored
    // left column becomes the top row.
    std::string bytes = QuadrantJpeg(64, 48, ExifWithOrientation(6));
    DecodedImage d = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, nullptr);
    d = ApplyOrientation(mem, std::move(d), 6);
    EXPECT_EQ(Quadrants(d), "BRWG");
}

TEST(Jpeg, RotateOnDiskReplacesFileAndReportsFailure) {
    testing::TempDir dir("disk");
    MemoryAccount mem;
    const std::string path = dir.File("p.jpg");
    testing::WriteFile(path, QuadrantJpeg(64, 48, {}));
    struct stat before {};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(RotateFileOnDisk(path, 270));
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The replaced file's modification time must be exactly two seconds after the original's.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 2);
    DecodedImage d = LoadJpegFile(mem, path, 0, nullptr, nullptr);
    EXPECT_EQ(d.width, 48);

    // A damaged file is refused and left exactly as it was.
    const std::string broken = QuadrantJpeg(64, 48, {}).substr(0, 400);
    testing::WriteFile(path, broken);
    std::string err;
    EXPECT_FALSE(RotateFileOnDisk(path, 90, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(testing::ReadFile(path), broken);
    const std::string good = QuadrantJpeg(64, 48, {});
    testing::WriteFile(path, good);
    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(RotateFileOnDisk(path, 90, &err)) << "read-only files are not rotated";
    EXPECT_EQ(testing::ReadFile(path), good);
    ::chmod(path.c_str(), 0644);
    testing::WriteFile(path, "not a picture");
    EXPECT_FALSE(RotateFileOnDisk(path, 90));
    // After all these failures, only the one picture file may remain in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

}  // namespace
}  // namespace kavio::imaging
