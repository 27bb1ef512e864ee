// The later routes of the open pipeline: when the importer is asked, with the
// file or a copy in memory, the Lab patch of Photoshop files, and row progress
// of TIFF reads.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/open_image.h"
#include "imaging/tiff_reader.h"
#include "metadata/mac_resources.h"
#include "platform/mac_fork.h"
#include "test_util.h"
#include "tiff_builder.h"

namespace kavio::imaging {
namespace {

// Records which way it was asked and answers with a 30 x 20 picture of one colour.
class FakeImporter : public MediaImporter {
public:
    // These choose whether each route succeeds. Both start false, so by default every decode fails
    // and only the call is recorded.
    bool path_ok = false, memory_ok = false;
    // Kept in stored order, so fill[2] lands in the red byte.
    uint8_t fill[3] = {10, 20, 30};  // B, G, R
    // Holds "path" or "memory" for each request, in order, so tests can compare whole sequences.
    std::vector<std::string> calls;
    std::string memory_seen;            // the last copy given
    std::vector<std::string> memories;  // every copy given

    bool Available() const override { return true; }
    std::string Version() const override { return "fake"; }
    // The path and options are ignored. Success gives the flat 30 x 20 picture, failure an empty
    // DecodedImage.
    DecodedImage Decode(MemoryAccount& m, const std::string&, int, ImageInfo* info, bool, double, bool) override {
        calls.push_back("path");
        return path_ok ? Picture(m, info) : DecodedImage{};
    }
    // Copies the bytes it is handed so tests can compare them with the file or a chosen preview
    // afterwards.
    DecodedImage DecodeMemory(MemoryAccount& m, std::string_view bytes, int, ImageInfo* info) override {
        calls.push_back("memory");
        memory_seen = bytes;
        memories.emplace_back(bytes);
        return memory_ok ? Picture(m, info) : DecodedImage{};
    }

private:
    // Gradient only supplies the buffer, and every pixel is overwritten with fill. The 30-pixel
    // width tells the importer's output apart from the test files' own sizes.
    DecodedImage Picture(MemoryAccount& m, ImageInfo* info) const {
        DecodedImage d = testing::Gradient(m, 30, 20, 3);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x) std::memcpy(d.top_row(y) + 3 * x, fill, 3);
        if (info) info->width = 30, info->height = 20, info->channels = 3;
        return d;
    }
};

// A PICT resource: size, frame (top, left, bottom, right), then filler bytes.
std::string Pict(int w, int h, char tag) {
    std::string d;
    // Five big-endian 16-bit words: 0x20, then frame 0, 0, h, w. Ten bytes plus 20 tag bytes make
    // 30, and the last byte tells which preview was chosen.
    for (int v : {0x20, 0, 0, h, w}) d += static_cast<char>(v >> 8), d += static_cast<char>(v);
    return d + std::string(20, tag);
}

// An EPS file with a binary header, PostScript text and a TIFF preview.
std::string Eps(const std::string& tiff) {
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n";
    // Four marker bytes, six little-endian 32-bit fields and two closing bytes make 4 + 24 + 2 =
    // 30, which is why the text offset is 30.
    std::string f = "\xC5\xD0\xD3\xC6";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f += static_cast<char>(v >> (8 * i));
    };
    le32(30);
    le32(static_cast<uint32_t>(ps.size()));
    // Offset and length 0 for the metafile preview: this file has none.
    le32(0);
    le32(0);
    // The TIFF preview starts right after the PostScript text.
    le32(static_cast<uint32_t>(30 + ps.size()));
    le32(static_cast<uint32_t>(tiff.size()));
    f += "\xFF\xFF";
    return f + ps + tiff;
}

