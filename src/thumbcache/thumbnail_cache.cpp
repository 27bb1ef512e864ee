/*
 * The owning thread's side of thumbnail and preview loading. It turns configuration into clamped
 * settings, picks which list entry a page or background preloading loads next, and builds requests
 * from list entries. LoadThumbnail, Prepare and Regenerate run the shared loader on this thread
 * and pass its result through Apply, which fills the image table and the entry and counts where
 * the result came from. store_in_images, set by UpdateStoreInImages, gates every write into the
 * pictures themselves. The constructor settles interrupted stores before any load runs.
 */
#include "thumbcache/thumbnail_cache.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "browse/file_helpers.h"
#include "core/configuration.h"
#include "core/folder_record.h"
#include "imaging/file_readers.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "thumbcache/store_journal.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::thumbcache {

using imaging::ImageHandle;
using imaging::ImageInfo;
using imaging::kNoImage;

CacheSettings CacheSettings::FromConfiguration(const core::ConfigurationRecord& c) {
    CacheSettings s;
    s.thumbnail_size = ClampThumbnailSize(c.thumbnail_size);
    s.preview_size = ClampPreviewSize(c.preview_size);
    s.thumbnail_folder = c.thumbnail_folder;
    s.preview_folder = c.preview_folder;
    s.thumbnails_in_cache_folder = (c.options & core::ConfigurationRecord::kThumbnailsInCacheFolder) != 0;
    s.previews_in_cache_folder = (c.options & core::ConfigurationRecord::kPreviewsInCacheFolder) != 0;
    s.background_preload = (c.options & kBackgroundPreloadOption) != 0;
    return s;
}

// Checks the page entries after `after` first, then wraps to the earlier ones. An entry needs
// loading when it has no thumbnail handle and its colour mode is not Other, which Apply sets on
// failures and sounds. Example with page [0,20) and after 5: entries 6..19 are checked first, and
// a hit at 8 gives {8,1}. If only entry 3 still needs one, the result is {-1,10000}, a later retry
// rather than a load now. If nothing is left, the result is {-1,0}.
ViewLoadStep NextViewLoad(const browse::ImageList& list, int first, int last, int after) {
    // Clamps the page to the list so neither loop indexes outside it.
    first = std::max(first, 0);
    last = std::min(last, list.count());
    auto needs = [&](int i) {
        const browse::ImageListEntry& e = list[i];
        return e.thumbnail < 0 && e.colour_mode != browse::ColourMode::Other;
    };
    for (int i = std::max(after + 1, first); i < last; ++i)
        if (needs(i)) return {i, 1};
    for (int i = first; i < std::min(after + 1, last); ++i)
        if (needs(i)) return {-1, 10000};
    return {-1, 0};
}

// Walks the list once, circularly, starting just after `after`, and checks `after` itself last. An
// out-of-range `after` starts at n-1, so the walk begins at 0. Example with n=5 and after 3:
// entries 4,0,1,2,3 are tried. It picks entries with no handle, no width yet (not yet prepared), a
// colour mode other than Other, and a cache path to write to.
int NextPreloadEntry(const browse::ImageList& list, int after) {
    const int n = list.count();
    if (n == 0) return -1;
    const int start = after < 0 || after >= n ? n - 1 : after;
    for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const browse::ImageListEntry& e = list[i];
        if (e.thumbnail < 0 && e.width == 0 && e.colour_mode != browse::ColourMode::Other &&
            !e.thumb_cache_path.empty())
            return i;
    }
    return -1;
}

// Preloading needs both options set and never runs while a list is being read or a load is in
// progress.
bool PreloadAllowed(const CacheSettings& s, bool reading, bool loading) {
    return s.background_preload && s.thumbnails_in_cache_folder && !reading && !loading;
}

ThumbnailCache::ThumbnailCache(imaging::ImagingEngine& engine, CacheSettings s)
    : settings(std::move(s)), engine_(engine) {
    // Stores a crash interrupted are settled once at the start, before pictures are shown.
    StoreJournal().RecoverAll();
}

void ThumbnailCache::UpdateStoreInImages(const core::FolderRecord& record, platform::DriveKind kind) {
    // Writing into pictures is refused for a read-only folder record or a CD-ROM drive, whatever
    // else holds.
    store_in_images = !(record.flags & core::FolderRecord::kReadOnly) && kind != platform::DriveKind::CdRom;
}

std::function<std::string(const std::string&)> ThumbnailCache::ThumbnailFolderHook() const {
    // The lambda captures this, so the cache must outlive the returned function. An empty
    // thumbnail folder maps every folder to an empty string.
    return [this](const std::string& folder) {
        if (settings.thumbnail_folder.empty()) return std::string();
        return MapToCacheFolder(settings.thumbnail_folder, folder, false);
    };
}

