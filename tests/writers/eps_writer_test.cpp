#include "writers/eps_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "imaging/image_table.h"
#include "imaging/tiff_reader.h"
#include "metadata/byte_order.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::HaveTool;
using testing::RunTool;
using testing::TempDir;

TEST(EpsEncoders, Ascii85AndHex) {
    EXPECT_EQ(Ascii85Encode(std::string(4, '\0')), "z~>");
    EXPECT_EQ(Ascii85Encode(std::string("\0\0\0\1", 4)), "!!!!\"~>");
    EXPECT_EQ(Ascii85Encode("Man "), "9jqo^~>");
    EXPECT_EQ(Ascii85Encode("M"), "9`~>");  // a partial group keeps bytes + 1 characters
    const std::string lines = Ascii85Encode(std::string(100, 'x'));
    EXPECT_EQ(lines.find('\n'), 65u);
    EXPECT_EQ(HexEncode("\x01\xAB"), "01AB\r\n");
    const std::string hex = HexEncode(std::string(67, '\xFF'));
    EXPECT_EQ(hex.substr(132, 2), "\r\n");
    EXPECT_EQ(hex.size(), 67u * 2 + 4);
}

// The JPEG arrives in pieces of any size; groups and line breaks must come out
// as if the stream had been coded whole.
TEST(EpsEncoders, Ascii85InPiecesEqualsWhole) {
    std::string data;
    for (int i = 0; i < 3001; ++i) data.push_back(static_cast<char>(i % 7 == 0 ? 0 : i * 37));
    data.append(8, '\0');
    for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u, 4096u}) {
        std::string out;
        Ascii85Stream stream([&out](std::string_view part) {
            out += part;
            return true;
        });
        for (std::size_t at = 0; at < data.size(); at += piece)
            ASSERT_TRUE(
                stream.Put(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min(piece, data.size() - at)));
        ASSERT_TRUE(stream.Finish());
        EXPECT_EQ(out, Ascii85Encode(data)) << "pieces of " << piece;
        EXPECT_EQ(stream.written(), out.size());
    }
}

TEST(EpsEncoders, BoundingBoxNeverCutsThePicture) {
    EXPECT_EQ(BoundingBoxSide(3000, 300), 720);
    EXPECT_EQ(BoundingBoxSide(2000, 300), 480);
    EXPECT_EQ(BoundingBoxSide(100, 50), 100);  // below 72 dpi counts as 72
    EXPECT_EQ(BoundingBoxSide(301, 300), 73);  // 72.24 points need 73
}

// A smooth picture whose three or four channels vary differently, stored as
// the image table keeps them.
imaging::DecodedImage Smooth(imaging::MemoryAccount& m, int32_t w, int32_t h, int channels, bool lab) {
    imaging::DecodedImage d;
    d.block = imaging::AllocPixelBlock(m, w, h, channels);
    d.width = w;
    d.height = h;
    d.channels = channels;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.top_row(y);
        for (int32_t x = 0; x < w; ++x) {
            const int u = x * 255 / (w - 1), v = y * 255 / (h - 1);
            uint8_t* p = row + static_cast<std::size_t>(x * channels);
            if (channels == 1) {
                p[0] = static_cast<uint8_t>(u);
            } else if (lab) {  // L, then signed a and b
                p[0] = static_cast<uint8_t>(60 + u * 150 / 255);
                p[1] = static_cast<uint8_t>(static_cast<int8_t>(v / 4 - 32));
                p[2] = static_cast<uint8_t>(static_cast<int8_t>(32 - u / 4));
            } else if (channels == 3) {
                p[0] = static_cast<uint8_t>((u + v) / 2);
                p[1] = static_cast<uint8_t>(v);
                p[2] = static_cast<uint8_t>(u);
            } else {  // inverted inks
                p[0] = static_cast<uint8_t>(255 - u / 2);
                p[1] = static_cast<uint8_t>(255 - v / 2);
                p[2] = static_cast<uint8_t>(255 - (u + v) / 4);
                p[3] = static_cast<uint8_t>(255 - u / 5);
            }
        }
    }
    return d;
}