// A Photoshop file with raw planes of one value each.
std::string Psd(uint32_t w, uint32_t h, uint16_t mode, const std::vector<uint8_t>& planes,
                const std::string& resources = {}) {
    // Every header number is big-endian, written high byte first.
    std::string f = "8BPS";
    auto be = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) f += static_cast<char>(v >> (8 * i));
    };
    // Version, six reserved bytes, channel count, height, width, depth and mode take 4+2+6+2+4+4+2
    // bytes. That puts the colour mode at offset 24, the two bytes the Lab test reads back.
    be(1, 2);
    f += std::string(6, '\0');
    be(static_cast<uint32_t>(planes.size()), 2);
    be(h, 4);
    be(w, 4);
    be(8, 2);
    be(mode, 2);
    be(0, 4);  // colour mode data
    be(static_cast<uint32_t>(resources.size()), 4);
    f += resources;
    be(0, 4);  // layers and masks
    // Compression 0 means raw. Each plane is then w * h bytes of its one value.
    be(0, 2);  // raw image data
    for (uint8_t v : planes) f += std::string(static_cast<std::size_t>(w) * h, static_cast<char>(v));
    return f;
}

class Routes : public ::testing::Test {
protected:
    // The engine takes ownership of the fake. The raw pointer kept here stays valid as long as the
    // engine member lives.
    Routes() {
        auto f = std::make_unique<FakeImporter>();
        fake = f.get();
        engine.set_importer(std::move(f));
    }
    int32_t Width(ImageHandle h) {
        int32_t w = 0, ht = 0;
        int bits = 0;
        engine.table.GetImageSize(h, &w, &ht, &bits);
        return w;
    }
    testing::TempDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    ImagingEngine engine;
    FakeImporter* fake = nullptr;
};

// A CMYK JPEG well below the request asks the importer first. Its 30-wide result is kept when it
// succeeds, and the file's own 60-wide decode is used when it fails. For a request of 100, 100 -
// 60 = 40 is more than 10, while 65 - 60 = 5 is within the margin, so that case does not ask.
TEST_F(Routes, SmallCmykJpegGoesToImporterFirst) {
    const std::string cmyk = dir.File("cmyk.jpg"), rgb = dir.File("rgb.jpg");
    testing::WriteFile(cmyk, testing::GradientJpeg(60, 40, 4));
    testing::WriteFile(rgb, testing::GradientJpeg(60, 40, 3));
    struct Case {
        const char* what;
        std::string path;
        int want;
        bool importer_ok;
        std::size_t calls;
        int32_t width;
    };
    const Case cases[] = {
        {"well below the request", cmyk, 100, true, 1, 30},
        {"importer fails: our own decode stays", cmyk, 100, false, 1, 60},
        {"within 10 pixels of the request", cmyk, 65, true, 0, 60},
        {"full size keeps CMYK", cmyk, 0, true, 0, 60},
        {"not CMYK", rgb, 100, true, 0, 60},
    };
    for (const Case& c : cases) {
        // The calls and the outcome are reset for each case. The slot is freed at the end so the
        // table never fills across cases.
        fake->calls.clear();
        fake->path_ok = c.importer_ok;
        OpenResult r = OpenImage(engine, c.path, c.want);
        ASSERT_GE(r.handle, 0) << c.what;
        EXPECT_EQ(fake->calls.size(), c.calls) << c.what;
        EXPECT_EQ(Width(r.handle), c.width) << c.what;
        EXPECT_EQ(r.info.width, 60) << c.what << ": the file's own geometry is reported";
        engine.table.FreeImage(r.handle);
    }
}

