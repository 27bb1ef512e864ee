// Loading a thumbnail or preview the cheapest way: a valid entry file, else
// the picture's stored blocks, else the decoder, writing the entry (and, when
// asked, the stored copy) on the way.
//
// Decoding is a plain function over a request (LoadThumbnail, LoadPreview) that
// touches no process-wide state, so the shell can run it on worker threads.
#pragma once

#include <memory>
#include <string>

#include "core/file_types.h"
#include "imaging/open_image.h"
#include "metadata/iptc_record.h"
#include "platform/file_times.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::thumbcache {

inline constexpr int kDefaultThumbnailSize = 200;
inline constexpr int kDefaultPreviewSize = 800;
int ClampThumbnailSize(int size);  // 100..300
int ClampPreviewSize(int size);    // 400..900

// Longest side a cached thumbnail is ever decoded to.
inline constexpr int kMaxEntryDecode = 1000;

enum class Source { None, CacheEntry, StoredBlock, Decoded };

struct ThumbnailRequest {
    std::string path;
    std::string cache_path;   // "" = no entry file
    core::FileType type = 0;  // 0 = classify by name
    FileStamp stamp = 0;      // 0 = take it from the file
    int size = kDefaultThumbnailSize;
    int preview_size = kDefaultPreviewSize;
    bool store_in_image = false;  // write a decoded thumbnail back into the picture
    bool keep_pixels = true;      // false: only the entry file and the picture's description
    // The services the decoders call on (the text page drawer, remembered
    // movie times); the worker's own engine uses them. None: text files do not open.
    std::shared_ptr<const imaging::DecodeServices> services;
};

struct ThumbnailResult {
    bool ok = false;
    Source source = Source::None;
    Pixels pixels;
    imaging::ImageInfo info;  // the picture's own size, rotation and crop
    bool info_known = false;
    core::FileType type = 0;
    metadata::IptcRecord caption;
    bool entry_written = false;
    bool stored_in_image = false;
    bool sound = false;
    // Decoded from a file whose data stopped early (the rest gray): shown,
    // but neither written as an entry nor stored into the picture.
    bool damaged = false;
};

// Loads a thumbnail: a valid entry file first, else the picture (its stored
// blocks, else the decoder), writing the entry and, when asked, the stored
// thumbnail. Safe to run on any thread; it shares nothing with other calls.
ThumbnailResult LoadThumbnail(const ThumbnailRequest& request);

struct PreviewRequest {
    std::string path;
    std::string cache_path;  // preview entry file, "" = none
    core::FileType type = 0;
    FileStamp stamp = 0;
    int size = kDefaultPreviewSize;
    int thumbnail_size = kDefaultThumbnailSize;
    bool store_in_image = false;
    std::shared_ptr<const imaging::DecodeServices> services;
};
ThumbnailResult LoadPreview(const PreviewRequest& request);

}  // namespace kavio::thumbcache
