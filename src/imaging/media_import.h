// Movies and the still formats we have no reader of our own for (BMP, GIF,
// PNG, TGA, SGI, Photoshop composites...) go through FFmpeg. The libraries are
// loaded on first use, so programs that never open such a file never load them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imaging/image_table.h"

namespace kavio::imaging {

class MediaImporter {
public:
    virtual ~MediaImporter() = default;
    // False when the media libraries could not be loaded.
    virtual bool Available() const = 0;
    // "libavformat 59.27.100" and so on; empty when not available.
    virtual std::string Version() const = 0;
    // A still picture, or for a movie its poster frame (at one tenth of the
    // duration, or poster_seconds when that is later; exactly at poster_seconds
    // when exact_time is set). Fitted into want x want for want 1..999;
    // transparent parts are drawn on white. Channels 1 or 3.
    virtual DecodedImage Decode(MemoryAccount& account, const std::string& path, int want, ImageInfo* info, bool movie,
                                double poster_seconds = 0, bool exact_time = false) = 0;
    // A still picture from a copy of the file in memory: the second try for
    // files the path route could not open, and the route for header copies
    // patched before decoding. The bytes must outlive the call only.
    virtual DecodedImage DecodeMemory(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info) {
        (void)account, (void)bytes, (void)want, (void)info;
        return {};
    }
};

// The FFmpeg importer, loading libavformat, libavcodec, libswscale and libavutil
// at run time. Never null; Available() tells whether the libraries were found.
std::unique_ptr<MediaImporter> CreateMediaImporter();

}  // namespace kavio::imaging
