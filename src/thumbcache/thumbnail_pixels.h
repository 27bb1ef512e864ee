// Small pictures passed between the cache's workers and the thread that owns
// the image table, and the conversions between them and the engine's images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_table.h"
#include "metadata/iptc_record.h"

namespace kavio::imaging {
class ImagingEngine;
struct DecodedImage;
}  // namespace kavio::imaging

namespace kavio::thumbcache {

// A bottom-up bitmap with rows padded to 4 bytes, owned by no image table.
struct Pixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> rows;
    bool empty() const { return rows.empty(); }
};

Pixels PixelsFromDecoded(const imaging::DecodedImage& img);
Pixels PixelsFromTable(imaging::ImageTable& table, imaging::ImageHandle h);
// The stored-preview sharpening (amount 75, radius 5, threshold 0); gray and
// colour rows only, others are left as they are.
void SharpenPreview(Pixels& p);
// JPEG of the pixels; false for CMYK or no pixels.
bool EncodePixels(const Pixels& p, double resolution, int quality, std::string* out);
// Copies the pixels into a new slot of the engine's table (kNoImage when they do not fit).
imaging::ImageHandle StorePixels(imaging::ImagingEngine& engine, const Pixels& p);
// The caption as its file stream, "" when it holds nothing.
std::string CaptionStream(const metadata::IptcRecord& rec);

}  // namespace kavio::thumbcache