// The real importer must keep the colours of a CMYK JPEG. The first pixel, read in blue, green,
// red order, must be cyan whichever route decoded it.
TEST(RealImporter, SmallCmykJpegKeepsItsColours) {
    ImagingEngine engine;
    if (!engine.importer().Available()) GTEST_SKIP() << "media libraries not installed";
    // Full cyan, stored the way CMYK JPEGs carry it: inverted, 0 = full ink.
    MemoryAccount m;
    DecodedImage d = testing::Gradient(m, 60, 40, 4);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) std::memcpy(d.top_row(y) + 4 * x, "\x00\xFF\xFF\xFF", 4);
    std::string jpeg;
    ASSERT_TRUE(EncodeJpeg(d.rows(), 60, 40, 4, 72, 95, {}, &jpeg));
    testing::TempDir dir("cmykreal");
    testing::WriteFile(dir.File("c.jpg"), jpeg);
    // 100 is well above 60, which sends the file to the importer. 0 asks for full size, which
    // keeps the engine's own decode.
    for (int want : {100, 0}) {  // through the importer, and our own decode for comparison
        OpenResult r = OpenImage(engine, dir.File("c.jpg"), want);
        ASSERT_GE(r.handle, 0) << want;
        int32_t w, h;
        int bits;
        const uint8_t* p = engine.table.GetImageBits(r.handle, &w, &h, &bits);
        ASSERT_EQ(bits, 24);
        EXPECT_GT(p[0], 180) << want << ": blue";
        EXPECT_GT(p[1], 180) << want << ": green";
        EXPECT_LT(p[2], 80) << want << ": red";
        engine.table.ReleaseImageBits(r.handle);
    }
}

// No reader of ours takes these files: a TIFF of filler bytes, and Photoshop files cut to 30
// bytes. The importer is asked by path, then from an in-memory copy of the file.
TEST_F(Routes, ImporterRetriesFromMemory) {
    const std::string tiff = dir.File("odd.tif"), psd_cmyk = dir.File("cmyk.psd"), psd_rgb = dir.File("rgb.psd");
    testing::WriteFile(tiff, std::string("II*\0", 4) + std::string(200, '\x7F'));  // no reader of ours takes it
    // 30 bytes keep the 26-byte header, mode included, and the 4-byte colour data length, but no
    // pixels.
    testing::WriteFile(psd_cmyk, Psd(8, 8, 4, {0, 0, 0, 0}).substr(0, 30));        // cut: only the importer could try
    testing::WriteFile(psd_rgb, Psd(8, 8, 3, {0, 0, 0}).substr(0, 30));
    struct Case {
        std::string path;
        int want;
        std::vector<std::string> calls;
    };
    // Small requests for CMYK Photoshop files stop after the path attempt.
    const Case cases[] = {
        {tiff, 0, {"path", "memory"}},     {tiff, 100, {"path", "memory"}}, {psd_rgb, 100, {"path", "memory"}},
        {psd_cmyk, 0, {"path", "memory"}}, {psd_cmyk, 100, {"path"}},  // small CMYK requests are not retried
    };
    fake->memory_ok = true;
    for (const Case& c : cases) {
        fake->calls.clear();
        OpenResult r = OpenImage(engine, c.path, c.want);
        EXPECT_EQ(fake->calls, c.calls) << c.path << " " << c.want;
        // Memory decodes succeed, so an open succeeds exactly when the memory route was reached.
        // The copy handed over must equal the file's bytes.
        EXPECT_EQ(r.handle >= 0, c.calls.size() == 2) << c.path << " " << c.want;
        if (c.calls.size() == 2) {
            EXPECT_EQ(fake->memory_seen, testing::ReadFile(c.path));
        }
        engine.table.FreeImage(r.handle);
    }
    fake->memory_ok = false;
    EXPECT_EQ(OpenImage(engine, tiff, 0).handle, kNoImage) << "both importer routes failing fails the open";
}

// The picture comes from the importer by path, but the caption must still be read from the file's
// image resources.
TEST_F(Routes, ImportedPhotoshopKeepsItsCaption) {
    const std::string iptc = std::string("\x1C\x02\x78\x00\x05", 5) + "Hello";
    std::string res = "8BIM";
    // Signature, resource id and name bytes, then a length whose low byte is iptc.size(). The data
    // is padded to an even size.
    res += std::string("\x04\x04\0\0\0\0\0", 7) + static_cast<char>(iptc.size()) + iptc;
    if (res.size() % 2) res += '\0';
    const std::string path = dir.File("rgb.psd");
    testing::WriteFile(path, Psd(8, 8, 3, {1, 2, 3}, res));
    fake->path_ok = true;
    OpenResult r = OpenImage(engine, path, 0);
    ASSERT_GE(r.handle, 0);
    // The path route succeeds, so no memory retry follows.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"path"});
    EXPECT_EQ(metadata::IptcGetField(r.caption, 120), std::optional<std::string>("Hello"));
}

