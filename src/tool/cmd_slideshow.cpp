// kavio-tool slideshow-movie: the "Save as Movie" of the slide show for
// scripts: each picture shown DELAY seconds in an MP4 movie.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error_text.h"
#include "output/slide_show.h"
#include "output/slide_show_movie.h"
#include "tool/command.h"

namespace {

using namespace kavio::output;

// Returns 2 so every parse failure can end with return Usage().
int Usage() {
    std::fprintf(stderr,
                 "usage: kavio-tool slideshow-movie FILE... --delay S --out OUT.mp4 [--size WxH]\n"
                 "  S: seconds per picture, 1..3600 (values outside are clamped); frames 1280x720 unless --size\n");
    return 2;
}

// Expects WIDTHxHEIGHT with nothing around it: "1920x1080" parses 1920, stops at the 'x', then
// parses 1080; "x720" yields width 0 and is refused, as is any width outside 16..7680 or height
// outside 16..4320.
bool ParseSize(const std::string& text, int& w, int& h) {
    char* end = nullptr;
    const long a = std::strtol(text.c_str(), &end, 10);
    if (*end != 'x') return false;
    const long b = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || a < 16 || b < 16 || a > 7680 || b > 4320) return false;
    w = static_cast<int>(a), h = static_cast<int>(b);
    return true;
}

int RunSlideshowMovie(const std::vector<std::string>& args) {
    SlideMovieOptions options;
    std::string out;
    std::vector<std::string> files;
    bool have_delay = false;
    // An option whose value is missing falls through to the dash check and shows the usage; a lone
    // "-" is kept as a file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has = i + 1 < args.size();
        if (a == "--delay" && has) {
            // ClampSlideDelay turns the text into seconds; the usage text says values outside
            // 1..3600 are clamped.
            options.delay = ClampSlideDelay(args[++i]);
            have_delay = true;
        } else if (a == "--out" && has) {
            out = args[++i];
        } else if (a == "--size" && has) {
            if (!ParseSize(args[++i], options.width, options.height)) return Usage();
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage();
        } else {
            files.push_back(a);
        }
    }
    // Files, --out and --delay are all required; --size is optional.
    if (files.empty() || out.empty() || !have_delay) return Usage();
    const kavio::Status done = WriteSlideShowMovie(files, out, options);
    if (!done.ok()) {
        std::fprintf(stderr, "kavio-tool slideshow-movie: %s\n", kavio::core::ErrorText(done.error()).c_str());
        return 1;
    }
    // The delay printed is the clamped value, not the text given.
    std::printf("%s: %zu picture(s), %d s each\n", out.c_str(), files.size(), options.delay);
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(slideshow_movie, "slideshow-movie", "slideshow-movie FILE... --delay S --out OUT.mp4 [--size WxH]",
                   RunSlideshowMovie);
