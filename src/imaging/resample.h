// One streaming resampler for every size change: source rows go in one at a
// time, destination rows come out, so a reader can shrink while it decodes and
// never holds more than a few source rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/image_table.h"

namespace kavio::imaging {

enum ResampleMethod { kNearest = 1, kBilinear = 2, kHighQuality = 3, kBoxRow = 4, kAutomatic = 5 };

// Error codes of CreateResampler.
enum ResampleError {
    kResampleNoMemory = -1,
    kResampleBadSize = -2,
    kResampleBadDepth = -3,
    kResampleBadMethod = -4,
    kResampleBadScale = -5
};

class Resampler;

struct ResamplerResult {
    std::unique_ptr<Resampler> state;
    int error = 0;  // 0, or a ResampleError
};

// Destination size is in/out: with scale > 0 it is computed as round(source x scale).
ResamplerResult CreateResampler(int32_t src_w, int32_t src_h, int32_t* dst_w, int32_t* dst_h, double scale, int method,
                                int bytes_per_pixel);

class Resampler {
public:
    // Feeds source row (the one asked for last time, starting with 0); sets
    // *produced when dst_row was written. Returns the next source row wanted,
    // or the source height when every destination row is done.
    int ResampleRow(const uint8_t* src_row, uint8_t* dst_row, bool* produced);
    int method() const { return method_; }
    int32_t dst_width() const { return dw_; }
    int32_t dst_height() const { return dh_; }
    bool done() const { return dst_cursor_ >= dh_; }
    // The source row to feed first.
    int first_wanted() const { return src_cursor_; }

    struct Axis {
        int taps = 1;
        std::vector<int32_t> index;  // taps entries per destination position, clamped
        std::vector<int32_t> weight;
        std::vector<int32_t> norm;  // per destination position
    };

private:
    friend ResamplerResult CreateResampler(int32_t, int32_t, int32_t*, int32_t*, double, int, int);
    void Horizontal(const uint8_t* src, uint8_t* out) const;
    int NextWanted() const;

    int32_t sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    double scale_ = 1.0;
    int method_ = 1;
    int bpp_ = 3;
    int src_cursor_ = 0;
    int dst_cursor_ = 0;
    Axis x_, y_;
    // Horizontally resampled source rows, one per vertical tap (ring by index).
    std::vector<uint8_t> lines_;
    std::vector<int32_t> line_tag_;
};

// Largest size with the picture's aspect ratio inside the box.
void FitSize(int32_t box_w, int32_t box_h, int32_t w, int32_t h, int32_t* out_w, int32_t* out_h);

// Where a picture is drawn inside a rectangle: fitted with FitSize when it is
// larger than the rectangle (or always when fit is set), else at its own size;
// centred, offsets never negative.
struct Placement {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
Placement PlaceInRect(int32_t rect_w, int32_t rect_h, int32_t w, int32_t h, bool fit);

// Resamples a whole decoded picture (any bytes per pixel); empty on failure.
DecodedImage ResampleBlock(MemoryAccount& account, const DecodedImage& src, int32_t dst_w, int32_t dst_h, int method);

// Top-down source row y of a picture held anywhere (a library's buffer, a
// locked slot), read in place.
using SourceRows = std::function<const uint8_t*(int32_t y)>;

// What happens to each destination row. store, when set, moves the finished
// row into the block (a colour-order change on the way); rows_done hears how
// many rows are in the block and stops the resample (empty result) by
// returning false.
struct ResampleSink {
    std::function<void(const uint8_t* row, uint8_t* out, int32_t width)> store;
    std::function<bool(int32_t rows)> rows_done;
};

// The same resample over rows read through source, bytes_per_pixel bytes per
// pixel, without copying the source into a block first.
DecodedImage ResampleBlock(MemoryAccount& account, int32_t src_w, int32_t src_h, int bytes_per_pixel,
                           const SourceRows& source, int32_t dst_w, int32_t dst_h, int method,
                           const ResampleSink& sink = {});

// Fits a raw block into longest x longest (method 2 for 4-channel blocks,
// automatic otherwise). Returns false and leaves the block unchanged when the
// resampler cannot be made.
bool ScaleBlockToFit(MemoryAccount& account, DecodedImage& image, int32_t longest);

// Slot operations: each builds a new block and replaces the slot, so handles
// stay valid; false leaves the slot unchanged.
bool ResampleImage(ImageTable& table, ImageHandle h, int32_t dst_w, int32_t dst_h, int method);
bool ShrinkToFit(ImageTable& table, ImageHandle h, int32_t longest, bool fast);
bool CropImage(ImageTable& table, ImageHandle h, double left, double top, double right, double bottom);
// The pixels a crop from one edge to the other (percent of size) keeps, as
// CropImage counts them: each edge on its nearest pixel line.
int64_t CroppedLength(int32_t size, double from_percent, double to_percent);
// angle: 90, 180, 270 counter-clockwise, or -180 for a left-right mirror.
bool RotateImage(ImageTable& table, ImageHandle h, int angle);
// Turns the slot's pixels by the picture's stored display turn (info.rotation)
// and clears it, so the slot holds the picture as the user sees it; its crop
// is measured on that picture already. False leaves slot and info unchanged.
bool ApplyStoredTurn(ImageTable& table, ImageHandle h, ImageInfo& info);
// The same turn on a raw decoded block.
DecodedImage RotateBlock(MemoryAccount& account, const DecodedImage& src, int angle);

// Lightens the pixels outside the crop rectangle and darkens its border line
// (on = true), or undoes that (on = false). Nothing happens for a full or tiny crop.
bool ApplyCropShade(ImageTable& table, ImageHandle h, const ImageInfo& crop, bool on);

}  // namespace kavio::imaging