// Mode 9 files skip the path route. A copy with its mode bytes rewritten to RGB goes to the
// importer, while the file on disk stays as it was. The planes 136, 208 and 195 give L = 136/255 ≈
// 53 %, a = 208 - 128 = +80 and b = 195 - 128 = +67.
TEST_F(Routes, PhotoshopLabIsImportedAsRgbAndConverted) {
    // L 53 %, a +80, b +67 is about pure red.
    const std::string path = dir.File("lab.psd");
    testing::WriteFile(path, Psd(40, 20, 9, {136, 208, 195}));
    fake->memory_ok = true;
    fake->fill[0] = 195, fake->fill[1] = 208, fake->fill[2] = 136;  // planes as the importer hands them: b, a, L
    OpenResult r = OpenImage(engine, path, 0);
    ASSERT_GE(r.handle, 0);
    // Exactly one call, by memory: no path attempt precedes it.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"memory"}) << "Lab files go straight to the patched copy";
    ASSERT_GE(fake->memory_seen.size(), 26u);
    EXPECT_EQ(fake->memory_seen.substr(24, 2), std::string("\0\3", 2)) << "colour mode patched to RGB";
    EXPECT_EQ(testing::ReadFile(path).substr(24, 2), std::string("\0\x09", 2)) << "the file is untouched";
    auto check_red = [](ImageTable& t, ImageHandle h) {
        int32_t w, ht;
        int bits;
        const uint8_t* p = t.GetImageBits(h, &w, &ht, &bits);
        ASSERT_EQ(bits, 24);
        EXPECT_LT(p[0], 60);
        EXPECT_LT(p[1], 60);
        EXPECT_GT(p[2], 200);
        t.ReleaseImageBits(h);
    };
    check_red(engine.table, r.handle);

    // The same file through the real importer must also give red after conversion.
    ImagingEngine real;
    if (!real.importer().Available()) GTEST_SKIP() << "media libraries not installed";
    OpenResult rr = OpenImage(real, path, 0);
    ASSERT_GE(rr.handle, 0) << "the real importer reads the patched copy";
    check_red(real.table, rr.handle);
}

// Files that nothing of ours decodes, with PICT resources in the fork. A PICT reaches the importer
// as a memory copy, and the tag at its end tells which one was chosen.
TEST_F(Routes, ForkPictPreviews) {
    struct Case {
        const char* name;
        std::string data;  // the file's own bytes: nothing of ours can decode them
        std::vector<std::string> picts;
        int want;
        char chosen;  // 0: no PICT reaches the importer
    };
    // A TIFF header and a JPEG start marker, followed by filler bytes that cannot be decoded.
    const std::string tiff = std::string("II*\0", 4) + std::string(100, '\x7F');
    const std::string jpeg = std::string("\xFF\xD8\xFF\xDB", 4) + std::string(100, '\x13');
    const std::vector<std::string> three = {Pict(100, 80, 'a'), Pict(300, 200, 'b'), Pict(500, 400, 'c')};
    const Case cases[] = {
        {"a.tif", tiff, three, 250, 'b'},                  // the first that reaches the request
        {"b.tif", tiff, three, 600, 'c'},                  // else the largest
        {"c.tif", tiff, {Pict(100, 80, 'a')}, 300, 0},     // a TIFF's preview under half the request is dropped
        {"d.jpg", jpeg, {Pict(300, 200, 'b')}, 100, 'b'},  // after the decoder failed
    };
    fake->memory_ok = true;
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        testing::WriteFile(path, c.data);
        metadata::ResourceFile rf;
        int16_t id = 128;
        for (const std::string& p : c.picts)
            rf.resources.push_back({metadata::ResType("PICT"), id++, 0, std::nullopt, p});
        if (!platform::WriteResourceFork(path, metadata::SerialiseResourceFile(rf).value()))
            GTEST_SKIP() << "no fork storage";
        fake->memories.clear();
        OpenResult r = OpenImage(engine, path, c.want);
        std::string given;
        for (const std::string& m : fake->memories)
            if (m.size() > 512 && m.compare(0, 512, std::string(512, '\0')) == 0) given = m.substr(512);
        if (c.chosen == 0) {
            EXPECT_EQ(given, "") << c.name;
            continue;
        }
        ASSERT_GE(r.handle, 0) << c.name;
        EXPECT_EQ(r.source, kSourceForkPict) << c.name;
        ASSERT_EQ(given.size(), 30u) << c.name;
        EXPECT_EQ(given.back(), c.chosen) << c.name;
        engine.table.FreeImage(r.handle);
    }
}

