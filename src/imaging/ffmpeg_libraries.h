#pragma once

namespace kavio::imaging {

// Handles of the FFmpeg libraries this build was compiled against, opened
// with dlopen on first use so that neither kavio nor kavio-tool pays for them
// at start. Both the movie importer and the slide-show movie writer resolve
// their own functions from these handles.
struct FfmpegLibraries {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
    void* swscale = nullptr;
};

// Opens the four libraries once per process (the handles are kept for the
// life of the process, as the resolved pointers are) and silences FFmpeg's
// own logging. Null when one of them is missing.
const FfmpegLibraries* OpenFfmpegLibraries();

}  // namespace kavio::imaging
