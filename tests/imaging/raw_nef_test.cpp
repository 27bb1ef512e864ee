// Camera raw files through LibRaw: which route each size takes, the picture
// against LibRaw's own converter, upright portraits, damaged files and the
// TIFF route when the library is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "imaging/open_image.h"
#include "imaging/raw_decoder.h"
#include "imaging/resample.h"
#include "nef_builder.h"
#include "test_util.h"

namespace kavio::imaging {
namespace {

using testing::BuildNef;
using testing::NefSpec;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Everything written to standard error while it lives.
class StderrCapture {
public:
    // Flushes first so output already buffered by stdio goes to the real stream, keeps a duplicate
    // of descriptor 2 for restoring, then points descriptor 2 at the file; anything written
    // through descriptor 2, by this process or by the libraries in it, lands in the file until
    // Finish.
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushes again before restoring, or buffered stdio output would reach the terminal instead of
    // the file; setting saved_ to -1 keeps the destructor from restoring a second time.
    std::string Finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        return ReadFile(path_);
    }
    // Restores standard error when a test leaves early, for example through a failed ASSERT,
    // without having called Finish.
    ~StderrCapture() {
        if (saved_ >= 0) Finish();
    }

private:
    std::string path_;
    // Minus one means standard error is not redirected and there is nothing to restore.
    int saved_ = -1;
};

// Mean of the B,G,R bytes over a block of columns, all rows.
double ColumnsMean(const DecodedImage& img, int32_t x0, int32_t x1) {
    // Sums every channel of columns [x0, x1) over all rows; x1 must exceed x0, or the division has
    // a zero count.
    double sum = 0;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = x0; x < x1; ++x)
            for (int c = 0; c < img.channels; ++c) sum += img.top_row(y)[x * img.channels + c];
    return sum / (double(img.height) * (x1 - x0) * img.channels);
}

// Each test gets its own temporary folder and memory account; Make writes a synthetic NEF built
// from the spec into that folder and returns its path.
class NefTest : public ::testing::Test {
protected:
    TempDir dir{"nef"};
    MemoryAccount memory;

    std::string Make(const std::string& name, NefSpec spec) {
        const std::string path = dir.File(name);
        WriteFile(path, BuildNef(spec));
        return path;
    }
};

// The counters on NefLibrary show which route ran: a 160-pixel request reads the embedded
// thumbnail once and never unpacks the sensor data.
TEST_F(NefTest, SmallRequestsTakeTheEmbeddedThumbnailWithoutReadingTheSensorData) {
    const std::string path = Make("a.nef", {});
    NefLibrary library;
    ASSERT_TRUE(library.LoadNefLibrary());
    ImageInfo info;
    NefOutcome outcome;
    DecodedImage img = DecodeNef(library, memory, path, 160, &info, nullptr, &outcome);
    ASSERT_TRUE(img.block);
    EXPECT_EQ(outcome, NefOutcome::kDecoded);
    EXPECT_EQ(img.width, 160);
    EXPECT_EQ(img.height, 106);
    EXPECT_EQ(library.thumbnail_reads, 1);
    EXPECT_EQ(library.raw_unpacks, 0);
    // The geometry record tells the picture's own size, not the thumbnail's.
    EXPECT_GT(info.width, 500);
    EXPECT_EQ(info.height, 400);
    EXPECT_EQ(info.channels, 3);

    // Browsing a folder goes the same way, and the thumbnail is cached.
    ImagingEngine engine;
    const std::string cache = dir.File("cache/a.jpg");
    for (int i = 0; i < 3; ++i) {
        // A new file on each pass, so every open goes through the decoder rather than returning a
        // previous result.
        OpenResult r =
            OpenImage(engine, Make("b" + std::to_string(i) + ".nef", {}), SizeRequest::LongestSide(200), cache);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.source, kSourceDecoder);
    }
    // The check is on the engine's own library, the one OpenImage used, not on the local one
    // above.
    EXPECT_EQ(engine.nef_library().raw_unpacks, 0);
    EXPECT_TRUE(std::filesystem::exists(cache));
}

