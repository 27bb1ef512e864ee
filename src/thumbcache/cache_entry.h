// Cache entry files: where the entry of a picture lives under a cache root,
// the entry layout (a JPEG, a copied stored block, a raw bitmap or a sound
// placeholder, with the caption and settings blocks behind it), and writing
// and validating entry files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_types.h"
#include "imaging/image_table.h"
#include "imaging/open_image.h"
#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"
#include "platform/file_times.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::thumbcache {

// Quality of the JPEGs cache entries hold.
inline constexpr int kEntryQuality = 90;
// Entry files are small; anything bigger is not ours.
inline constexpr std::size_t kMaxEntryBytes = std::size_t(64) << 20;

// root + "/" + the folder's absolute path with doubled slashes collapsed and
// no trailing slash; with create, missing folders of the result are made.
std::string MapToCacheFolder(const std::string& root, const std::string& folder, bool create);
// The entry file of an image: its mapped folder + "/" + the image's file name
// ("" without a root).
std::string CacheEntryPath(const std::string& root, const std::string& image_path);

enum class EntryKind { Jpeg, StoredBlock, RawBitmap, Sound };

inline constexpr std::string_view kStoredBlockTag = "XTYP";
inline constexpr std::string_view kRawBitmapTag = "MDIB";
inline constexpr std::size_t kSoundPlaceholderSize = 512;

struct CacheEntry {
    EntryKind kind = EntryKind::Jpeg;
    core::FileType type = 0;  // StoredBlock: the picture's type
    std::string picture;      // JPEG bytes, or the raw bitmap (header, palette, rows)
    std::string caption;      // IPTC stream; empty = no caption block
    std::optional<metadata::EditSettings> settings;
};

std::string EncodeCacheEntry(const CacheEntry& entry);
// False when the bytes hold no usable picture (and are not a sound entry).
bool DecodeCacheEntry(std::string_view bytes, CacheEntry& out);
// A raw bottom-up bitmap as an entry stores it (40-byte header, gray palette
// for 8-bit, padded rows).
std::string EncodeRawBitmap(const std::uint8_t* rows, std::int32_t width, std::int32_t height, int channels);
// Parses a raw entry bitmap into padded bottom-up rows.
bool PixelsFromRawBitmap(std::string_view bmp, Pixels& out);

// Writes the entry through a temporary file (creating folders) and gives it the
// picture's stamp as its time.
bool WriteCacheEntryFile(const std::string& entry_path, std::string_view bytes, FileStamp stamp);
// The entry exists and its time equals the picture's stamp.
// With picture_path, an entry written before the picture's last inode change
// (a caption saved with the modification time kept) is stale too.
bool CacheEntryValid(const std::string& entry_path, FileStamp stamp, const std::string& picture_path = {});

// Writes the picture of an image-table slot as an entry (JPEG at quality 90,
// or the raw bitmap) with the caption and the picture's description.
bool WriteCacheEntry(imaging::ImageTable& table, imaging::ImageHandle h, const std::string& entry_path,
                     const metadata::IptcRecord& caption, const imaging::ImageInfo& info, EntryKind kind,
                     FileStamp stamp);

using imaging::InfoFromSettings;
using imaging::SettingsFromInfo;

}  // namespace kavio::thumbcache
