// What a picture's headers say about it, read without decoding any pixels:
// the index server probes every file of an archive this way.
#pragma once

#include <string>

#include "imaging/image_table.h"

namespace kavio::imaging {

class PictureSource;

struct ProbeResult {
    ImageInfo info;               // width, height, channels; resolution in dpi
    bool has_resolution = false;  // the file states its resolution
    int exif_orientation = 1;     // 1..8, JPEG only
    // The saved settings' turn (counter-clockwise degrees, -180 = mirrored).
    double rotation = 0;

    // True when the picture shows taller than wide once turned.
    bool Portrait() const;
};

// JPEG (frame header, JFIF density, Exif orientation), TIFF (first
// directory), Photoshop (header and resolution resource), EPS (comments and
// image description), and the saved settings block of any picture. False
// when nothing gave a size.
bool ProbeImage(PictureSource& src, ProbeResult* out);
bool ProbeImageFile(const std::string& path, ProbeResult* out);

}  // namespace kavio::imaging
