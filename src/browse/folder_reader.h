// Reading a folder into the image list: the walk with its filters (the camera
// folder's rule, the program's own data files, hidden extensions, files still
// being written), the 10000-entry cap and the progress report.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browse/image_list.h"
#include "platform/file_times.h"

namespace kavio::browse {

struct FolderReadOptions {
    bool recurse = false;
    // The camera picture folder lists only still images and nothing of the
    // program's own folders.
    bool camera_record = false;
    bool hide_extensions = false;
    std::vector<std::string> hidden_extensions;  // HIDEEXTENSIONS items; a leading "." is ignored
    bool offline = false;                        // entries come from an offline archive
    // Thumbnail cache folder for a folder of images, or "" when thumbnails are
    // stored with the images.
    std::function<std::string(const std::string& folder)> thumbnail_cache_folder;
    // Called from 200 entries on, every 10 entries, with the count; false cancels.
    std::function<bool(int found)> progress;
};

struct FolderReadResult {
    bool readable = false;  // the starting folder could be read
    bool cancelled = false;
    bool capped = false;  // stopped at the list's limit
    int left_out = 0;     // paths too long for a record
    FileStamp newest_folder_stamp = 0;
    // The starting folder first, then sub-folders, with their stamps (at most 1000).
    std::vector<std::pair<std::string, FileStamp>> folder_stamps;
    // Every folder the walk entered (for change notifications).
    std::vector<std::string> folders;
    // Cache folders chosen on the way (only those that were not empty strings).
    std::vector<std::string> cache_folders;
};

inline constexpr std::size_t kMaxRememberedFolderStamps = 1000;

// Appends the folder's files to list (which the caller cleared).
FolderReadResult ReadFolderInto(const std::string& folder, const FolderReadOptions& options, ImageList& list);

// The filter of one file name: the program's own "OffLineData" and "QuickText"
// (first letter as written, the rest in any case).
bool IsProgramDataFile(std::string_view name);
// Whether a name's extension (up to three characters) is in the hidden list.
bool IsHiddenExtension(std::string_view name, const std::vector<std::string>& hidden);

// Deletes the cache files in cache_folder that belong to no entry (same file
// name and a cache file time equal to the entry's stamp). Returns how many.
int PurgeThumbnailCache(const std::string& cache_folder, const std::vector<ImageListEntry>& entries);

}  // namespace kavio::browse