// A 40 x 30 TIFF preview inside an EPS, asked at 100. Both cases must come from the EPS preview.
TEST_F(Routes, EpsCmykPreviewIsRenderedByImporter) {
    testing::TiffSpec s;
    s.width = 40;
    s.height = 30;
    s.rows_per_strip = 30;
    struct Case {
        uint16_t spp, photometric;
        std::size_t importer_calls;
    };
    // Four samples with photometric 5 send the preview bytes to the importer exactly as stored.
    // Three samples with photometric 2 are read without calling the importer.
    for (Case c : {Case{4, 5, 1}, Case{3, 2, 0}}) {
        s.spp = c.spp;
        s.photometric = c.photometric;
        s.pixels.assign(40 * 30 * c.spp, '\x40');
        const std::string tiff = testing::BuildTiff(s);
        const std::string path = dir.File("p.eps");
        testing::WriteFile(path, Eps(tiff));
        fake->calls.clear();
        fake->memory_ok = true;
        OpenResult r = OpenImage(engine, path, 100);
        ASSERT_GE(r.handle, 0) << c.spp;
        EXPECT_EQ(r.source, kSourceEpsPreview);
        EXPECT_EQ(fake->calls.size(), c.importer_calls) << c.spp;
        if (c.importer_calls) {
            EXPECT_EQ(fake->memory_seen, tiff);
        }
        engine.table.FreeImage(r.handle);
    }
}

TEST_F(Routes, MovieUserDataFillsCaption) {
    auto atom = [](const std::string& type, const std::string& body) {
        // An atom's 4-byte big-endian size counts its own 8-byte header of size and type.
        const uint32_t n = static_cast<uint32_t>(8 + body.size());
        std::string a;
        for (int i = 3; i >= 0; --i) a += static_cast<char>(n >> (8 * i));
        return a + type + body;
    };
    const std::string title = "Harbour at dawn";
    // A two-byte length (15 here, so the high byte is 0), two zero bytes, then the title text.
    const std::string item = std::string("\0", 1) + static_cast<char>(title.size()) + std::string(2, '\0') + title;
    const std::string path = dir.File("clip.mov");
    // The file is only a moov atom holding user data. The pixels come from the fork's kvT3, and
    // the title must appear in the caption's movie field.
    testing::WriteFile(path, atom("moov", atom("udta", atom("\xA9nam", item))));
    metadata::ResourceFile rf;
    rf.resources.push_back({metadata::ResType("kvT3"), 128, 0, std::nullopt, testing::GradientJpeg(120, 90, 3)});
    if (!platform::WriteResourceFork(path, metadata::SerialiseResourceFile(rf).value()))
        GTEST_SKIP() << "no fork storage";
    OpenResult r = OpenImage(engine, path, 100);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(r.source, kSourceForkThumbnail);
    const std::optional<std::string> text = metadata::IptcGetField(r.caption, metadata::kIptcMovieUserData);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(title), std::string::npos);
}