TEST_F(NefTest, PreviewSizesComeFromTheReducedDecodeFittedIntoTheBox) {
    // 3008 x 2000 fitted to 640 wide gives 640 * 2000 / 3008 = 425.5 rows, so the bounds allow 424
    // to 426 for the way the reduced decode and the fit round.
    const std::string path = Make("big.nef", {.width = 3008, .height = 2000});
    NefLibrary library;
    DecodedImage img = DecodeNef(library, memory, path, 640, nullptr, nullptr, nullptr);
    ASSERT_TRUE(img.block);
    EXPECT_EQ(img.width, 640);
    EXPECT_LE(img.height, 426);
    EXPECT_GE(img.height, 424);
    EXPECT_EQ(library.raw_unpacks, 1);
    EXPECT_EQ(library.thumbnail_reads, 0);
}

// The preview is fitted straight from LibRaw's rows: it must equal the
// converter's own half-size output fitted the same way, colours in our order.
TEST_F(NefTest, PreviewEqualsLibRawsHalfSizeOutputFitted) {
    const std::string path = Make("a.nef", {.width = 1200, .height = 800});
    const std::string tiff = dir.File("half.tiff");
    // Needs LibRaw's dcraw_emu sample program reachable through the shell; a nonzero exit status
    // stops the test rather than comparing against a missing file.
    ASSERT_EQ(std::system(("dcraw_emu -w -h -T -Z " + tiff + " " + path).c_str()), 0);
    ImagingEngine engine;
    OpenResult theirs = OpenImage(engine, tiff, SizeRequest::Full());
    ASSERT_TRUE(theirs.image);
    int32_t tw = 0, th = 0;
    int tbits = 0;
    const uint8_t* bits = engine.table.GetImageBits(theirs.handle, &tw, &th, &tbits);
    ASSERT_EQ(tbits, 24);
    DecodedImage half;
    half.block = AllocPixelBlock(memory, tw, th, 3);
    half.width = tw;
    half.height = th;
    half.channels = 3;
    // Copies the table's rows wholesale, which holds only while both buffers share the same row
    // stride and row order.
    std::memcpy(half.rows(), bits, half.stride() * std::size_t(th));
    engine.table.ReleaseImageBits(theirs.handle);

    NefLibrary library;
    DecodedImage ours = DecodeNef(library, memory, path, 500, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ours.block);
    // The converter's half-size output is fitted with the same box method as the preview, so only
    // the decoders can differ; the limit is half a level per byte on average.
    DecodedImage expected = ResampleBlock(memory, half, ours.width, ours.height, kBoxRow);
    ASSERT_TRUE(expected.block);
    EXPECT_EQ(ours.width, 500);
    double diff = 0;
    for (int32_t y = 0; y < ours.height; ++y)
        for (int32_t x = 0; x < ours.width * 3; ++x) diff += std::abs(ours.top_row(y)[x] - expected.top_row(y)[x]);
    EXPECT_LE(diff / (double(ours.height) * ours.width * 3), 0.5);
}

TEST_F(NefTest, FullSizeMatchesLibRawsOwnConverter) {
    const std::string path = Make("a.nef", {});
    const std::string tiff = dir.File("a.tiff");
    ASSERT_EQ(std::system(("dcraw_emu -w -T -Z " + tiff + " " + path).c_str()), 0);
    ImagingEngine engine;
    OpenResult ours = OpenImage(engine, path, SizeRequest::Full());
    OpenResult theirs = OpenImage(engine, tiff, SizeRequest::Full());
    ASSERT_TRUE(ours.image);
    ASSERT_TRUE(theirs.image);
    int32_t w = 0, h = 0, tw = 0, th = 0;
    int bits = 0, tbits = 0;
    const uint8_t* a = engine.table.GetImageBits(ours.handle, &w, &h, &bits);
    const uint8_t* b = engine.table.GetImageBits(theirs.handle, &tw, &th, &tbits);
    ASSERT_EQ(w, tw);
    ASSERT_EQ(h, th);
    ASSERT_EQ(bits, 24);
    ASSERT_EQ(tbits, 24);
    // RowStride counts the row padding too, so the padding bytes of both buffers enter the mean.
    const std::size_t bytes = RowStride(w, 3) * std::size_t(h);
    double diff = 0;
    for (std::size_t i = 0; i < bytes; ++i) diff += std::abs(int(a[i]) - int(b[i]));
    // Up to two levels of mean difference per byte are accepted between the two conversions.
    EXPECT_LE(diff / double(bytes), 2.0);
    EXPECT_EQ(ours.info.width, w);
    EXPECT_EQ(ours.info.height, h);
    engine.table.ReleaseImageBits(ours.handle);
    engine.table.ReleaseImageBits(theirs.handle);
}

