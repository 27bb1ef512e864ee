// Helper of bench/writers_bench.sh: makes a test picture and writes it as TIFF
// or EPS, reading the uncompressed TIFF source the peers read too.
//   kavio-bench-writers make OUT.tif WIDTH HEIGHT
//   kavio-bench-writers ppm IN.tif OUT.ppm
//   kavio-bench-writers tiff IN.tif OUT                     (streams the source)
//   kavio-bench-writers tiff-memory|eps-hex|eps-binary IN.tif OUT
//   kavio-bench-writers eps-jpeg IN.tif OUT QUALITY         (streams the source)
//   kavio-bench-writers eps-jpeg-memory IN.tif OUT QUALITY  (from the whole picture)
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/tiff_reader.h"
#include "platform/atomic_file.h"
#include "writers/eps_writer.h"
#include "writers/tiff_writer.h"

namespace {

using namespace kavio;

int Fail(const char* what) {
    std::fprintf(stderr, "kavio-bench-writers: %s\n", what);
    return 1;
}

// User plus system processor time of this process in seconds, from getrusage.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of the write alone, the picture already in memory as it
// is when the editor saves; appended to the file KAVIO_BENCH_WRITE_TIME names.
int Timed(double start, bool ok) {
    // With KAVIO_BENCH_WRITE_TIME unset nothing is recorded. Otherwise one line with the seconds
    // is appended, so repeated runs collect their times in one file.
    const double spent = CpuSeconds() - start;
    if (const char* to = std::getenv("KAVIO_BENCH_WRITE_TIME")) {
        if (std::FILE* f = std::fopen(to, "a")) {
            std::fprintf(f, "%.4f\n", spent);
            std::fclose(f);
        }
    }
    // Returns 0 on success, else 1 after printing the message.
    return ok ? 0 : Fail("cannot write");
}

// An 8-bit RGB or gray TIFF read through libtiff a band at a time, as cjpeg
// reads its PPM: the picture is never held whole, nor reordered.
class TiffBands {
public:
    // Accepts only strip TIFFs with 8 bits per sample, contiguous samples, one or three samples
    // and sides from 1 to 65500; the band holds 16 rows. It also fails when a scanline is not
    // exactly width times samples, e.g. 1000 RGB pixels must give 3000 bytes.
    bool Open(const char* path) {
        tif_.reset(TIFFOpen(path, "r"));
        if (!tif_) return false;
        uint32_t w = 0, h = 0;
        uint16_t spp = 0, bps = 0, planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &h);
        // Defaulted reads give the TIFF default when a tag is absent.
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_PLANARCONFIG, &planar);
        if (w == 0 || h == 0 || w > 65500 || h > 65500 || bps != 8 || planar != PLANARCONFIG_CONTIG ||
            (spp != 1 && spp != 3) || TIFFIsTiled(tif_.get()))
            return false;
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        channels = spp;
        row_bytes_ = static_cast<std::size_t>(TIFFScanlineSize(tif_.get()));
        band_.resize(row_bytes_ * 16);
        return row_bytes_ == static_cast<std::size_t>(w) * spp;
    }
    // Rows in order only, at most 16 at a time, packed one after the other.
    bool Rows(int32_t y, int32_t n, const uint8_t** out) {
        // Only the next row in sequence may start a band, and no more than 16 rows, the band's
        // size. Each call overwrites the band, so pointers from the previous call then show the
        // new rows.
        if (y != next_ || n > 16) return false;
        for (int32_t k = 0; k < n; ++k) {
            uint8_t* row = band_.data() + row_bytes_ * static_cast<std::size_t>(k);
            if (TIFFReadScanline(tif_.get(), row, static_cast<uint32_t>(y + k)) < 0) return false;
            out[k] = row;
        }
        next_ = y + n;
        return true;
    }
    int32_t width = 0, height = 0;
    int channels = 0;

