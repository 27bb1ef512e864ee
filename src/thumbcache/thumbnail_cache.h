// The thumbnail and preview cache: where the small copies of a picture live
// (blocks appended to the picture, or entry files under the thumbnail and
// preview folders), the entry file layout, and loading a thumbnail or preview
// the cheapest way.
//
// Decoding is a plain function over a request (LoadThumbnail, LoadPreview) that
// touches no process-wide state, so the shell can run it on worker threads;
// storing the result into the image table and the list entry (ThumbnailCache)
// stays with the thread that owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/file_types.h"
#include "browse/image_list.h"
#include "imaging/image_table.h"
#include "imaging/open_image.h"
#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"
#include "platform/drive_type.h"
#include "platform/file_times.h"

namespace kavio {
struct ConfigurationRecord;
struct FolderRecord;
namespace imaging {
class ImagingEngine;
}
}  // namespace kavio

namespace kavio::thumbcache {

inline constexpr int kDefaultThumbnailSize = 200;
inline constexpr int kDefaultPreviewSize = 800;
int ClampThumbnailSize(int size);  // 100..300
int ClampPreviewSize(int size);    // 400..900

// Quality of the JPEGs we write: cache entries, stored thumbnails, stored previews.
inline constexpr int kEntryQuality = 90;
inline constexpr int kStoredThumbnailQuality = 80;
inline constexpr int kStoredPreviewQuality = 70;
// JPEG files below this size without a chain decode quickly and get nothing stored.
inline constexpr std::uint64_t kSmallJpegLimit = 50000;
// Longest side a cached thumbnail is ever decoded to.
inline constexpr int kMaxEntryDecode = 1000;
// Options word: prepare cache entries in the background while idle.
inline constexpr std::uint32_t kBackgroundPreloadOption = 0x00400000;

// root + "/" + the folder's absolute path with doubled slashes collapsed and
// no trailing slash; with create, missing folders of the result are made.
std::string MapToCacheFolder(const std::string& root, const std::string& folder, bool create);
// The entry file of an image: its mapped folder + "/" + the image's file name
// ("" without a root).
std::string CacheEntryPath(const std::string& root, const std::string& image_path);

// ---- Entry files -------------------------------------------------------

enum class EntryKind { Jpeg, StoredBlock, RawBitmap, Sound };

inline constexpr std::string_view kStoredBlockTag = "XTYP";
inline constexpr std::string_view kRawBitmapTag = "MDIB";
inline constexpr std::size_t kSoundPlaceholderSize = 512;

struct CacheEntry {
    EntryKind kind = EntryKind::Jpeg;
    FileType type = 0;    // StoredBlock: the picture's type
    std::string picture;  // JPEG bytes, or the raw bitmap (header, palette, rows)
    std::string caption;  // IPTC stream; empty = no caption block
    std::optional<metadata::EditSettings> settings;
};

std::string EncodeCacheEntry(const CacheEntry& entry);
// False when the bytes hold no usable picture (and are not a sound entry).
bool DecodeCacheEntry(std::string_view bytes, CacheEntry& out);
// A raw bottom-up bitmap as an entry stores it (40-byte header, gray palette
// for 8-bit, padded rows).
std::string EncodeRawBitmap(const std::uint8_t* rows, std::int32_t width, std::int32_t height, int channels);

// Writes the entry through a temporary file (creating folders) and gives it the
// picture's stamp as its time.
bool WriteCacheEntryFile(const std::string& entry_path, std::string_view bytes, FileStamp stamp);
// The entry exists and its time equals the picture's stamp.
bool CacheEntryValid(const std::string& entry_path, FileStamp stamp);

// Writes the picture of an image-table slot as an entry (JPEG at quality 90,
// or the raw bitmap) with the caption and the picture's description.
bool WriteCacheEntry(imaging::ImageTable& table, imaging::ImageHandle h, const std::string& entry_path,
                     const metadata::IptcRecord& caption, const imaging::ImageInfo& info, EntryKind kind,
                     FileStamp stamp);

using imaging::InfoFromSettings;
using imaging::SettingsFromInfo;

// ---- Storing into the picture -------------------------------------------

inline constexpr int kStored = 1;
inline constexpr int kStoreExcluded = -1;      // type or size excludes it, or the file cannot be opened
inline constexpr int kStorePositionError = -2; // writing the blocks failed; the picture's content is intact
inline constexpr std::string_view kPositionErrorText = "Error: File position could not be set";

// Whether a picture may carry stored blocks at all (not text, not a small JPEG
// without a chain).
bool MayStoreInImage(const std::string& path, FileType type);

// Appends (replaces) the thumbnail or preview block; the picture's own bytes
// are never rewritten, and the file's and its folder's times are put back.
int StoreThumbnailInImage(const std::string& path, FileType type, std::string_view jpeg,
                          const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                          std::string* error = nullptr);
int StorePreviewInImage(const std::string& path, FileType type, std::string_view jpeg,
                        const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                        std::string* error = nullptr);

// The same from an image-table slot (encoded at quality 80 and 70), for
// callers that refresh the stored copies of an edited picture.
int StoreThumbnailInImage(const std::string& path, FileType type, imaging::ImageTable& table,
                          imaging::ImageHandle h, const imaging::ImageInfo& info, const metadata::IptcRecord& caption);
int StorePreviewInImage(const std::string& path, FileType type, imaging::ImageTable& table, imaging::ImageHandle h,
                        const imaging::ImageInfo& info, const metadata::IptcRecord& caption);

// ---- The worker side ----------------------------------------------------

enum class Source { None, CacheEntry, StoredBlock, Decoded };

// A bottom-up bitmap with rows padded to 4 bytes, owned by no image table.
struct Pixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> rows;
    bool empty() const { return rows.empty(); }
};

