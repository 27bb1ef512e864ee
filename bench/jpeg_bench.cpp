// Helper of bench/image_bench.sh.
//   kavio-bench-jpeg make DIR COUNT WIDTH HEIGHT   photo-like JPEGs (quality 90, no stored thumbnails)
//   kavio-bench-jpeg decode WANT FILE...           decodes each file (DCT scaling toward WANT, 0 = full)
//                                                  and prints the seconds spent
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "imaging/jpeg_codec.h"
#include "platform/atomic_file.h"

using namespace kavio::imaging;

static int Make(const std::string& dir, int count, int32_t w, int32_t h) {
    kavio::platform::MakeFolders(dir);
    MemoryAccount mem;
    for (int n = 0; n < count; ++n) {
        DecodedImage d;
        // The pixel block is charged to the one MemoryAccount shared by all files.
        d.block = AllocPixelBlock(mem, w, h, 3);
        d.width = w;
        d.height = h;
        d.channels = 3;
        // Seeding with n + 1 makes the grain of each file reproducible from run to run.
        std::mt19937 rng(static_cast<unsigned>(n + 1));
        // The wave frequencies vary with n, so the files differ from each other; for example, n =
        // 8 gives fx = 4 and fy = 5.
        const double fx = 3 + n % 7, fy = 2 + n % 5;
        // Smooth shapes with a little grain, so the files compress like photographs.
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = d.top_row(y);
            for (int32_t x = 0; x < w; ++x) {
                const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
                // The grain lies in -4..4.
                const int grain = static_cast<int>(rng() % 9) - 4;
                // s lies in -1..1, so the first channel stays within about 28..228 before grain is
                // added.
                const double s = std::sin(u * fx * 3.14159) * std::cos(v * fy * 3.14159);
                row[3 * x] = static_cast<uint8_t>(std::clamp(128 + 100 * s + grain, 0.0, 255.0));
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp(255 * v + grain, 0.0, 255.0));
                row[3 * x + 2] = static_cast<uint8_t>(std::clamp(255 * u * (1 - v) + grain, 0.0, 255.0));
            }
        }
        std::string jpeg;
        // The file is encoded at quality 90. Any encoder failure stops the whole run with exit
        // code 1.
        if (!EncodeJpeg(d.rows(), w, h, 3, 300, 90, {}, &jpeg)) return 1;
        char name[64];
        std::snprintf(name, sizeof name, "/img%03d.jpg", n);
        // Names are zero-padded to three digits, so files sort in creation order up to img999.
        if (!kavio::platform::ReplaceFileContents(dir + name, jpeg)) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 6) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "decode" && argc >= 4) {
        const int want = std::atoi(argv[2]);
        MemoryAccount mem;
        // The timer covers reading and decoding every file listed, and stops at the first file
        // that fails.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 3; i < argc; ++i) {
            // With WANT 0 each file is decoded at full size; otherwise the DCT scaling is chosen
            // toward WANT.
            if (!LoadJpegFile(mem, argv[i], want, nullptr, nullptr).block) {
                std::fprintf(stderr, "cannot decode %s\n", argv[i]);
                return 1;
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f\n", s);
        return 0;
    }
    std::fprintf(stderr, "usage: kavio-bench-jpeg make DIR COUNT W H | decode WANT FILE...\n");
    return 2;
}
