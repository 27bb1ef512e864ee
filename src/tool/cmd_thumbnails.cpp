// kavio-tool make-thumbnails: "Create thumbnails..." from the command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browse/file_helpers.h"
#include "imaging/open_image.h"
#include "thumbcache/thumbnail_cache.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

// Both outputs start off, so the check after parsing can demand at least one of --cache and
// --store-in-images.
int MakeThumbnails(const std::vector<std::string>& args) {
    thumbcache::MakeThumbnailsOptions o;
    o.store_in_images = false;
    o.entries = thumbcache::MakeThumbnailsOptions::Entries::None;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--sub") {
            o.recurse = true;
        } else if (a == "--store-in-images") {
            o.store_in_images = true;
        } else if (a == "--jobs" && i + 1 < args.size()) {
            // --jobs takes 1..256; "0", "300" or "4x" end with exit code 2. A --jobs or --cache
            // with no value after it is reported as an unknown option.
            const std::string& n = args[++i];
            char* end = nullptr;
            const long jobs = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || jobs < 1 || jobs > 256) {
                std::fprintf(stderr, "kavio-tool make-thumbnails: --jobs wants a number from 1 to 256, not '%s'\n",
                             n.c_str());
                return 2;
            }
            o.jobs = static_cast<int>(jobs);
        } else if (a == "--cache" && i + 1 < args.size()) {
            o.entries = thumbcache::MakeThumbnailsOptions::Entries::Chosen;
            o.chosen_folder = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kavio-tool make-thumbnails: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (o.folder.empty()) {
            o.folder = a;
        } else {
            std::fprintf(stderr, "kavio-tool make-thumbnails: only one folder\n");
            return 2;
        }
    }
    if (o.folder.empty()) {
        std::fprintf(stderr,
                     "usage: kavio-tool make-thumbnails FOLDER [--sub] [--store-in-images] [--cache DIR] [--jobs N]\n");
        return 2;
    }
    // Exit code 1 when the path is not a folder, 2 for wrong arguments.
    if (!browse::IsFolder(o.folder)) {
        std::fprintf(stderr, "kavio-tool make-thumbnails: %s is not a folder\n", o.folder.c_str());
        return 1;
    }
    if (o.entries == thumbcache::MakeThumbnailsOptions::Entries::None && !o.store_in_images) {
        std::fprintf(stderr, "kavio-tool make-thumbnails: give --cache DIR, --store-in-images or both\n");
        return 2;
    }

    imaging::ImagingEngine engine;
    thumbcache::ThumbnailCache cache(engine);
    // Standard error is checked once to pick the progress style for the whole run.
    const bool tty = ::isatty(2) != 0;
    // Starts at -1 so the first callback always prints, even at tenth 0.
    int shown = -1;
    const thumbcache::MakeThumbnailsReport r = cache.MakeThumbnails(o, [&](int done, int total) {
        // A terminal gets one line rewritten in place; a log gets a line per tenth.
        const int tenth = total > 0 ? done * 10 / total : 10;
        if (tty) {
            std::fprintf(stderr, "\rCreating thumbnails.... %d/%d", done, total);
        } else if (tenth != shown) {
            std::fprintf(stderr, "Creating thumbnails.... %d/%d\n", done, total);
            shown = tenth;
        }
        // Always true, so the tool never asks MakeThumbnails to stop.
        return true;
    });
    // Ends the line that the \r updates kept rewriting.
    if (tty) std::fprintf(stderr, "\n");
    // Thumbnails made are done minus failed; any failure makes the exit code 1.
    std::printf("%d files, %d thumbnails, %d decoded, %d failed\n", r.total, r.done - r.failed, cache.decodes(),
                r.failed);
    return r.failed > 0 ? 1 : 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(
    make_thumbnails, "make-thumbnails",
    "make-thumbnails FOLDER [--sub] [--store-in-images] [--cache DIR] [--jobs N]   create thumbnails of a "
    "folder, N pictures at once (default: one per core)",
    MakeThumbnails);

}  // namespace kavio::tool
