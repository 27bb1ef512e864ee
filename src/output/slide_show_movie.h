// "Save as Movie": the pictures of a slide show as an MP4 (H.264) movie, each
// shown for the show's delay, through the FFmpeg libraries loaded at run time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kavio::output {

struct SlideMovieOptions {
    int delay = 10;    // seconds per picture, clamped into 1..3600
    int width = 1280;  // frame size; pictures are fitted and centred on dark grey
    int height = 720;
    int frame_rate = 5;
};

// Told after each picture; returning false cancels and nothing is written.
using SlideMovieProgress = std::function<bool(int done, int total)>;

// Writes through a temporary file beside out_path, so a failed or cancelled
// run leaves an existing file as it was. A picture that cannot be read fails
// the whole movie, naming the picture.
Status WriteSlideShowMovie(const std::vector<std::string>& files, const std::string& out_path,
                           const SlideMovieOptions& options, const SlideMovieProgress& progress = {});

}  // namespace kavio::output