// What the picture should look like on screen, R, G, B per pixel, top row first.
std::vector<double> Expected(const imaging::DecodedImage& d, bool lab, int c) {
    std::vector<double> out;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = d.top_row(y) + static_cast<std::size_t>(x * d.channels);
            if (d.channels == 1) {
                out.push_back(p[0]);
            } else if (lab) {
                uint8_t bgr[3];
                imaging::LabToBgr(p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]), bgr);
                out.push_back(bgr[2 - c]);
            } else if (d.channels == 3) {
                out.push_back(p[2 - c]);
            } else {
                out.push_back(p[c] * p[3] / 255.0);
            }
        }
    return out;
}

// Renders an EPS at 72 dpi through Ghostscript into R, G, B planes; inks
// become RGB by the plain formula, so the check sees our data, not a profile.
// PostScript given in prelude runs first (to pose as another printer).
bool Render(const std::string& eps, int32_t w, int32_t h, std::vector<double> planes[3], std::string* log,
            const std::string& prelude = "") {
    const std::string ppm = eps + ".ppm";
    const std::string before = prelude.empty() ? "" : "-c '" + prelude + "' -f ";
    if (RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -dUseFastColor -sDEVICE=ppmraw -r72 -sOutputFile='" + ppm +
                    "' " + before + "'" + eps + "'",
                log) != 0 ||
        log->find("Error") != std::string::npos)
        return false;
    std::string bytes = testing::ReadFile(ppm);
    // Drop the comment line the device writes after the magic.
    if (bytes.compare(0, 3, "P6\n") == 0 && bytes.size() > 3 && bytes[3] == '#')
        bytes.erase(3, bytes.find('\n', 3) - 2);
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    if (bytes.compare(0, head.size(), head) != 0 || bytes.size() != head.size() + std::size_t(w) * h * 3) {
        *log += "unexpected render size: " + bytes.substr(0, 20);
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        planes[c].clear();
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
            planes[c].push_back(static_cast<unsigned char>(bytes[head.size() + 3 * i + c]));
    }
    return true;
}