TEST_F(NefTest, PortraitComesOutUprightAtEverySize) {
    // Turned right by the camera: the sensor's top edge (the bright band) is
    // the picture's right side.
    const std::string path = Make("p.nef", {.orientation = 6});
    NefLibrary library;
    // 160 takes the thumbnail route and 640 the reduced decode, as the tests above show; 0 asks
    // for the full picture.
    for (const int want : {160, 300, 640, 0, 1000}) {
        SCOPED_TRACE(want);
        ImageInfo info;
        DecodedImage img = DecodeNef(library, memory, path, want, &info, nullptr, nullptr);
        ASSERT_TRUE(img.block);
        EXPECT_GT(img.height, img.width);
        EXPECT_GT(info.height, info.width);
        const int32_t tenth = img.width / 10;
        // Once upright, the bright band must be in the right tenth, more than 40 levels above the
        // left tenth.
        EXPECT_GT(ColumnsMean(img, img.width - tenth, img.width), ColumnsMean(img, 0, tenth) + 40);
    }
}

TEST_F(NefTest, DamagedFilesFailCleanlyAndQuietlyAtEverySize) {
    const std::string whole = BuildNef({});
    struct Damage {
        const char* name;
        std::string bytes;
        bool thumbnail_intact;
    };
    std::string garbled_ifd = whole;
    // Keeps the eight-byte TIFF header and overwrites the bytes after it, up to byte 200.
    for (std::size_t i = 8; i < 200 && i < garbled_ifd.size(); ++i) garbled_ifd[i] = char(0xA5 ^ i);
    const Damage damages[] = {
        {"sensor data cut short", whole.substr(0, whole.size() * 3 / 4), true},
        {"preview cut short", whole.substr(0, 30000), false},
        {"directory overwritten", garbled_ifd, false},
        {"header only", whole.substr(0, 16), false},
    };
    ImagingEngine engine;
    for (const Damage& d : damages) {
        const std::string path = dir.File("bad.nef");
        WriteFile(path, d.bytes);
        for (const int want : {160, 640, 0, 1000}) {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(want));
            const std::string cache = dir.File("cache.jpg");
            // Removed before each attempt, so its existence afterwards can only come from this
            // attempt.
            std::filesystem::remove(cache);
            StderrCapture err(dir.File("stderr.txt"));
            NefOutcome outcome = NefOutcome::kDecoded;
            DecodedImage img = DecodeNef(engine.nef_library(), memory, path, want, nullptr, nullptr, &outcome);
            OpenResult r = OpenImage(engine, path, SizeRequest::FromPacked(want), cache);
            // Both calls run inside the capture: neither LibRaw nor the TIFF route may print
            // anything for a damaged file.
            EXPECT_EQ(err.Finish(), "");
            // The only case expected to succeed is the file cut inside its sensor data, asked for
            // at thumbnail size, because its thumbnail is still whole.
            if (d.thumbnail_intact && want == 160) {
                EXPECT_TRUE(img.block);
                continue;
            }
            EXPECT_FALSE(img.block);
            // A file the library still takes as raw fails; others find no TIFF picture either.
            if (d.thumbnail_intact) {
                EXPECT_EQ(outcome, NefOutcome::kFailed);
            }
            EXPECT_NE(outcome, NefOutcome::kDecoded);
            // Nothing of a damaged raw file is shown or cached.
            EXPECT_FALSE(r.image);
            EXPECT_FALSE(std::filesystem::exists(cache));
        }
    }
}

