// Pictures and folders the imaging tests build for themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/image_table.h"
#include "imaging/jpeg_codec.h"

namespace kavio::imaging::testing {

// A temporary folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag) {
        path = std::filesystem::temp_directory_path() / ("kavio-img-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A smooth gradient picture (top row first: red rises left to right, green top
// to bottom, blue constant), as a decoded block.
inline DecodedImage Gradient(MemoryAccount& m, int32_t w, int32_t h, int channels) {
    DecodedImage d;
    d.block = AllocPixelBlock(m, w, h, channels);
    d.width = w;
    d.height = h;
    d.channels = channels;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.top_row(y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t r = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            const uint8_t g = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            if (channels == 1) row[x] = r;
            else if (channels == 3) {
                row[3 * x] = 64;
                row[3 * x + 1] = g;
                row[3 * x + 2] = r;
            } else {
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = 200;
                row[4 * x + 3] = 240;
            }
        }
    }
    return d;
}

inline std::string GradientJpeg(int32_t w, int32_t h, int channels, int quality = 90, std::string_view app13 = {}) {
    MemoryAccount m;
    DecodedImage d = Gradient(m, w, h, channels);
    std::string out;
    EncodeJpeg(d.rows(), w, h, channels, 300, quality, app13, &out);
    return out;
}

}  // namespace kavio::imaging::testing
