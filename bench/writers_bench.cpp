// Helper of bench/writers_bench.sh: makes a test picture and writes it as TIFF
// or EPS, reading the uncompressed TIFF source the peers read too.
//   kavio-bench-writers make OUT.tif WIDTH HEIGHT
//   kavio-bench-writers ppm IN.tif OUT.ppm
//   kavio-bench-writers tiff|eps-hex|eps-binary IN.tif OUT
//   kavio-bench-writers eps-jpeg IN.tif OUT QUALITY
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of the write alone, the picture already in memory as it
// is when the editor saves; appended to the file KAVIO_BENCH_WRITE_TIME names.
int Timed(double start, bool ok) {
    const double spent = CpuSeconds() - start;
    if (const char* to = std::getenv("KAVIO_BENCH_WRITE_TIME")) {
        if (std::FILE* f = std::fopen(to, "a")) {
            std::fprintf(f, "%.4f\n", spent);
            std::fclose(f);
        }
    }
    return ok ? 0 : Fail("cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Fail("usage: make|ppm|tiff|eps-hex|eps-binary|eps-jpeg ...");
    const std::string cmd = argv[1];
    imaging::MemoryAccount memory;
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
                p[2] = static_cast<uint8_t>(x * 255 / w ^ (y & 15));
            }
        writers::TiffJob job;
        job.width = w;
        job.height = h;
        return writers::WriteTiffFile(argv[2], job, img.rows(), img.stride()) ? 0 : Fail("cannot write");
    }
    imaging::ImageInfo info;
    imaging::RawCaption caption;
    imaging::DecodedImage img = imaging::ReadTiffFile(memory, argv[2], 0, &info, &caption);
    if (!img.block) return Fail("cannot read the source");
    if (cmd == "ppm") {
        std::string out = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint8_t* p = img.top_row(y) + 3 * x;
                out += static_cast<char>(p[2]);
                out += static_cast<char>(p[1]);
                out += static_cast<char>(p[0]);
            }
        return platform::ReplaceFileContents(argv[3], out) ? 0 : Fail("cannot write");
    }
    if (cmd == "tiff") {
        writers::TiffJob job;
        job.width = img.width;
        job.height = img.height;
        job.channels = img.channels;
        const double start = CpuSeconds();
        return Timed(start, writers::WriteTiffFile(argv[3], job, img.rows(), img.stride()));
    }
    writers::EpsJob job;
    job.width = img.width;
    job.height = img.height;
    job.channels = img.channels;
    if (cmd == "eps-hex") job.encoding = writers::EpsEncoding::kHex;
    else if (cmd == "eps-binary") job.encoding = writers::EpsEncoding::kBinary;
    else if (cmd == "eps-jpeg" && argc == 5) {
        job.encoding = writers::EpsEncoding::kJpeg;
        job.jpeg_quality = std::atoi(argv[4]);
    } else {
        return Fail("unknown command");
    }
    const double start = CpuSeconds();
    return Timed(start, writers::WriteEpsFile(argv[3], job, img.rows(), img.stride()));
}
