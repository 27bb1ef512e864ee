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
};
struct MakeThumbnailsReport {
    int total = 0;
    int done = 0;
    int failed = 0;
    bool cancelled = false;
};
// Progress gets (done, total) before each file; false cancels.
using ProgressFn = std::function<bool(int done, int total)>;

}  // namespace kavio::thumbcache
