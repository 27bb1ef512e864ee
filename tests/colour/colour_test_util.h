// Small pictures and folders the colour tests build for themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/picture.h"

namespace kavio::colour::testing {

// An owned bottom-up picture with padded rows.
struct Picture {
    std::vector<uint8_t> bytes;
    PictureView view;
    Picture(int32_t w, int32_t h, int channels) {
        // Rows are padded up to a multiple of 4 bytes: w = 3 and channels = 3 give 9 bytes,
        // rounded up to a stride of 12.
        const std::size_t stride = (static_cast<std::size_t>(w) * channels + 3) & ~std::size_t(3);
        bytes.assign(stride * h, 0);
        view = {bytes.data(), w, h, channels, stride};
    }
    // A copy must point view.rows at its own bytes; otherwise it would keep writing into the
    // source's buffer.
    Picture(const Picture& o) : bytes(o.bytes), view(o.view) { view.rows = bytes.data(); }
    Picture& operator=(const Picture& o) {
        bytes = o.bytes;
        view = o.view;
        view.rows = bytes.data();
        return *this;
    }
    uint8_t* px(int32_t x, int32_t y) { return view.row(y) + static_cast<std::size_t>(x) * view.channels; }
    void Fill(uint8_t b, uint8_t g, uint8_t r) {
        for (int32_t y = 0; y < view.height; ++y)
            for (int32_t x = 0; x < view.width; ++x) {
                uint8_t* p = px(x, y);
                p[0] = b;
                // On a one-channel picture only b is written, into the single byte of each pixel.
                if (view.channels >= 3) {
                    p[1] = g;
                    p[2] = r;
                }
            }
    }
};

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag) {
        // The process id keeps folders of parallel test runs apart, and a folder left by an
        // earlier run is removed before it is made again.
        path = std::filesystem::temp_directory_path() / ("kavio-colour-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // The folder is removed with everything the test wrote in it.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string str() const { return path.string(); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

}  // namespace kavio::colour::testing