double Ncc(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= a.size();
    mb /= b.size();
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

// A closed rectangular path over the middle of the picture (fractions of its
// size), preceded by the fill-rule record every real path starts with.
std::string RectanglePath(double left, double top, double right, double bottom) {
    return testing::PathData({{top, left}, {top, right}, {bottom, right}, {bottom, left}});
}

struct Kind {
    const char* name;
    int channels;
    bool lab;
};

// Every colour kind and encoding, with and without preview, clip and screens,
// renders without error and looks like the picture: gray exactly, JPEG gray
// within 35 dB, colour kinds per channel (catches swapped planes, flipped rows
// and inverted inks); outside a clip the page stays white.
TEST(EpsWriter, RendersLikeThePicture) {
    if (!HaveTool("gs")) GTEST_SKIP() << "needs ghostscript (scripts/setup-deps)";
    TempDir dir("eps-render");
    imaging::MemoryAccount memory;
    const Kind kinds[] = {{"gray", 1, false}, {"rgb", 3, false}, {"lab", 3, true}, {"cmyk", 4, false}};
    const std::string clip = RectanglePath(0.25, 0.25, 0.75, 0.75);
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, metadata::kIptcCaption, "Ferry at noon");
    for (const Kind& kind : kinds) {
        for (EpsEncoding enc : {EpsEncoding::kBinary, EpsEncoding::kHex, EpsEncoding::kJpeg}) {
            if (kind.lab && enc == EpsEncoding::kJpeg) continue;
            // preview, screens and clip path, each on or off
            for (int variant = 0; variant < 8; ++variant) {
                const bool preview = variant & 1, screens = variant & 2, clipped = variant & 4;
                SCOPED_TRACE(std::string(kind.name) + " encoding " + std::to_string(int(enc)) + " variant " +
                             std::to_string(variant));
                imaging::DecodedImage img = Smooth(memory, 64, 40, kind.channels, kind.lab);
                EpsJob job;
                job.width = img.width;
                job.height = img.height;
                job.channels = kind.channels;
                job.lab = kind.lab;
                job.encoding = enc;
                job.jpeg_quality = 95;
                job.caption = &caption;
                job.preview = preview;
                job.gray_screen = job.cmyk_screens = screens;
                if (clipped) job.clip_path = clip;
                const std::string path = dir.File(std::string(kind.name) + std::to_string(int(enc)) + "_" +
                                                  std::to_string(variant) + ".eps");
                std::string error;
                ASSERT_TRUE(WriteEpsFile(path, job, img.rows(), img.stride(), &error)) << error;
                std::vector<double> planes[3];
                std::string log;
                ASSERT_TRUE(Render(path, img.width, img.height, planes, &log)) << log;
                if (screens && !clipped) continue;  // screens change the look on halftoning devices only
                if (clipped) {
                    // Outside the clip (the corners) the page is white; inside it is the picture.
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c][0], 255);
                    EXPECT_EQ(planes[0][img.width * img.height - 1], 255);
                    continue;
                }
                for (int c = 0; c < (kind.channels == 1 ? 1 : 3); ++c) {
                    const std::vector<double> want = Expected(img, kind.lab, c);
                    if (kind.channels == 1 && enc != EpsEncoding::kJpeg) EXPECT_EQ(planes[c], want);
                    else if (kind.channels == 1) EXPECT_GE(Psnr(planes[c], want), 35.0);
                    else EXPECT_GE(Ncc(planes[c], want), 0.97) << "channel " << c;
                }
            }
        }
    }
    if (HaveTool("exiftool")) {
        // The whole IPTC record as exiftool reads it is the caption, in every kind of file.
        for (const char* name : {"gray0_7.eps", "rgb2_0.eps", "lab1_5.eps", "cmyk2_7.eps"}) {
            std::string out;
            RunTool("exiftool -s -IPTC:all '" + dir.File(name) + "'", &out);
            EXPECT_EQ(out,
                      "ApplicationRecordVersion        : 2\n"
                      "Caption-Abstract                : Ferry at noon\n")
                << name;
        }
    }
}

// A Level 1 printer cannot decode JPEG: it gets a light gray frame with a note
// and skips the data, so the rest of the page (the trailer) still runs.
TEST(EpsWriter, JpegFallsBackOnLevel1) {
    if (!HaveTool("gs")) GTEST_SKIP() << "needs ghostscript (scripts/setup-deps)";
    TempDir dir("eps-level1");
    imaging::MemoryAccount memory;
    for (int channels : {1, 3, 4}) {
        imaging::DecodedImage img = Smooth(memory, 120, 80, channels, false);
        EpsJob job;
        job.width = 120;
        job.height = 80;
        job.channels = channels;
        job.encoding = EpsEncoding::kJpeg;
        const std::string path = dir.File("j" + std::to_string(channels) + ".eps");
        ASSERT_TRUE(WriteEpsFile(path, job, img.rows(), img.stride()));
        const std::string ppm = path + ".ppm";
        std::string log;
        // Shadowing languagelevel makes the file's own level test choose Level 1.
        ASSERT_EQ(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=pgmraw -r72 -sOutputFile='" + ppm +
                              "' -c '/languagelevel 1 def' -f '" + path + "'",
                          &log),
                  0)
            << log;
        EXPECT_EQ(log, "");  // the skipped data is never run as PostScript
        const std::string bytes = testing::ReadFile(ppm);
        const std::size_t gray =
            static_cast<std::size_t>(std::count_if(bytes.end() - 120 * 80, bytes.end(), [](char c) {
                return std::abs(static_cast<unsigned char>(c) - 229.5) < 2;
            }));
        EXPECT_GT(gray, 120u * 80u * 3 / 4) << channels;  // 0.9 gray apart from the note's letters
    }
}

