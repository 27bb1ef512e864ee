// Helper of bench/acquire_bench.sh: makes NEF files and times our side of
// each comparison in-process.
//   kavio-bench-acquire make DIR COUNT WIDTH HEIGHT   NEF files img000.nef ...
//   kavio-bench-acquire nef WANT FILE...              DecodeNef of each file
//   kavio-bench-acquire browse DIR                    200-pixel thumbnails of every file, as a
//                                                     folder page does; prints the raw unpacks
//   kavio-bench-acquire scan DEVICE DPI               one colour page into memory
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "acquire/scanner.h"
#include "imaging/open_image.h"
#include "imaging/raw_decoder.h"
#include "nef_builder.h"

namespace {

using namespace kavio;

int Make(const std::string& dir, int count, int width, int height) {
    std::filesystem::create_directories(dir);
    const std::string bytes = imaging::testing::BuildNef(
        {.width = uint32_t(width), .height = uint32_t(height), .orientation = 1, .preview_side = 160});
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img%03d.nef", i);
        std::ofstream(dir + name, std::ios::binary) << bytes;
    }
    return 0;
}

int Nef(int want, int argc, char** argv) {
    imaging::MemoryAccount memory;
    imaging::NefLibrary library;
    for (int i = 0; i < argc; ++i) {
        imaging::DecodedImage img = imaging::DecodeNef(library, memory, argv[i], want, nullptr, nullptr, nullptr);
        if (!img.block) {
            std::fprintf(stderr, "%s: not decoded\n", argv[i]);
            return 1;
        }
    }
    return 0;
}

int Browse(const std::string& dir) {
    imaging::ImagingEngine engine;
    int pictures = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        imaging::OpenResult r = imaging::OpenImage(engine, e.path().string(), imaging::SizeRequest::LongestSide(200));
        if (!r.image) {
            std::fprintf(stderr, "%s: not opened\n", e.path().c_str());
            return 1;
        }
        ++pictures;
    }
    std::printf("%d pictures, %d raw unpacks\n", pictures, engine.nef_library().raw_unpacks.load());
    return 0;
}

// Scans pages pages one after another in one session, as a user scanning a
// pile does.
int Scan(const std::string& device, const std::string& dpi, int pages) {
    acquire::Scanner scanner;
    acquire::ScanOutcome r = scanner.Open(device);
    if (r.ok()) r = scanner.SetOption("mode", "Color");
    if (r.ok()) r = scanner.SetOption("resolution", dpi);
    for (int i = 0; i < pages && r.ok(); ++i) {
        r = scanner.Acquire([](acquire::ScannedPage&) { return true; });
        if (r.ok() && r.pages != 1) r = acquire::ScanFailure("no page");
    }
    if (!r.ok()) {
        std::fprintf(stderr, "scan failed: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc == 6) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (cmd == "nef" && argc >= 4) return Nef(std::atoi(argv[2]), argc - 3, argv + 3);
    if (cmd == "browse" && argc == 3) return Browse(argv[2]);
    if (cmd == "scan" && (argc == 4 || argc == 5)) return Scan(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1);
    std::fputs("usage: kavio-bench-acquire make DIR COUNT W H | nef WANT FILE... | browse DIR | scan DEVICE DPI\n",
               stderr);
    return 2;
}