TEST_F(NefTest, PicturesOfFewRowsDecodeAtEverySize) {
    // 96 x 24 at 640 gives 12 rows, half of the 24, so the reduced decode produces the last rows
    // here.
    const std::string path = Make("short.nef", {.width = 96, .height = 24, .preview_side = 64});
    NefLibrary library;
    for (const int want : {640, 0}) {
        SCOPED_TRACE(want);
        DecodedImage img = DecodeNef(library, memory, path, want, nullptr, nullptr, nullptr);
        ASSERT_TRUE(img.block);
        EXPECT_EQ(img.height, want == 0 ? 24 : 12);
        // The last rows are filled too, not left as they were allocated.
        EXPECT_GT(ColumnsMean(img, 0, img.width), 10.0);
    }
}

TEST_F(NefTest, ProgressRunsToTheEndAndCancelStopsTheDecode) {
    const std::string path = Make("a.nef", {});
    ImagingEngine engine;
    int32_t last = -1, total = 0;
    bool ordered = true;
    // Returning true lets the decode go on; ordered becomes false if a report ever goes backwards.
    engine.progress = [&](int32_t done, int32_t all) {
        ordered = ordered && done >= last;
        last = done;
        total = all;
        return true;
    };
    ASSERT_TRUE(OpenImage(engine, path, SizeRequest::Editor()).image);
    EXPECT_TRUE(ordered);
    // The total reported is 400, the height of the default synthetic picture, and the last report
    // must reach it.
    EXPECT_EQ(total, 400);
    EXPECT_EQ(last, total);

    // A callback that returns false on its first call must leave no picture.
    engine.progress = [](int32_t, int32_t) { return false; };
    OpenResult cancelled = OpenImage(engine, path, SizeRequest::Editor());
    EXPECT_FALSE(cancelled.image);
}

// A cancel while our own rows are made (after LibRaw's stages), for the
// fitted preview as for the full copy, leaves no picture.
TEST_F(NefTest, CancelWhileRowsAreMadeLeavesNoPicture) {
    const std::string path = Make("a.nef", {.width = 1200, .height = 800});
    NefLibrary library;
    for (const int want : {500, 0}) {
        SCOPED_TRACE(want);
        bool asked_late = false;
        // The callback lets the decode go on until done passes half the total; asked_late proves a
        // call came after that point, so the cancel lands while the rows are made.
        const ProgressFn progress = [&](int32_t done, int32_t all) {
            asked_late = asked_late || done > all / 2;
            return done <= all / 2;
        };
        NefOutcome outcome = NefOutcome::kDecoded;
        EXPECT_FALSE(DecodeNef(library, memory, path, want, nullptr, &progress, &outcome).block);
        EXPECT_TRUE(asked_late);
        EXPECT_EQ(outcome, NefOutcome::kFailed);
    }
}

TEST_F(NefTest, WithoutTheLibraryTheTiffRouteShowsThePreview) {
    const std::string path = Make("a.nef", {});
    ImagingEngine engine;
    // A library name that cannot be loaded forces the TIFF route.
    engine.set_nef_library(std::make_unique<NefLibrary>("libkavio-no-such-raw.so.0"));
    EXPECT_FALSE(engine.nef_library().LoadNefLibrary());
    OpenResult r = OpenImage(engine, path, SizeRequest::LongestSide(160));
    ASSERT_TRUE(r.image);
    int32_t w = 0, h = 0;
    int bits = 0;
    engine.table.GetImageSize(r.handle, &w, &h, &bits);
    // The embedded preview fitted to 160 gives the same 160 x 106 as the thumbnail route through
    // LibRaw.
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 106);
}

}  // namespace
}  // namespace kavio::imaging
