// TIFF pictures: our own reader of uncompressed strip files (quick, resamples
// while reading), with libtiff behind it for everything else.
#pragma once

#include <optional>
#include <string>

#include "imaging/caption_blocks.h"
#include "imaging/image_table.h"
#include "metadata/appended_blocks.h"

namespace kavio::imaging {

// Largest side and pixel count any TIFF reader accepts; larger claims are
// refused before anything is allocated for them.
constexpr int32_t kMaxTiffSide = 65535;
constexpr uint64_t kMaxTiffPixels = 400'000'000;

// The strip reader. For want 1..999 the rows are shrunk while reading. CMYK
// comes back as 4 inverted channels (0 = full ink). Empty when the file is not
// one it reads (compressed, tiled, odd sample sizes, damaged). progress, when
// given, hears of every 32 rows read and of the last; returning false cancels
// the read, which then fails.
DecodedImage ReadTiffStrips(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info,
                            RawCaption* caption, const ProgressFn* progress = nullptr);

// Size, channels and resolution from the first directory alone, reading no
// pixels (for indexing whole archives); false when it is not a TIFF or has no size.
bool ReadTiffInfo(const metadata::ByteSource& src, ImageInfo* info);

// The libtiff route (any compression, tiles, palettes); errors stay with the handle.
DecodedImage ReadTiffLibrary(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                             RawCaption* caption, const ProgressFn* progress = nullptr);
DecodedImage ReadTiffLibraryMemory(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info,
                                   RawCaption* caption, const ProgressFn* progress = nullptr);

// What a rewrite of the file in place would have to carry over besides its
// pixels: sample layout, page count and its own colour profile.
struct TiffLayout {
    int bits = 0;     // per sample
    int samples = 0;  // per pixel, extra ones included
    int extra = 0;    // alpha and other extra samples
    int pages = 0;
    std::string icc;  // the embedded profile, empty without one
};
std::optional<TiffLayout> ReadTiffLayout(const std::string& path);

// Strip reader first, then libtiff.
DecodedImage ReadTiffFile(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                          RawCaption* caption, const ProgressFn* progress = nullptr);

// CIELab (L 0..255, a and b signed) to B,G,R, for readers that meet Lab data.
void LabToBgr(uint8_t l, int8_t a, int8_t b, uint8_t* bgr);

}  // namespace kavio::imaging