// Uncompressed data prints on Level 1 too: the image procedures hold no
// << >> a Level 1 scanner would reject; colour printers get colorimage (Lab
// its lightness), black-and-white ones the gray or extra plane, inks shown
// through an inverting transfer.
TEST(EpsWriter, UncompressedDataPrintsOnLevel1) {
    if (!HaveTool("gs")) GTEST_SKIP() << "needs ghostscript (scripts/setup-deps)";
    TempDir dir("eps-level1-plain");
    imaging::MemoryAccount memory;
    const Kind kinds[] = {{"gray", 1, false}, {"rgb", 3, false}, {"lab", 3, true}, {"cmyk", 4, false}};
    // Posing as Level 1, then also as a black-and-white printer.
    const std::string level1 = "/languagelevel 1 def", mono = level1 + " /statusdict 1 dict def";
    for (const Kind& kind : kinds) {
        for (EpsEncoding enc : {EpsEncoding::kBinary, EpsEncoding::kHex}) {
            SCOPED_TRACE(std::string(kind.name) + " encoding " + std::to_string(int(enc)));
            imaging::DecodedImage img = Smooth(memory, 64, 40, kind.channels, kind.lab);
            EpsJob job;
            job.width = img.width;
            job.height = img.height;
            job.channels = kind.channels;
            job.lab = kind.lab;
            job.encoding = enc;
            const std::string path = dir.File(std::string(kind.name) + std::to_string(int(enc)) + ".eps");
            ASSERT_TRUE(WriteEpsFile(path, job, img.rows(), img.stride()));
            const std::string ps = testing::ReadFile(path);
            const std::size_t data = ps.find("%%BeginBinary");
            ASSERT_NE(data, std::string::npos);
            EXPECT_EQ(ps.substr(0, data).find("<<"), std::string::npos);
            EXPECT_EQ(ps.substr(0, data).find(">>"), std::string::npos);

            // The plane a black-and-white Level 1 printer shows.
            std::vector<double> gray;
            for (int32_t y = 0; y < img.height; ++y)
                for (int32_t x = 0; x < img.width; ++x)
                    gray.push_back(
                        img.top_row(y)[std::size_t(x * kind.channels) + (kind.channels == 1 || kind.lab ? 0 : 1)]);
            for (const std::string& prelude : {level1, mono}) {
                std::vector<double> planes[3];
                std::string log;
                ASSERT_TRUE(Render(path, img.width, img.height, planes, &log, prelude)) << prelude << "\n" << log;
                const bool colour = prelude == level1 && (kind.channels == 3 || kind.channels == 4) && !kind.lab;
                EXPECT_EQ(planes[0] == planes[2], !colour) << prelude;  // gray output unless colorimage ran
                if (kind.channels == 1) EXPECT_EQ(planes[0], gray) << prelude;
                else if (!colour) EXPECT_GE(Ncc(planes[0], gray), 0.97) << prelude;
                else
                    for (int c = 0; c < 3; ++c)
                        EXPECT_GE(Ncc(planes[c], Expected(img, false, c)), 0.97) << "channel " << c;
            }
        }
    }
}

