// An indexed archive: a folder whose root holds the index server's lists
// (IM_DATA/IM_LISTS), its client info (IM_CLIENT) and the search exchange
// folder (IM_SEARCH). Loading a window of up to 10,000 images of a list file
// into the image list.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "browse/image_list.h"
#include "core/ini_store.h"
#include "platform/file_times.h"
#include "search/index_list.h"

namespace kavio::search {

inline constexpr const char* kListsFolder = "IM_DATA/IM_LISTS";
inline constexpr const char* kClientFolder = "IM_CLIENT";
inline constexpr const char* kSearchFolder = "IM_SEARCH";
inline constexpr const char* kStoredSearchFolder = "IM_CLIENT/STORED_SEARCH";
inline constexpr int kMaxWindow = 10000;

// Joins root and a relative path with one "/".
std::string JoinPath(const std::string& root, std::string_view rest);

bool IsIndexedArchive(const std::string& root);
// An indexed archive whose IM_CLIENT/INDEXINFO.INI exists: server searches allowed.
bool HasIndexInfo(const std::string& root);
std::string IndexInfoPath(const std::string& root);
// TIMELIST, or CHARLIST while the view is sorted by name (orders 2 and 3).
std::string ListFileFor(const std::string& root, int sort_order);
inline bool IsDescending(int sort_order) { return (sort_order & 1) != 0; }
// [INDEXINFO] TOTALFILES, the number of files in the archive; fallback when absent.
int ArchiveTotal(core::IniStore& ini, const std::string& root, int fallback);

struct Volume {
    std::string root;  // empty = not in the table
    bool offline = false;
};
using VolumeTable = std::array<Volume, kMaxVolumes>;

// Reads WINVOLLIST; a relative volume root is taken below the archive root,
// since clients mount the archive at different places. Missing file = empty table.
VolumeTable ReadVolumes(const std::string& archive_root);
// The full path of a record: volume root + "/" + path, or the path as stored;
// empty when its volume is not in the table.
std::string RecordPath(const VolumeTable& volumes, const ListRecord& record);

struct ListWindowOptions {
    std::string archive_root;  // where WINVOLLIST and DIRLIST are; empty for albums and plain lists
    bool descending = false;
    int window_start = 0;
    // When set, folders are mirrored into the thumbnail caches: called once
    // per DIRLIST folder (to create its mirror folders) and per entry for its
    // cache path. Entries of offline volumes get none.
    std::function<void(const std::string& folder)> mirror_folder;
    std::function<std::string(const std::string& path)> thumb_cache_path;
    // Rewrites each record's path before it is used (album path aliases); unset: as stored.
    std::function<std::string(const std::string& path)> map_path;
    // True when the folder record hides this file (extension and type hidden).
    std::function<bool(const std::string& path, core::FileType type)> hidden;
};

struct ListWindowResult {
    int total = 0;  // records of the list, at most 10,000, less the hidden ones
    int window_start = 0;
    int window_size = 0;          // entries filled
    std::int32_t count_word = 0;  // header word 0 as stored
    std::int32_t kind_word = 0;   // header word 1 (hits of this search in a hit file)
    FileStamp list_stamp = 0;     // of the list file, for the change check
    bool malformed = false;       // the list ended at a malformed record
};

// Fills list (cleared first) from a list file. False when the file cannot be
// opened or has no header; list then stays empty.
bool LoadListWindow(const std::string& list_path, const ListWindowOptions& options, browse::ImageList& list,
                    ListWindowResult& result, std::string* error = nullptr);

// Paging: a view whose first or last visible entry (positions in the whole
// list) lies outside the loaded window reloads from 5,000 before the first.
bool OutsideWindow(int first_visible, int last_visible, int window_start, int window_size);
inline int PagedWindowStart(int first_visible) { return first_visible > 5000 ? first_visible - 5000 : 0; }

// The list file changed since it was loaded (its stamp differs).
bool ListFileChanged(const std::string& list_path, FileStamp remembered);

}  // namespace kavio::search
