/*
 * Exercises the image open pipeline end to end. Each test writes a file into a per-test temporary
 * folder, calls OpenImage on an ImagingEngine with a requested longest side (0 meaning full size),
 * then checks the route that delivered the picture, the stored size and depth, the geometry
 * reported for the file, and sample pixels. Appended thumbnail blocks and resource-fork thumbnails
 * answer small requests. The decoder answers the rest and can also write a shrunken cache copy,
 * and an installed importer takes other still and movie formats. Pixels are read back from the
 * engine's image table between GetImageBits and ReleaseImageBits.
 */
#include "imaging/open_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "imaging/picture_source.h"
#include "imaging/resample.h"
#include "metadata/appended_blocks.h"
#include "metadata/mac_resources.h"
#include "platform/mac_fork.h"
#include "test_util.h"
#include "tiff_builder.h"

namespace kavio::imaging {
namespace {

// Gradient only supplies a 3-channel buffer of the right size. Every pixel is then overwritten
// with the given triple before encoding, so tests can tell by colour which source a picture came
// from.
std::string SolidJpeg(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
    MemoryAccount mem;
    DecodedImage d = testing::Gradient(mem, w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Bytes are stored blue, green, red, so SolidJpeg(w, h, 0, 0, 255) gives pure red with
            // red at byte 2.
            uint8_t* p = d.top_row(y) + 3 * x;
            p[0] = b, p[1] = g, p[2] = r;
        }
    std::string out;
    EncodeJpeg(d.rows(), w, h, 3, 72, 90, {}, &out);
    return out;
}

// Blue-green-red of the centre pixel of a slot.
std::string Centre(ImageTable& t, ImageHandle h) {
    int32_t w, ht;
    int bits;
    // The returned pointer is only used before ReleaseImageBits, which is why the pixel bytes are
    // copied into the string first.
    uint8_t* rows = t.GetImageBits(h, &w, &ht, &bits);
    // Stride times the middle row, plus the middle column times bytes per pixel. For a 160 x 120
    // slot at 24 bits this is row 60, column 80, 3 bytes each.
    const uint8_t* p = rows + RowStride(w, bits / 8) * (ht / 2) + (w / 2) * (bits / 8);
    std::string s(reinterpret_cast<const char*>(p), bits / 8);
    t.ReleaseImageBits(h);
    return s;
}

class Pipeline : public ::testing::Test {
protected:
    // The folder is named after the running test, which keeps each test's files apart.
    testing::TempDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // A fresh engine for each test, so slots, memory counts, progress callbacks and remembered
    // movie times do not carry over between tests.
    ImagingEngine engine;
};

TEST_F(Pipeline, AppendedThumbnailNeverTouchesImageData) {
    // The "image" after SOI is garbage: only the appended block can deliver pixels.
    const std::string path = dir.File("a.jpg");
    // Four header bytes and 5000 filler bytes that no decoder can use. The red 160 x 120 thumbnail
    // is appended after them as a block.
    std::string file = std::string("\xFF\xD8\xFF\xDB", 4) + std::string(5000, '\x13');
    file += metadata::EncodeBlock(metadata::kBlockThumbnail, SolidJpeg(160, 120, 0, 0, 255));
    testing::WriteFile(path, file);
    // A request of 160 is met by the appended block, so red must show at byte 2 of the centre
    // pixel.
    OpenResult r = OpenImage(engine, path, 160);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(r.source, kSourceAppendedBlock);
    const std::string c = Centre(engine.table, r.handle);
    EXPECT_GT(static_cast<uint8_t>(c[2]), 240);
    // A full-size request cannot be served by the thumbnail and must fail on the damaged main
    // data.
    EXPECT_EQ(OpenImage(engine, path, 0).handle, kNoImage) << "full size needs the damaged data";
}

// 2000 x 1500 shrunk to a longest side of 160 is a scale of 12.5, giving 160 x 120. The info still
// reports the file's own 2000 x 1500 at 300.
TEST_F(Pipeline, DecoderRouteShrinksAndWritesCache) {
    const std::string path = dir.File("big.jpg");
    testing::WriteFile(path, testing::GradientJpeg(2000, 1500, 3));
    const std::string cache = dir.File("cache/big.jpg");
    // The fourth argument names the cache file that the shrunken copy is written to.
    OpenResult r = OpenImage(engine, path, 160, cache);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(r.source, kSourceDecoder);
    EXPECT_EQ(r.info.width, 2000);
    EXPECT_EQ(r.info.height, 1500);
    EXPECT_EQ(r.info.resolution, 300);
    int32_t w, h;
    int bits;
    engine.table.GetImageSize(r.handle, &w, &h, &bits);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // The cache is 160 wide, so a request of 300 still yields 160 and not an enlargement.
    OpenResult small = OpenImage(engine, cache, 300);
    engine.table.GetImageSize(small.handle, &w, &h, &bits);
    EXPECT_EQ(w, 160) << "pictures smaller than the request are not enlarged";
    // Opened as a file of its own, the cache reports its own width of 160, not the original 2000.
    OpenResult c = OpenImage(engine, cache, 0);
    ASSERT_GE(c.handle, 0);
    EXPECT_EQ(c.info.width, 160);
}

// A 300 x 100 picture asked at 1000 is loaded at full size with row progress out of 100. A request
// of 100 reports nothing, and a callback returning false fails the open.
TEST_F(Pipeline, EditorLoadReportsProgressAndCanBeCancelled) {
    const std::string path = dir.File("p.jpg");
    testing::WriteFile(path, testing::GradientJpeg(300, 100, 3));
    std::vector<int32_t> seen;
    // The callback gets rows done and total rows, and returns whether to go on.
    engine.progress = [&](int32_t done, int32_t total) {
        EXPECT_EQ(total, 100);
        seen.push_back(done);
        return true;
    };
    ASSERT_GE(OpenImage(engine, path, 1000).handle, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // The first report comes after the first band, so it is at most 8.
    EXPECT_LE(seen.front(), 8) << "bands of at most 8 rows";
    seen.clear();
    ASSERT_GE(OpenImage(engine, path, 100).handle, 0);
    EXPECT_TRUE(seen.empty()) << "small requests stay quiet";
    // Reports below 40 return true. The first band ending at 40 or later returns false, and the
    // open gives kNoImage.
    engine.progress = [](int32_t done, int32_t) { return done < 40; };
    EXPECT_EQ(OpenImage(engine, path, 1000).handle, kNoImage);
}

// An EXIF APP1 segment is inserted into a 64 x 48 JPEG. The picture must come back as 48 x 64, and
// the info must also report the turned width of 48.
TEST_F(Pipeline, TurnedJpegOpensUpright) {
    std::string jpeg = testing::GradientJpeg(64, 48, 3);
    std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    // APP1 marker, then a big-endian length counting itself plus the payload. 32 + 2 = 34 fits in
    // the low byte, so the high byte is 0.
    std::string seg = std::string("\xFF\xE1", 2) + static_cast<char>(0) + static_cast<char>(exif.size() + 2) + exif;
    const std::string path = dir.File("turned.jpg");
    // The segment is placed right after the 2-byte start marker, ahead of the encoder's own
    // segments.
    testing::WriteFile(path, jpeg.substr(0, 2) + seg + jpeg.substr(2));
    OpenResult r = OpenImage(engine, path, 0);
    ASSERT_GE(r.handle, 0);
    int32_t w, h;
    int bits;
    engine.table.GetImageSize(r.handle, &w, &h, &bits);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(r.info.width, 48);
}

// A 40 x 30 TIFF with 4 samples per pixel and photometric 5. Requests of 20 and 0 are stored at 24
// bits. A request of 1000, above the picture's size, keeps 32 bits. The info reports 4 channels in
// every case.
TEST_F(Pipeline, CmykKeptOnlyForEditor) {
    testing::TiffSpec s;
    s.width = 40;
    s.height = 30;
    s.spp = 4;
    s.photometric = 5;
    s.rows_per_strip = 30;
    // All-zero samples mean no ink on any plate, which the 24-bit results must turn into white.
    s.pixels.assign(40 * 30 * 4, '\0');
    const std::string path = dir.File("cmyk.tif");
    testing::WriteFile(path, testing::BuildTiff(s));
    struct Case {
        int want, bits;
    };
    // Each case pairs a requested size with the bit depth expected in the slot.
    for (Case c : {Case{20, 24}, Case{0, 24}, Case{1000, 32}}) {
        OpenResult r = OpenImage(engine, path, c.want);
        ASSERT_GE(r.handle, 0) << c.want;
        int32_t w, h;
        int bits;
        engine.table.GetImageSize(r.handle, &w, &h, &bits);
        EXPECT_EQ(bits, c.bits) << c.want;
        EXPECT_EQ(r.info.channels, 4);
        if (c.bits == 24) {
            EXPECT_EQ(Centre(engine.table, r.handle), std::string("\xFF\xFF\xFF", 3)) << "no ink is white";
        }
    }
}

TEST_F(Pipeline, FullTableReleasesDecodedBlock) {
    const std::string path = dir.File("p.jpg");
    testing::WriteFile(path, testing::GradientJpeg(64, 48, 3));
    // Every slot of the table is filled first, so a decoded picture has nowhere to be stored.
    for (int i = 0; i < ImageTable::kSlots; ++i)
        ASSERT_GE(engine.table.StoreImage(testing::Gradient(engine.memory, 5, 5, 1), PixelMode::Gray), 0);
    // The open decodes successfully but fails to store the result.
    EXPECT_EQ(OpenImage(engine, path, 0).handle, kNoImage);
    // The live block count must show nothing left over from the decode whose result could not be
    // stored.
    EXPECT_EQ(engine.memory.live_blocks(), 1000u);
}

// Text files fail without a text_page renderer. With one, the text is handed over unchanged, tab
// included, and the rendered page is reported at 72.
TEST_F(Pipeline, TextPageNeedsRendererAndDrawingsFailCleanly) {
    const std::string text = dir.File("note.txt");
    testing::WriteFile(text, "Hello\tworld");
    EXPECT_EQ(OpenImage(engine, text, 0).handle, kNoImage);
    std::string seen;
    // The renderer receives the engine's memory account and the file's text, and returns the page
    // picture.
    engine.text_page = [&](MemoryAccount& m, std::string_view t) {
        seen = t;
        return testing::Gradient(m, 600, 800, 3);
    };
    OpenResult r = OpenImage(engine, text, 200);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(seen, "Hello\tworld");
    EXPECT_EQ(r.info.resolution, 72.0);
    for (const char* name : {"d.wmf", "d.cdr", "d.eps", "missing.jpg"}) {
        // The drawing formats get 300 junk bytes. missing.jpg is never written, so it covers a
        // path that does not exist.
        if (std::string(name) != "missing.jpg") testing::WriteFile(dir.File(name), std::string(300, 'x'));
        EXPECT_EQ(OpenImage(engine, dir.File(name), 100).handle, kNoImage) << name;
    }
}

// A 24-bit BMP built field by field: the importer's route.
std::string Bmp(int32_t w, int32_t h) {
    // (w * 3 + 3) & ~3 rounds each row up to a multiple of 4 bytes: 300 wide gives 900, and 5 wide
    // would give 15 rounded to 16. The 54 bytes are a 14-byte file header plus a 40-byte info
    // header.
    const uint32_t stride = (w * 3 + 3) & ~3u, size = 54 + stride * h;
    std::string f(size, '\0');
    // Writes the n low bytes of v little-endian at offset at.
    auto le = [&](std::size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    // File size at 2, pixel offset at 10, info header size at 14, width and height at 18 and 22,
    // one plane at 26, and 24 bits per pixel at 28.
    le(2, size, 4);
    le(10, 54, 4);
    le(14, 40, 4);
    le(18, static_cast<uint32_t>(w), 4);
    le(22, static_cast<uint32_t>(h), 4);
    le(26, 1, 2);
    le(28, 24, 2);
    // With a positive height the rows are stored bottom-up. Every pixel is the same, so the order
    // does not matter here.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) le(54 + y * stride + 3 * x, 0x2040C0, 3);  // B=C0 G=40 R=20
    return f;
}

// A 300 x 200 BMP asked at 150 comes back as 150 x 100. The centre pixel must be within 2 of the
// written blue and red, allowing for resampling.
TEST_F(Pipeline, ImporterOpensOtherStillFormats) {
    if (!engine.importer().Available()) GTEST_SKIP() << "media libraries not installed";
    // The reported version must name libavformat.
    EXPECT_NE(engine.importer().Version().find("libavformat"), std::string::npos);
    const std::string path = dir.File("pic.bmp");
    testing::WriteFile(path, Bmp(300, 200));
    OpenResult r = OpenImage(engine, path, 150);
    ASSERT_GE(r.handle, 0);
    int32_t w, h;
    int bits;
    engine.table.GetImageSize(r.handle, &w, &h, &bits);
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 100);
    const std::string c = Centre(engine.table, r.handle);
    EXPECT_NEAR(static_cast<uint8_t>(c[0]), 0xC0, 2);
    EXPECT_NEAR(static_cast<uint8_t>(c[2]), 0x20, 2);
    // Only the first 100 bytes are kept: the header survives but the pixels are gone, so the open
    // must fail.
    std::string broken = Bmp(300, 200).substr(0, 100);
    testing::WriteFile(path, broken);
    EXPECT_EQ(OpenImage(engine, path, 150).handle, kNoImage);
}

// An MJPEG AVI built chunk by chunk: frame 0 green, the rest red.
std::string Avi(int frames, int32_t w, int32_t h) {
    // The AVI is RIFF with an 'AVI ' body: hdrl with the main header and a strl holding the stream
    // and bitmap headers, then movi with one 00dc chunk per frame, then the idx1 index.
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    auto chunk = [&](const std::string& id, const std::string& data) {
        // Id, little-endian size, then data. A pad byte is added when the size is odd, and the
        // size field does not count it.
        std::string c = id + le32(static_cast<uint32_t>(data.size())) + data;
        if (data.size() & 1) c += '\0';
        return c;
    };
    auto list = [&](const std::string& type, const std::string& data) { return chunk("LIST", type + data); };
    const std::string green = SolidJpeg(w, h, 0, 255, 0), red = SolidJpeg(w, h, 0, 0, 255);
    // 40000 microseconds per frame is 25 frames a second, matching the stream header's scale of 1
    // and rate of 25. With 10 frames the clip lasts 0.4 s.
    std::string avih = le32(40000) + le32(0) + le32(0) + le32(0x10) + le32(frames) + le32(0) + le32(1) + le32(0) +
                       le32(w) + le32(h) + std::string(16, '\0');
    // The stream header gives the frame count as its length and w and h as its frame rectangle.
    std::string strh = "vidsMJPG" + le32(0) + le16(0) + le16(0) + le32(0) + le32(1) + le32(25) + le32(0) +
                       le32(frames) + le32(0) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(0) + le16(w) + le16(h);
    std::string strf =
        le32(40) + le32(w) + le32(h) + le16(1) + le16(24) + "MJPG" + le32(w * h * 3) + std::string(16, '\0');
    std::string hdrl = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    std::string movi, idx;
    for (int f = 0; f < frames; ++f) {
        const std::string& j = f == 0 ? green : red;
        // Each index entry holds the chunk id, flags 0x10, the offset counted from the movi type
        // word (hence 4 + bytes so far), and the chunk size.
        idx +=
            "00dc" + le32(0x10) + le32(static_cast<uint32_t>(4 + movi.size())) + le32(static_cast<uint32_t>(j.size()));
        movi += chunk("00dc", j);
    }
    std::string body = "AVI " + hdrl + list("movi", movi) + chunk("idx1", idx);
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// 10 frames at 25 a second last 0.4 s. A tenth of that is 0.04 s, which is frame 1, red, not the
// green frame 0.
TEST_F(Pipeline, MoviePosterFrameAtOneTenth) {
    if (!engine.importer().Available()) GTEST_SKIP() << "media libraries not installed";
    const std::string path = dir.File("clip.avi");
    testing::WriteFile(path, Avi(10, 160, 120));
    OpenResult r = OpenImage(engine, path, 80);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(r.info.resolution, 180.0);
    int32_t w, h;
    int bits;
    engine.table.GetImageSize(r.handle, &w, &h, &bits);
    EXPECT_EQ(w, 80);
    const std::string c = Centre(engine.table, r.handle);
    EXPECT_GT(static_cast<uint8_t>(c[2]), 200) << "the frame at a tenth of the duration, not the first";
    EXPECT_LT(static_cast<uint8_t>(c[1]), 60);
    // A remembered time of 0 picks frame 0, so green must show instead.
    engine.movie_times[path] = 0.0;  // where the player window left it
    OpenResult at_start = OpenImage(engine, path, 80);
    ASSERT_GE(at_start.handle, 0);
    EXPECT_GT(static_cast<uint8_t>(Centre(engine.table, at_start.handle)[1]), 200) << "the remembered time wins";
    engine.movie_times.clear();
    // Cut to 300 bytes, the movie keeps little more than its headers and must fail to open.
    testing::WriteFile(path, Avi(10, 160, 120).substr(0, 300));
    EXPECT_EQ(OpenImage(engine, path, 80).handle, kNoImage);
}

// The TIFF data cannot be read, so pixels can only come from the fork. kvT3 holds blue at 120 x
// 90, kvT4 holds green at 400 x 300, and kvT2 describes 3000 x 2250 with a rotation of 9000
// hundredths, which is 90 degrees.
TEST_F(Pipeline, ResourceForkThumbnailAndDescription) {
    const std::string path = dir.File("mac.tif");
    testing::WriteFile(path, std::string("II*\0", 4) + std::string(100, '\0'));  // unreadable image data
    metadata::ResourceFile rf;
    metadata::MacResource small, large, desc;
    small.type = metadata::ResType("kvT3");
    small.id = 128;
    small.data = SolidJpeg(120, 90, 255, 0, 0);
    large.type = metadata::ResType("kvT4");
    large.id = 128;
    large.data = SolidJpeg(400, 300, 0, 255, 0);
    metadata::EditSettings es;
    es.width = 3000;
    es.height = 2250;
    es.channels = 3;
    es.resolution_milli = 300000;
    es.rotation_centi = 9000;
    desc.type = metadata::ResType("kvT2");
    desc.id = 128;
    desc.data = metadata::EncodeImageInfo64(es);
    rf.resources = {small, large, desc};
    // Skips where the file system cannot hold a resource fork.
    if (!platform::WriteResourceFork(path, metadata::SerialiseResourceFile(rf).value()))
        GTEST_SKIP() << "no fork storage";
    struct Case {
        int want;
        char colour;
    };
    // colour is the byte index checked: 0 is blue from kvT3 and 1 is green from kvT4. The width
    // and rotation come from the description, not from the thumbnail.
    for (Case c : {Case{100, 0}, Case{300, 1}}) {  // small requests take kvT3, larger ones kvT4
        OpenResult r = OpenImage(engine, path, c.want);
        ASSERT_GE(r.handle, 0) << c.want;
        EXPECT_EQ(r.source, kSourceForkThumbnail);
        EXPECT_EQ(r.info.width, 3000);
        EXPECT_EQ(r.info.rotation, 90.0);
        EXPECT_GT(static_cast<uint8_t>(Centre(engine.table, r.handle)[c.colour]), 200) << c.want;
    }
}

// The caption read beside a fork thumbnail keeps a picture file's text to its
// limit, as the caption reader of the fork does.
TEST_F(Pipeline, ForkThumbnailCaptionOfPictureFilesIsLimited) {
    // The same fork is written beside a 4-byte data file for each name. The TEXT resource holds
    // 2500 characters, which is more than kPictureTextLimit allows for the .pct file.
    metadata::ResourceFile rf;
    rf.resources.push_back({metadata::ResType("kvT3"), 128, 0, std::nullopt, SolidJpeg(120, 90, 255, 0, 0)});
    rf.resources.push_back({metadata::ResType("TEXT"), 5000, 0, std::nullopt, std::string(2500, 't')});
    for (const char* name : {"p.pct", "p.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        testing::WriteFile(path, "data");
        if (!platform::WriteResourceFork(path, metadata::SerialiseResourceFile(rf).value()))
            GTEST_SKIP() << "no fork storage";
        OpenResult r = OpenImage(engine, path, 100);
        ASSERT_GE(r.handle, 0);
        EXPECT_EQ(r.source, kSourceForkThumbnail);
        const std::optional<std::string> text = metadata::IptcGetField(r.caption, 120);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), std::string(name) == "p.pct" ? metadata::kPictureTextLimit : 2500u);
        // The slot is freed each round so the second file opens into an empty table slot.
        engine.table.FreeImage(r.handle);
    }
}

// Every step of an open from stored blocks reads through the one descriptor
// the source holds: the file may be gone from its folder meanwhile.
TEST_F(Pipeline, AnOpenSourceServesEveryStepThroughOneDescriptor) {
    // The main data is filler, so pixels come from the appended thumbnail. The width, rotation and
    // caption come from the settings and caption blocks.
    const std::string path = dir.File("kept.jpg");
    metadata::EditSettings settings;
    settings.width = 1600;
    settings.height = 1200;
    settings.channels = 3;
    settings.rotation_centi = 9000;
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, 120, "Harbour at dawn");
    std::string file = std::string("\xFF\xD8\xFF\xDB", 4) + std::string(3000, '\x13');
    file += metadata::EncodeBlock(metadata::kBlockThumbnail, SolidJpeg(160, 120, 0, 0, 255));
    file += metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(settings));
    file += metadata::EncodeBlock(metadata::kBlockCaption, metadata::IptcFileStream(caption));
    testing::WriteFile(path, file);