// Progress reports follow the reader's units. The single-strip plain file reports 32, 64, 96, 100,
// and the LZW file with 10-row strips reports whole strips of 40, 80, 100. Each row holds its own
// number, so any row lost to progress handling shows up.
TEST_F(Routes, TiffReadsReportRowsAndCanBeCancelled) {
    // Row y of the picture has the value y: progress must not cost rows.
    testing::TiffSpec s;
    s.width = 8;
    s.height = 100;
    s.rows_per_strip = 100;
    // Row y is eight bytes of value y.
    for (uint32_t y = 0; y < 100; ++y) s.pixels += std::string(8, static_cast<char>(y));
    const std::string plain = dir.File("plain.tif");
    testing::WriteFile(plain, testing::BuildTiff(s));

    const std::string lzw = dir.File("lzw.tif");
    TIFF* t = TIFFOpen(lzw.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 100);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 10);
    for (uint32_t y = 0; y < 100; ++y) {
        uint8_t row[24];
        // Written red, green, blue as y, 1, 2. Stored blue first, y lands at byte 2, which is
        // red_at.
        for (int x = 0; x < 8; ++x) row[3 * x] = static_cast<uint8_t>(y), row[3 * x + 1] = 1, row[3 * x + 2] = 2;
        TIFFWriteScanline(t, row, y, 0);
    }
    TIFFClose(t);

    struct Case {
        std::string path;
        std::vector<int32_t> reports;
        int red_at;
    };
    // red_at of -1 means byte 0 is checked, for the plain file.
    const Case cases[] = {
        {plain, {32, 64, 96, 100}, -1}, {lzw, {40, 80, 100}, 2},  // whole strips at a time
    };
    for (const Case& c : cases) {
        std::vector<int32_t> seen;
        engine.progress = [&](int32_t done, int32_t total) {
            EXPECT_EQ(total, 100);
            seen.push_back(done);
            return true;
        };
        OpenResult r = OpenImage(engine, c.path, 1000);
        ASSERT_GE(r.handle, 0) << c.path;
        EXPECT_EQ(seen, c.reports) << c.path;
        int32_t w, h;
        int bits;
        const uint8_t* rows = engine.table.GetImageBits(r.handle, &w, &h, &bits);
        const std::size_t stride = RowStride(w, bits / 8);
        for (int32_t y = 0; y < h; ++y) {
            // Rows come back bottom-up: top row y sits at index h - 1 - y.
            const uint8_t* top = rows + stride * static_cast<std::size_t>(h - 1 - y);
            ASSERT_EQ(top[c.red_at < 0 ? 0 : c.red_at], y) << c.path << " row " << y;
        }
        engine.table.ReleaseImageBits(r.handle);
        engine.table.FreeImage(r.handle);
        seen.clear();
        ASSERT_GE(OpenImage(engine, c.path, 100).handle, 0);
        EXPECT_TRUE(seen.empty()) << "small requests stay quiet";
        int asked_after_cancel = 0;
        // Returns false once done reaches 50, which is report 64 for the plain file and report 80
        // for LZW. asked_after_cancel counts that single call, showing nothing is reported after
        // the cancel.
        engine.progress = [&](int32_t done, int32_t) {
            if (done >= 50) ++asked_after_cancel;
            return done < 50;
        };
        fake->calls.clear();
        // The count taken before the open is compared afterwards, so a cancelled read must leave
        // no block behind.
        const std::size_t before = engine.memory.live_blocks();
        EXPECT_EQ(OpenImage(engine, c.path, 1000).handle, kNoImage) << c.path;
        EXPECT_EQ(engine.memory.live_blocks(), before) << "a cancelled read keeps nothing";
        // A second reader started after the cancel would report again and raise the count above 1.
        EXPECT_EQ(asked_after_cancel, 1) << c.path << ": no second reader starts";
        EXPECT_TRUE(fake->calls.empty()) << c.path << ": nor the importer";
    }
}

}  // namespace
}  // namespace kavio::imaging
