// Pictures in an image table for the editor tests.
#pragma once

#include <cstring>
#include <string>

#include "imaging/image_table.h"

namespace kavio::editor::testing {

// A slot whose pixel at (x, y) from the top is fill(x, y, channel).
template <typename Fill>
imaging::ImageRef StorePicture(imaging::ImageTable& table, int32_t w, int32_t h, int channels, Fill fill) {
    imaging::DecodedImage d;
    d.block = imaging::AllocPixelBlock(table.memory(), w, h, channels);
    d.width = w;
    d.height = h;
    d.channels = channels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) d.top_row(y)[x * channels + c] = static_cast<uint8_t>(fill(x, y, c));
    const imaging::PixelMode mode = channels == 1 ? imaging::PixelMode::Gray : imaging::PixelMode::Rgb;
    return imaging::ImageRef::Adopt(table, table.StoreImage(std::move(d), mode));
}

// Every byte of a slot's rows and its geometry, so two states compare exactly.
inline std::string RowsOf(imaging::ImageTable& table, imaging::ImageHandle h) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    const uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    if (!rows) return {};
    std::string out(reinterpret_cast<const char*>(rows),
                    imaging::RowStride(w, bits / 8) * static_cast<std::size_t>(ht));
    table.ReleaseImageBits(h);
    return out + "/" + std::to_string(w) + "x" + std::to_string(ht) + "x" + std::to_string(bits);
}

// Pixel (x, y) from the top, channel c.
inline int PixelOf(imaging::ImageTable& table, imaging::ImageHandle h, int x, int y, int c = 0) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    const uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    table.ReleaseImageBits(h);
    return rows[imaging::RowStride(w, bits / 8) * static_cast<std::size_t>(ht - 1 - y) + x * (bits / 8) + c];
}

}  // namespace kavio::editor::testing
