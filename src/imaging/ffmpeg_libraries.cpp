/*
 * Loads the FFmpeg shared libraries at run time and hands their dlopen handles to callers that
 * resolve their own functions. The first call opens all four and quiets FFmpeg logging; later
 * calls return the cached result.
 */
#include "imaging/ffmpeg_libraries.h"

#include <dlfcn.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace kavio::imaging {

namespace {

// Opens a name such as libavutil.so.N for the compiled-in major N, binding symbols at once and
// keeping them local.
void* Open(const char* stem, int major) {
    const std::string soname = std::string(stem) + ".so." + std::to_string(major);
    return ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

const FfmpegLibraries* OpenFfmpegLibraries() {
    // Initialised once; a null result is cached too, so a missing library is not retried.
    static const FfmpegLibraries* const libraries = []() -> const FfmpegLibraries* {
        static FfmpegLibraries handles;
        handles.avutil = Open("libavutil", LIBAVUTIL_VERSION_MAJOR);
        handles.avcodec = Open("libavcodec", LIBAVCODEC_VERSION_MAJOR);
        handles.avformat = Open("libavformat", LIBAVFORMAT_VERSION_MAJOR);
        handles.swscale = Open("libswscale", LIBSWSCALE_VERSION_MAJOR);
        if (!handles.avutil || !handles.avcodec || !handles.avformat || !handles.swscale) return nullptr;
        using SetLevel = void (*)(int);
        if (auto set_level = reinterpret_cast<SetLevel>(::dlsym(handles.avutil, "av_log_set_level")))
            set_level(AV_LOG_QUIET);
        return &handles;
    }();
    return libraries;
}

}  // namespace kavio::imaging
