// Storing thumbnails and previews into the picture itself: blocks appended to
// the picture's chain, or resources in its fork.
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

namespace kavio::thumbcache {

// Quality of the JPEGs stored into pictures.
inline constexpr int kStoredThumbnailQuality = 80;
inline constexpr int kStoredPreviewQuality = 70;
// JPEG files below this size without a chain decode quickly and get nothing stored.
inline constexpr std::uint64_t kSmallJpegLimit = 50000;

inline constexpr int kStored = 1;
inline constexpr int kStoreExcluded = -1;       // type or size excludes it, or the file cannot be opened
inline constexpr int kStorePositionError = -2;  // writing the blocks failed; the picture's content is intact
inline constexpr std::string_view kPositionErrorText = "Error: File position could not be set";

// Whether a picture may carry stored blocks at all (not text, not a small JPEG
// without a chain).
bool MayStoreInImage(const std::string& path, core::FileType type);

// Appends (replaces) the thumbnail or preview block; the picture's own bytes
// are never rewritten, and the file's and its folder's times are put back.
int StoreThumbnailInImage(const std::string& path, core::FileType type, std::string_view jpeg,
                          const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                          std::string* error = nullptr);
int StorePreviewInImage(const std::string& path, core::FileType type, std::string_view jpeg,
                        const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                        std::string* error = nullptr);

// The same from an image-table slot (encoded at quality 80 and 70), for
// callers that refresh the stored copies of an edited picture.
int StoreThumbnailInImage(const std::string& path, core::FileType type, imaging::ImageTable& table,
                          imaging::ImageHandle h, const imaging::ImageInfo& info, const metadata::IptcRecord& caption);
int StorePreviewInImage(const std::string& path, core::FileType type, imaging::ImageTable& table,
                        imaging::ImageHandle h, const imaging::ImageInfo& info, const metadata::IptcRecord& caption);

// Whether saved settings carry a turn or a crop worth keeping.
bool HasSavedView(const metadata::EditSettings& s);
// Drops the stored pictures and description from a fork; other resources stay.
void RemoveForkPictures(const std::string& path);

}  // namespace kavio::thumbcache
