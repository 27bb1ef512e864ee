// A view of picture rows as the image table keeps them: bottom-up, each row
// padded to 4 bytes, 1 byte (gray), 3 bytes (B,G,R) or 4 bytes (inverted CMYK)
// per pixel. Every colour operation works on such a view, so it serves the
// image table, decoded blocks and test buffers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavio::colour {

struct PictureView {
    uint8_t* rows = nullptr;  // first stored row (the bottom of the picture)
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;  // bytes per pixel: 1, 3 or 4
    std::size_t stride = 0;

    // Stored row y (0 = bottom of the picture).
    uint8_t* row(int32_t y) const { return rows + stride * static_cast<std::size_t>(y); }
    bool valid() const {
        return rows && width > 0 && height > 0 && (channels == 1 || channels == 3 || channels == 4) &&
               stride >= static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    }
};

// A selection mask: one byte per pixel (0 outside, 255 inside), rows stored
// like the picture's.
struct MaskView {
    const uint8_t* rows = nullptr;
    std::size_t stride = 0;
    const uint8_t* row(int32_t y) const { return rows + stride * static_cast<std::size_t>(y); }
};

// Progress of a long operation (done of total); returning false asks it to stop.
using Progress = std::function<bool(int done, int total)>;

}  // namespace kavio::colour
