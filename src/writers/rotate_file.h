// Turning a picture on disk by a quarter turn or a half turn: JPEG content
// without recompression, TIFF and EPS content by decoding at full size,
// turning the pixels and writing the file back in its own format with its
// caption and clipping path. A kind of file that cannot be written back in its
// own format is left alone.
#pragma once

#include <string>

#include "platform/error.h"

namespace kavio::imaging {
class ImagingEngine;
}  // namespace kavio::imaging

namespace kavio::writers {

// angle: 90, 180 or 270 degrees counter-clockwise. The file is replaced
// through a new file beside it and a rename, keeps its permissions, and gets
// its modification time plus 2 seconds, so caches see a change while the date
// stays. EPS files keep their data coding (JPEG data is coded again at the
// highest quality), their screen preview and their clip. A read-only file, a
// damaged picture and a kind we cannot write back (Photoshop, Photo CD, raw,
// movies, CMYK TIFF, DCS and Lab EPS) fail with nothing changed.
bool RotatePictureOnDisk(imaging::ImagingEngine& engine, const std::string& path, int angle,
                         const std::string& history_owner, ErrorOut error = nullptr);

// The crop rectangle (percent of width and height) of a picture after its
// pixels turned counter-clockwise by angle, so the same part stays selected.
struct CropPercent {
    double left = 0, top = 0, right = 100, bottom = 100;
};
CropPercent TurnCrop(const CropPercent& crop, int angle);

}  // namespace kavio::writers
