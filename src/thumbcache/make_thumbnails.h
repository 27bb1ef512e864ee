// "Create thumbnails...": entries and stored thumbnails for a whole folder tree.
#pragma once

#include <functional>
#include <string>

namespace kavio::thumbcache {

struct MakeThumbnailsOptions {
    std::string folder;
    bool recurse = false;
    enum class Entries { Mapped, Chosen, None } entries = Entries::Mapped;
    std::string chosen_folder;  // with Entries::Chosen
    bool store_in_images = true;
    int jobs = 0;  // pictures decoded at once; 0: one per core
};
struct MakeThumbnailsReport {
    int total = 0;
    int done = 0;
    int failed = 0;
    bool cancelled = false;
};
// Progress is called on the calling thread with (done, total) whenever a file
// is done and at least every 100 ms meanwhile; false cancels the files not started.
using ProgressFn = std::function<bool(int done, int total)>;

}  // namespace kavio::thumbcache