ThumbnailRequest ThumbnailCache::RequestFor(const browse::ImageListEntry& entry, bool allow_store) const {
    ThumbnailRequest rq;
    rq.path = entry.path;
    rq.cache_path = entry.thumb_cache_path;
    rq.type = entry.type;
    rq.stamp = entry.stamp;
    // Sizes are clamped again here because settings is a public field that may be set without
    // FromConfiguration.
    rq.size = ClampThumbnailSize(settings.thumbnail_size);
    rq.preview_size = ClampPreviewSize(settings.preview_size);
    // A store happens only when both the folder and the caller allow it.
    rq.store_in_image = store_in_images && allow_store;
    rq.services = engine_.ShareServices();
    return rq;
}

bool ThumbnailCache::Apply(ThumbnailResult&& r, browse::ImageListEntry& entry, bool keep_image) {
    switch (r.source) {
        case Source::Decoded: ++decodes_; break;
        case Source::CacheEntry: ++entry_hits_; break;
        case Source::StoredBlock: ++stored_hits_; break;
        case Source::None: break;
    }
    // The old handle, the loaded flag and the caption are cleared before r is inspected, so a
    // failed reload leaves no stale image behind.
    if (entry.thumbnail >= 0) engine_.table.FreeImage(entry.thumbnail);
    entry.thumbnail = kNoImage;
    entry.state_flags &= std::uint8_t(~browse::ImageListEntry::kThumbnailLoaded);
    entry.caption = {};
    if (!r.ok) {
        entry.colour_mode = browse::ColourMode::Other;
        return false;
    }
    // A result type of 0 keeps the entry's existing type.
    if (r.type != 0) entry.type = r.type;
    // Our own stored thumbnail changed the file's inode time; that is no change of the picture.
    if (r.stored_in_image && entry.change_time != 0) {
        struct stat st {};
        if (::stat(entry.path.c_str(), &st) == 0)
            entry.change_time = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    entry.caption.stream = r.caption.stream;
    entry.caption.resources = r.caption.resources;
    entry.caption.envelope = r.caption.envelope;
    entry.caption.trailer = r.caption.trailer;
    entry.caption.read = true;
    // A sound keeps its caption and counts as success. Colour mode Other stops NextViewLoad from
    // asking for it again.
    if (r.sound) {
        entry.colour_mode = browse::ColourMode::Other;
        return true;
    }
    const ImageInfo& i = r.info;
    entry.width = i.width;
    entry.height = i.height;
    // Maps 1 channel to Gray, 3 to Rgb and 4 to Cmyk; any other count becomes Other.
    entry.colour_mode = i.channels == 1   ? browse::ColourMode::Gray
                        : i.channels == 3 ? browse::ColourMode::Rgb
                        : i.channels == 4 ? browse::ColourMode::Cmyk
                                          : browse::ColourMode::Other;
    // Resolutions below 10 are taken as 180, and values above 2000 are capped. For example, 0
    // becomes 180, 72 stays 72 and 3000 becomes 2000.
    entry.resolution = i.resolution < 10 ? 180.0 : std::min(i.resolution, 2000.0);
    entry.crop = {i.crop_left, i.crop_top, i.crop_right, i.crop_bottom};
    // The Prepare path stops here: the description is set, but no handle is stored and the loaded
    // flag stays clear.
    if (!keep_image) return true;
    const ImageHandle h = StorePixels(engine_, r.pixels);
    if (h == kNoImage) {
        entry.colour_mode = browse::ColourMode::Other;
        return false;
    }
    // The rotation is rounded first, so 89.6 turns by 90. Angles outside the listed quarter turns,
    // including 0, leave the image as decoded.
    const int angle = int(std::lround(i.rotation));
    if (angle == 90 || angle == 180 || angle == 270 || angle == -180) imaging::RotateImage(engine_.table, h, angle);
    imaging::ApplyCropShade(engine_.table, h, i, true);
    entry.thumbnail = h;
    entry.state_flags |= browse::ImageListEntry::kThumbnailLoaded;
    return true;
}

bool ThumbnailCache::LoadThumbnail(browse::ImageListEntry& entry, bool allow_store) {
    return Apply(thumbcache::LoadThumbnail(RequestFor(entry, allow_store)), entry);
}

bool ThumbnailCache::Prepare(browse::ImageListEntry& entry) {
    // allow_store false and keep_pixels false mean only the entry file and the description are
    // produced; the picture is never written.
    ThumbnailRequest rq = RequestFor(entry, false);
    rq.keep_pixels = false;
    return Apply(thumbcache::LoadThumbnail(rq), entry, false);
}

ThumbnailCache::Preview ThumbnailCache::LoadPreview(const browse::ImageListEntry& entry, bool allow_store) {
    PreviewRequest rq;
    rq.path = entry.path;
    rq.type = entry.type;
    rq.stamp = entry.stamp;
    rq.size = ClampPreviewSize(settings.preview_size);
    rq.thumbnail_size = ClampThumbnailSize(settings.thumbnail_size);
    // A preview entry file is used only when previews go to a cache folder and that folder is set.
    if (settings.previews_in_cache_folder && !settings.preview_folder.empty())
        rq.cache_path = CacheEntryPath(settings.preview_folder, entry.path);
    rq.store_in_image = store_in_images && allow_store;
    rq.services = engine_.ShareServices();
    ThumbnailResult r = thumbcache::LoadPreview(rq);
    Preview p;
    p.source = r.source;
    // Only full decodes are counted here; entry and stored-block hits of previews are not.
    if (r.source == Source::Decoded) ++decodes_;
    // On failure the handle stays kNoImage. The entry is never touched here, and the caller owns
    // any handle returned.
    if (!r.ok) return p;
    p.info = r.info;
    p.damaged = r.damaged;
    p.handle = StorePixels(engine_, r.pixels);
    return p;
}

bool ThumbnailCache::Regenerate(browse::ImageListEntry& entry) {
    const std::string& path = entry.path;
    // A folder browsed read-only (or a CD) keeps its pictures as they are:
    // only the cache entry is made again.
    if (!store_in_images) {
        // Only the entry file is deleted, and the reload is barred from storing into the picture.
        if (!entry.thumb_cache_path.empty()) ::unlink(entry.thumb_cache_path.c_str());
        return LoadThumbnail(entry, false);
    }
    // Settles an interrupted store before the picture's blocks are read.
    StoreJournal().RecoverPath(path);
    metadata::IptcRecord caption;
    metadata::CaptionSource where = metadata::CaptionSource::kNone;
    // The caption and saved settings are read before the blocks are cut off, since either may live
    // only in the appended chain.
    metadata::ReadCaption(path, caption, &where);
    std::optional<metadata::EditSettings> old_settings;
    if (auto s = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings)) {
        metadata::EditSettings es;
        if (metadata::DecodeEditSettings(*s, es)) old_settings = es;
    }
    platform::FileTimes times;
    // The file times are saved so that removing and rewriting blocks leaves the picture's times as
    // they were.
    const bool have_times = platform::GetFileTimes(path, times);

    // If removal fails, nothing more is done and the entry file is kept.
    if (!metadata::RemoveAppendedBlocks(path)) return false;
    if (platform::HasResourceFork(path)) RemoveForkPictures(path);
    if (have_times) platform::SetFileTimes(path, times);

    // The camera summary is built again from the Exif data; a caption that
    // lived only in the chain just cut off is written back so it is not lost,
    // and so is a saved turn or crop, which the new decode cannot know.
    const bool exif = (imaging::FileSniff(path).flags & imaging::kSniffExif) != 0;
    bool rewrite = where == metadata::CaptionSource::kAppended && caption.HasCaption();
    // Deleting field 232 from an Exif picture's caption forces a rewrite.
    if (exif && metadata::IptcDeleteField(caption, 232)) rewrite = true;
    if (old_settings && HasSavedView(*old_settings) && caption.HasCaption()) rewrite = true;
    if (rewrite) {
        metadata::TextSaveOptions o;
        if (old_settings) o.settings = &*old_settings;
        std::string error;
        metadata::TextSave(path, caption, o, &error);
    }
    // The stale entry is deleted and the stamp refreshed because the file just changed. The reload
    // allows storing, so a fresh thumbnail is written back.
    if (!entry.thumb_cache_path.empty()) ::unlink(entry.thumb_cache_path.c_str());
    entry.stamp = platform::FileStampOf(path);
    return LoadThumbnail(entry, true);
}

void ThumbnailCache::PrepareScratch(const browse::ImageListEntry& entry) {
    if (entry.thumb_cache_path.empty() || !browse::FileExists(entry.thumb_cache_path)) return;
    // A stale entry file is deleted so the next load decodes again instead of serving the old
    // picture.
    if (!CacheEntryValid(entry.thumb_cache_path, entry.stamp, entry.path)) ::unlink(entry.thumb_cache_path.c_str());
}

}  // namespace kavio::thumbcache
