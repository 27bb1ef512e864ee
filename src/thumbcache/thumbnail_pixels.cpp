/*
 * Moves pixels between decoder output, the image table and Pixels, which owns a copy of the rows
 * and so outlives the source image or table entry. It also sharpens, JPEG-encodes and stores those
 * pixels.
 */
#include "thumbcache/thumbnail_pixels.h"

#include <algorithm>
#include <cstring>

#include "colour/filters.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "metadata/caption_file.h"

namespace kavio::thumbcache {

using imaging::DecodedImage;
using imaging::ImageHandle;
using imaging::kNoImage;

Pixels PixelsFromDecoded(const DecodedImage& img) {
    Pixels p;
    p.width = img.width;
    p.height = img.height;
    p.channels = img.channels;
    // Copies stride times height bytes, row padding included.
    const std::size_t size = img.stride() * std::size_t(img.height);
    p.rows.assign(img.rows(), img.rows() + size);
    return p;
}

Pixels PixelsFromTable(imaging::ImageTable& table, ImageHandle h) {
    Pixels p;
    std::int32_t w = 0, hh = 0;
    int bits = 0;
    std::uint8_t* rows = table.GetImageBits(h, &w, &hh, &bits);
    if (!rows) return p;
    p.width = w;
    p.height = hh;
    // The channel count comes from the bit depth, e.g. 24 bits gives 3. Null bits give an empty
    // Pixels.
    p.channels = bits / 8;
    const std::size_t size = imaging::RowStride(w, p.channels) * std::size_t(hh);
    p.rows.assign(rows, rows + size);
    // The bits are released only after the copy is complete.
    table.ReleaseImageBits(h);
    return p;
}

void SharpenPreview(Pixels& p) {
    // Only gray and RGB pixels are sharpened; CMYK and empty pixels are left untouched.
    if (p.empty() || (p.channels != 1 && p.channels != 3)) return;
    const colour::PictureView view{p.rows.data(), p.width, p.height, p.channels,
                                   imaging::RowStride(p.width, p.channels)};
    colour::SharpenThumbnail(view);
}

bool EncodePixels(const Pixels& p, double resolution, int quality, std::string* out) {
    // CMYK and empty pixels are refused here. WriteEntryFor then falls back to a raw bitmap.
    if (p.empty() || p.channels == 4) return false;
    return imaging::EncodeJpeg(p.rows.data(), p.width, p.height, p.channels, resolution, quality, {}, out);
}

ImageHandle StorePixels(imaging::ImagingEngine& engine, const Pixels& p) {
    if (p.empty()) return kNoImage;
    DecodedImage img;
    img.block = imaging::AllocPixelBlock(engine.memory, p.width, p.height, p.channels);
    if (!img.block) return kNoImage;
    img.width = p.width;
    img.height = p.height;
    img.channels = p.channels;
    // Copies the smaller of the two sizes, so a short source buffer is never read past its end.
    std::memcpy(img.rows(), p.rows.data(), std::min(p.rows.size(), img.stride() * std::size_t(p.height)));
    // Four channels are stored as CMYK converted to RGB.
    const imaging::PixelMode mode = p.channels == 1   ? imaging::PixelMode::Gray
                                    : p.channels == 4 ? imaging::PixelMode::CmykToRgb
                                                      : imaging::PixelMode::Rgb;
    return engine.table.StoreImage(std::move(img), mode);
}

std::string CaptionStream(const metadata::IptcRecord& rec) {
    // With no caption the stream is empty, so no empty caption is written.
    return rec.HasCaption() ? metadata::IptcFileStream(rec) : std::string();
}

}  // namespace kavio::thumbcache