struct ThumbnailRequest {
    std::string path;
    std::string cache_path;  // "" = no entry file
    FileType type = 0;       // 0 = classify by name
    FileStamp stamp = 0;     // 0 = take it from the file
    int size = kDefaultThumbnailSize;
    int preview_size = kDefaultPreviewSize;
    bool store_in_image = false;  // write a decoded thumbnail back into the picture
    bool keep_pixels = true;      // false: only the entry file and the picture's description
};

struct ThumbnailResult {
    bool ok = false;
    Source source = Source::None;
    Pixels pixels;
    imaging::ImageInfo info;  // the picture's own size, rotation and crop
    bool info_known = false;
    FileType type = 0;
    metadata::IptcRecord caption;
    bool entry_written = false;
    bool stored_in_image = false;
    bool sound = false;
};

// Loads a thumbnail: a valid entry file first, else the picture (its stored
// blocks, else the decoder), writing the entry and, when asked, the stored
// thumbnail. Safe to run on any thread; it shares nothing with other calls.
ThumbnailResult LoadThumbnail(const ThumbnailRequest& request);

struct PreviewRequest {
    std::string path;
    std::string cache_path;  // preview entry file, "" = none
    FileType type = 0;
    FileStamp stamp = 0;
    int size = kDefaultPreviewSize;
    int thumbnail_size = kDefaultThumbnailSize;
    bool store_in_image = false;
};
ThumbnailResult LoadPreview(const PreviewRequest& request);

// ---- The owning thread's side ------------------------------------------

struct CacheSettings {
    int thumbnail_size = kDefaultThumbnailSize;
    int preview_size = kDefaultPreviewSize;
    std::string thumbnail_folder;
    std::string preview_folder;
    bool thumbnails_in_cache_folder = false;
    bool previews_in_cache_folder = false;
    bool background_preload = false;

    static CacheSettings FromConfiguration(const ConfigurationRecord& config);
};

// "Create thumbnails..." options.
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

// Decides which thumbnail of a page the view loads next.
struct ViewLoadStep {
    int index = -1;     // entry to load now, or -1
    int delay_ms = 0;   // 1 while work is left, 10000 to retry earlier entries, 0 = stop
};
// Entries [first, last) form the page; after is the entry loaded last (-1 at the start).
ViewLoadStep NextViewLoad(const ImageList& list, int first, int last, int after);
// The next entry after `after` (wrapping) that background preloading prepares, or -1.
int NextPreloadEntry(const ImageList& list, int after);
// Whether background preloading may run now.
bool PreloadAllowed(const CacheSettings& settings, bool reading, bool loading);

class ThumbnailCache {
public:
    ThumbnailCache(imaging::ImagingEngine& engine, CacheSettings settings = {});

    CacheSettings settings;
    // Set at every list read from the folder's read-only browsing flag.
    bool store_in_images = true;
    // Pictures on CD-ROM drives are never written, whatever the flag says.
    void UpdateStoreInImages(const FolderRecord& record, platform::DriveKind kind);

    // The browser's hook: the mapped thumbnail folder of a folder of images.
    std::function<std::string(const std::string& folder)> ThumbnailFolderHook() const;

    ThumbnailRequest RequestFor(const ImageListEntry& entry, bool allow_store) const;
    // Puts a finished result into the table and the entry (size, colour mode,
    // resolution, crop, caption; the thumbnail turned by its rotation and
    // shaded outside its crop). Failure leaves handle -1 and colour mode Other.
    bool Apply(ThumbnailResult&& result, ImageListEntry& entry, bool keep_image = true);

    // Request, decode and apply in one go on this thread.
    bool LoadThumbnail(ImageListEntry& entry, bool allow_store = true);
    // Background preloading of one entry: its description, without keeping the image.
    bool Prepare(ImageListEntry& entry);
    // A preview of the entry in the image table (handle -1 on failure) with the
    // picture's description, which the preview window turns and shades by.
    struct Preview {
        imaging::ImageHandle handle = imaging::kNoImage;
        imaging::ImageInfo info;
        Source source = Source::None;
    };
    Preview LoadPreview(const ImageListEntry& entry);
    // "Regenerate Thumbnail": drops the stored blocks and the entry file and decodes again.
    bool Regenerate(ImageListEntry& entry);
    // Entries outside the list: a stale entry file is deleted before use.
    void PrepareScratch(const ImageListEntry& entry);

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
