// The thumbnail and preview cache as the thread that owns the image table
// sees it: settings, which entry of a page loads next, and putting finished
// results into the table and the list entry. The worker side (LoadThumbnail,
// LoadPreview), the entry files and storing into pictures live in the headers
// included here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browse/image_list.h"
#include "imaging/image_table.h"
#include "imaging/open_image.h"
#include "platform/drive_type.h"
#include "thumbcache/cache_entry.h"
#include "thumbcache/make_thumbnails.h"
#include "thumbcache/store_in_image.h"
#include "thumbcache/thumbnail_loads.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio {
namespace core {
struct ConfigurationRecord;
struct FolderRecord;
}  // namespace core
namespace imaging {
class ImagingEngine;
}
}  // namespace kavio

namespace kavio::thumbcache {

// Options word: prepare cache entries in the background while idle.
inline constexpr std::uint32_t kBackgroundPreloadOption = 0x00400000;

struct CacheSettings {
    int thumbnail_size = kDefaultThumbnailSize;
    int preview_size = kDefaultPreviewSize;
    std::string thumbnail_folder;
    std::string preview_folder;
    bool thumbnails_in_cache_folder = false;
    bool previews_in_cache_folder = false;
    bool background_preload = false;

    static CacheSettings FromConfiguration(const core::ConfigurationRecord& config);
};

// Decides which thumbnail of a page the view loads next.
struct ViewLoadStep {
    int index = -1;    // entry to load now, or -1
    int delay_ms = 0;  // 1 while work is left, 10000 to retry earlier entries, 0 = stop
};
// Entries [first, last) form the page; after is the entry loaded last (-1 at the start).
ViewLoadStep NextViewLoad(const browse::ImageList& list, int first, int last, int after);
// The next entry after `after` (wrapping) that background preloading prepares, or -1.
int NextPreloadEntry(const browse::ImageList& list, int after);
// Whether background preloading may run now.
bool PreloadAllowed(const CacheSettings& settings, bool reading, bool loading);

class ThumbnailCache {
public:
    ThumbnailCache(imaging::ImagingEngine& engine, CacheSettings settings = {});

    CacheSettings settings;
    // Set at every list read from the folder's read-only browsing flag.
    bool store_in_images = true;
    // Pictures on CD-ROM drives are never written, whatever the flag says.
    void UpdateStoreInImages(const core::FolderRecord& record, platform::DriveKind kind);

    // The browser's hook: the mapped thumbnail folder of a folder of images.
    std::function<std::string(const std::string& folder)> ThumbnailFolderHook() const;

    ThumbnailRequest RequestFor(const browse::ImageListEntry& entry, bool allow_store) const;
    // Puts a finished result into the table and the entry (size, colour mode,
    // resolution, crop, caption; the thumbnail turned by its rotation and
    // shaded outside its crop). Failure leaves handle -1 and colour mode Other.
    bool Apply(ThumbnailResult&& result, browse::ImageListEntry& entry, bool keep_image = true);

    // Request, decode and apply in one go on this thread.
    bool LoadThumbnail(browse::ImageListEntry& entry, bool allow_store = true);
    // Background preloading of one entry: its description, without keeping the image.
    bool Prepare(browse::ImageListEntry& entry);
    // A preview of the entry in the image table (handle -1 on failure) with the
    // picture's description, which the preview window turns and shades by.
    struct Preview {
        imaging::ImageHandle handle = imaging::kNoImage;
        imaging::ImageInfo info;
        Source source = Source::None;
        bool damaged = false;  // the file's data stopped early: say "damaged" beside it
    };
    // allow_store false keeps the picture untouched whatever the folder allows.
    Preview LoadPreview(const browse::ImageListEntry& entry, bool allow_store = true);
    // "Regenerate Thumbnail": drops the stored blocks and the entry file and decodes again.
    bool Regenerate(browse::ImageListEntry& entry);
    // Entries outside the list: a stale entry file is deleted before use.
    void PrepareScratch(const browse::ImageListEntry& entry);

    MakeThumbnailsReport MakeThumbnails(const MakeThumbnailsOptions& options, const ProgressFn& progress);

    // Pictures decoded by the full decoder (not from an entry or a stored block).
    int decodes() const { return decodes_; }
    int entry_hits() const { return entry_hits_; }
    int stored_hits() const { return stored_hits_; }

private:
    imaging::ImagingEngine& engine_;
    int decodes_ = 0;
    int entry_hits_ = 0;
    int stored_hits_ = 0;
};

}  // namespace kavio::thumbcache