// The binary header points at the PostScript and at a TIFF preview libtiff reads.
TEST(EpsWriter, PreviewBehindBinaryHeader) {
    TempDir dir("eps-preview");
    imaging::MemoryAccount memory;
    imaging::DecodedImage img = Smooth(memory, 300, 200, 3, false);
    EpsJob job;
    job.width = 300;
    job.height = 200;
    job.resolution = 144;
    job.preview = true;
    const std::string path = dir.File("p.eps");
    ASSERT_TRUE(WriteEpsFile(path, job, img.rows(), img.stride()));
    const std::string bytes = testing::ReadFile(path);
    ASSERT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
    const uint32_t ps_at = metadata::Get32(bytes, 4, false), ps_len = metadata::Get32(bytes, 8, false);
    const uint32_t tiff_at = metadata::Get32(bytes, 20, false), tiff_len = metadata::Get32(bytes, 24, false);
    EXPECT_EQ(ps_at, 30u);
    EXPECT_EQ(bytes.substr(ps_at, 4), "%!PS");
    EXPECT_EQ(tiff_at, ps_at + ps_len);
    EXPECT_EQ(std::size_t(tiff_at) + tiff_len, bytes.size());
    EXPECT_NE(bytes.find("%%BoundingBox: 0 0 150 100\n"), std::string::npos);
    // The byte count names the data between the count line and the trailer.
    const std::size_t count_at = bytes.find("%%BeginBinary: ") + 15;
    const std::size_t data_at = bytes.find("beginimage\n", count_at) + 11;
    const std::size_t end_at = bytes.find("\r\n%%EndBinary");
    EXPECT_EQ(std::stoul(bytes.substr(count_at, 10)), end_at - data_at);
    const std::string tiff = dir.File("prev.tif");
    testing::WriteFile(tiff, bytes.substr(tiff_at, tiff_len));
    imaging::ImageInfo info;
    imaging::RawCaption raw;
    imaging::DecodedImage prev = imaging::ReadTiffFile(memory, tiff, 0, &info, &raw);
    ASSERT_TRUE(prev.block);
    EXPECT_EQ(prev.width, 150);
    EXPECT_EQ(prev.height, 100);
}

// Rows streamed from a source file in R,G,B order make the same file as the
// stored picture does, for every encoding and with the preview's second pass.
TEST(EpsWriter, RowSourceInFileOrderEqualsStoredPicture) {
    TempDir dir("eps-source");
    imaging::MemoryAccount memory;
    const int32_t w = 37, h = 41;  // bands of 16 end part-way
    imaging::DecodedImage img = testing::Pattern(memory, w, h, 3);
    std::vector<uint8_t> file_rows(static_cast<std::size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                file_rows[(static_cast<std::size_t>(y) * w + x) * 3 + c] = img.top_row(y)[3 * x + 2 - c];
    for (EpsEncoding encoding : {EpsEncoding::kBinary, EpsEncoding::kHex, EpsEncoding::kJpeg}) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "encoding " << int(encoding) << " preview " << preview);
            EpsJob job;
            job.width = w;
            job.height = h;
            job.encoding = encoding;
            job.preview = preview;
            job.now = 86400 * 365;
            // Names of one length, as the binary header counts the title's bytes.
            const std::string stored = dir.File("stored.eps"), streamed = dir.File("stream.eps");
            ASSERT_TRUE(WriteEpsFile(stored, job, img.rows(), img.stride()));
            job.rgb_rows = true;
            const imaging::RowBandFn rows = [&](int32_t y, int32_t n, const uint8_t** out) {
                for (int32_t k = 0; k < n; ++k) out[k] = file_rows.data() + static_cast<std::size_t>(y + k) * w * 3;
                return true;
            };
            ASSERT_TRUE(WriteEpsFile(streamed, job, rows));
            std::string a = testing::ReadFile(stored), b = testing::ReadFile(streamed);
            const std::size_t title = a.find("%%Title: ");
            ASSERT_NE(title, std::string::npos);
            a.erase(title, a.find('\n', title) - title);
            b.erase(title, b.find('\n', title) - title);
            EXPECT_TRUE(a == b);
        }
    }
}