    // The source keeps the file open from here on.
    Result<std::unique_ptr<PictureSource>> src = PictureSource::Open(path);
    ASSERT_TRUE(src.ok());
    // The directory entry is removed while the descriptor stays open. Any step that reopened the
    // path would now fail.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // Info comes from the settings block: width 1600, and a rotation of 9000 hundredths reported
    // as 90.
    OpenResult r = OpenImage(engine, **src, SizeRequest::LongestSide(160));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.source, kSourceAppendedBlock);
    EXPECT_EQ(r.info.width, 1600);
    EXPECT_EQ(r.info.rotation, 90.0);
    std::string headline;
    // Visits every dataset of the caption stream and keeps the value of dataset number 120.
    metadata::IptcForEach(r.caption.stream, [&](int, int number, std::string_view value) {
        if (number == 120) headline = value;
        return true;
    });
    EXPECT_EQ(headline, "Harbour at dawn");

    // A path that cannot be opened says why instead of only failing.
    OpenResult missing = OpenImage(engine, path, SizeRequest::LongestSide(160));
    // After the unlink, opening by path reports kNotFound together with the path, not just an
    // empty image.
    EXPECT_FALSE(missing.image);
    EXPECT_EQ(missing.error.code, ErrorCode::kNotFound);
    EXPECT_EQ(missing.error.path, path);
}

}  // namespace
}  // namespace kavio::imaging