private:
    struct Closer {
        void operator()(TIFF* t) const { TIFFClose(t); }
    };
    // The TIFF is closed through Closer when TiffBands is destroyed.
    std::unique_ptr<TIFF, Closer> tif_;
    std::size_t row_bytes_ = 0;
    std::vector<uint8_t> band_;
    int32_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Fail("usage: make|ppm|tiff|tiff-memory|eps-hex|eps-binary|eps-jpeg|eps-jpeg-memory ...");
    const std::string cmd = argv[1];
    imaging::MemoryAccount memory;
    // Not timed: fills a w by h RGB picture accounted in memory and writes it with WriteTiffFile
    // as the test source.
    if (cmd == "make" && argc == 5) {
        const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
        imaging::DecodedImage img;
        img.block = imaging::AllocPixelBlock(memory, w, h, 3);
        if (!img.block) return Fail("no memory");
        img.width = w;
        img.height = h;
        img.channels = 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = img.top_row(y) + 3 * x;
                p[0] = static_cast<uint8_t>((x * 3 + y) / 40);
                p[1] = static_cast<uint8_t>(y * 255 / h);
                // Multiplication and division bind tighter than ^, so x * 255 / w is XORed with
                // the low four bits of y.
                p[2] = static_cast<uint8_t>(x * 255 / w ^ (y & 15));
            }
        writers::TiffJob job;
        job.width = w;
        job.height = h;
        return writers::WriteTiffFile(argv[2], job, img.rows(), img.stride()) ? 0 : Fail("cannot write");
    }
    if (cmd == "tiff" && argc == 4) {
        // Timing starts before the source is opened, so the streamed modes count reading the TIFF
        // as well as writing.
        const double start = CpuSeconds();
        TiffBands source;
        if (!source.Open(argv[2])) return Fail("cannot read the source");
        writers::TiffJob job;
        job.width = source.width;
        job.height = source.height;
        job.channels = source.channels;
        job.rgb_rows = true;
        writers::TiffWriter writer;
        bool ok = writer.Open(argv[3], job);
        const std::ptrdiff_t row_bytes = std::ptrdiff_t(source.width) * source.channels;
        // Bands of 16 rows, the last one shorter: a height of 1000 gives 62 full bands and one of
        // 8 rows.
        for (int32_t y = 0; ok && y < source.height; y += 16) {
            const int32_t n = std::min<int32_t>(16, source.height - y);
            const uint8_t* rows[16];
            // Rows of a band lie one after another in the band buffer, so the first row's pointer
            // with a step of width times channels covers all n.
            ok = source.Rows(y, n, rows) && writer.WriteRows(rows[0], row_bytes, n);
        }
        return Timed(start, ok && writer.Finish());
    }
    if (cmd == "eps-jpeg" && argc == 5) {
        const double start = CpuSeconds();
        TiffBands source;
        if (!source.Open(argv[2])) return Fail("cannot read the source");
        writers::EpsJob job;
        job.width = source.width;
        job.height = source.height;
        job.channels = source.channels;
        job.rgb_rows = true;
        job.encoding = writers::EpsEncoding::kJpeg;
        job.jpeg_quality = std::atoi(argv[4]);
        // Adapts TiffBands::Rows to the row-band callback the EPS writer is given, so rows are
        // read only when asked for.
        const imaging::RowBandFn rows = [&source](int32_t y, int32_t n, const uint8_t** out) {
            return source.Rows(y, n, out);
        };
        return Timed(start, writers::WriteEpsFile(argv[3], job, rows));
    }
    imaging::ImageInfo info;
    imaging::RawCaption caption;
    // The remaining modes read the whole picture into memory first.
    imaging::DecodedImage img = imaging::ReadTiffFile(memory, argv[2], 0, &info, &caption);
    if (!img.block) return Fail("cannot read the source");
    if (cmd == "ppm") {
        std::string out = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
        // Takes three bytes per pixel and writes them in reverse order, p[2] first, after the P6
        // header.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint8_t* p = img.top_row(y) + 3 * x;
                out += static_cast<char>(p[2]);
                out += static_cast<char>(p[1]);
                out += static_cast<char>(p[0]);
            }
        return platform::ReplaceFileContents(argv[3], out) ? 0 : Fail("cannot write");
    }
    if (cmd == "tiff-memory") {
        writers::TiffJob job;
        job.width = img.width;
        job.height = img.height;
        job.channels = img.channels;
        // Timing starts after the read, so only the write is counted, as Timed describes.
        const double start = CpuSeconds();
        return Timed(start, writers::WriteTiffFile(argv[3], job, img.rows(), img.stride()));
    }
    writers::EpsJob job;
    job.width = img.width;
    job.height = img.height;
    job.channels = img.channels;
    // eps-jpeg-memory also needs QUALITY; any other command or argument count ends as unknown.
    if (cmd == "eps-hex") job.encoding = writers::EpsEncoding::kHex;
    else if (cmd == "eps-binary") job.encoding = writers::EpsEncoding::kBinary;
    else if (cmd == "eps-jpeg-memory" && argc == 5) {
        job.encoding = writers::EpsEncoding::kJpeg;
        job.jpeg_quality = std::atoi(argv[4]);
    } else {
        return Fail("unknown command");
    }
    const double start = CpuSeconds();
    return Timed(start, writers::WriteEpsFile(argv[3], job, img.rows(), img.stride()));
}