// A source that fails part-way fails the write and leaves the old file as it
// was, also where the preview (shrunk at 300 dpi) reads it first.
TEST(EpsWriter, FailingRowSourceKeepsTheOldFile) {
    TempDir dir("eps-source-fail");
    const std::string path = dir.File("old.eps");
    testing::WriteFile(path, "old picture");
    std::vector<uint8_t> row(64 * 3, 128);
    for (const auto& [encoding, preview] :
         {std::pair{EpsEncoding::kBinary, false}, std::pair{EpsEncoding::kJpeg, false},
          std::pair{EpsEncoding::kBinary, true}}) {
        EpsJob job;
        job.width = 64;
        job.height = 64;
        job.encoding = encoding;
        job.preview = preview;
        job.resolution = 300;
        const imaging::RowBandFn rows = [&](int32_t y, int32_t n, const uint8_t** out) {
            if (y + n > 40) return false;
            for (int32_t k = 0; k < n; ++k) out[k] = row.data();
            return true;
        };
        std::string error;
        EXPECT_FALSE(WriteEpsFile(path, job, rows, &error));
        EXPECT_EQ(error, "the picture's rows could not be read");
        EXPECT_EQ(testing::ReadFile(path), "old picture");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
    }
}

// With a clipping path the preview shows white where the page will, and the
// picture inside.
TEST(EpsWriter, PreviewIsMaskedByTheClipPath) {
    TempDir dir("eps-preview-clip");
    imaging::MemoryAccount memory;
    for (int channels : {1, 3}) {
        imaging::DecodedImage img = Smooth(memory, 200, 100, channels, false);
        for (int32_t y = 0; y < 100; ++y) std::memset(img.top_row(y), 0, 200 * std::size_t(channels));
        EpsJob job;
        job.width = 200;
        job.height = 100;
        job.channels = channels;
        job.preview = true;
        job.clip_path = RectanglePath(0.25, 0.2, 0.75, 0.6);  // x 50..150, y 20..60
        const std::string path = dir.File("c" + std::to_string(channels) + ".eps");
        ASSERT_TRUE(WriteEpsFile(path, job, img.rows(), img.stride()));
        const std::string bytes = testing::ReadFile(path);
        const uint32_t tiff_at = metadata::Get32(bytes, 20, false), tiff_len = metadata::Get32(bytes, 24, false);
        const std::string tiff = dir.File("prev.tif");
        testing::WriteFile(tiff, bytes.substr(tiff_at, tiff_len));
        imaging::ImageInfo info;
        imaging::RawCaption raw;
        imaging::DecodedImage prev = imaging::ReadTiffFile(memory, tiff, 0, &info, &raw);
        ASSERT_TRUE(prev.block);
        auto value = [&](int x, int y) { return prev.top_row(y)[x * prev.channels]; };
        EXPECT_EQ(value(5, 5), 255) << channels;     // outside: white
        EXPECT_EQ(value(195, 95), 255) << channels;  // outside, far corner
        EXPECT_EQ(value(20, 50), 255) << channels;   // left of the path
        EXPECT_EQ(value(100, 50), 0) << channels;    // inside: the black picture
        EXPECT_EQ(value(52, 22), 0) << channels;     // just inside the top-left corner
        EXPECT_EQ(value(47, 22), 255) << channels;   // just outside it
    }
}

TEST(EpsWriter, ClipPathRecords) {
    // Fill-rule, clipboard and initial-fill records are skipped, not a reason to drop the path.
    EXPECT_NE(BuildClipPath(RectanglePath(0.1, 0.1, 0.9, 0.9), 1, 1, 1).find(" m\n"), std::string::npos);
    std::string unknown = RectanglePath(0.1, 0.1, 0.9, 0.9);
    unknown[26 * 2 + 1] = 9;  // a knot record with an unknown selector
    EXPECT_EQ(BuildClipPath(unknown, 1, 1, 1), "");
    EXPECT_EQ(BuildClipPath(std::string(25, '\0'), 1, 1, 1), "");
}

}  // namespace
}  // namespace kavio::writers
