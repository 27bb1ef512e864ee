// Offline archives: for every picture of a CD or removable disk a small local
// copy (a 512-byte stub carrying the picture's caption, geometry, thumbnail and
// optionally preview in appended blocks) at the same relative path, plus a
// record "OffLineData" that says where the originals live.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::platform {
class DriveTable;
}

namespace kavio::collections {

inline constexpr std::size_t kOfflineRecordSize = 2272;
inline constexpr std::size_t kOfflineStubSize = 512;
inline constexpr const char* kOfflineStubText = "This is an Offline thumbnail image";
inline constexpr const char* kOfflineStorageName = "Local OL Storage";
inline constexpr const char* kOfflineFolderName = "OffLine";
inline constexpr const char* kOfflineDataName = "OffLineData";

struct OfflineRecord {
    std::string source_path;   // the folder the copies were made from
    std::string data_path;     // this record's own OffLineData (set when listed)
    std::string storage_root;  // the "Local OL Storage" folder
    std::string title;
    std::string added_by;
    std::string location;  // where to find the medium, free text
    std::string description;
    std::int32_t include_subfolders = 1;
    std::int32_t store_preview = 0;
    std::int32_t images_made = 0;
    std::int32_t images_found = 0;
    std::int32_t from_cdrom = 0;
    std::int32_t read_only = 0;
    std::int32_t text_conversion = 0;  // 1: captions written on a Mac
    std::int32_t update = 0;           // keep copies that already exist
};

std::string SerialiseOfflineRecord(const OfflineRecord& record);
// False unless the bytes hold a whole record.
bool ParseOfflineRecord(std::string_view bytes, OfflineRecord& record);

std::string OfflineStorageFolder(const std::string& work_folder);
// An entry loaded from a list (an album member, a search hit) is an offline
// copy when its path runs through the storage folder.
bool IsOfflinePath(std::string_view path);
// Control characters, the double quote and * / : < > ? \ | become "_".
std::string CleanOfflineTitle(std::string_view title);
// The resource folder of a title; empty when the cleaned title is empty, "."
// or "..", which would name the storage folder itself or its parent.
std::string OfflineResourceFolder(const std::string& storage, std::string_view title);

// The path of a picture below the root of its disk (the mount point holding it).
std::string PathBelowRoot(const std::string& path, const platform::DriveTable& drives);

// What a creation would do, for the wizard to show before it starts.
struct OfflinePlan {
    std::string folder;              // the resource folder; empty when the title names none
    std::vector<std::string> files;  // the pictures of the source, in walking order
    int existing = 0;                // of them, those whose offline copy is there already
    bool folder_exists = false;      // a resource of this title (or one that cleans up alike) exists
    bool from_cdrom = false;
};

// Walks the source as a creation would and counts what is there; false (with
// error) when the title names no folder or the source is no folder.
bool PlanOfflineResource(const OfflineRecord& record, const std::string& storage, const platform::DriveTable& drives,
                         OfflinePlan& plan, std::string* error = nullptr);

struct OfflineProgress {
    std::function<bool(int done, int total)> step;  // false cancels
};

struct OfflineCreateResult {
    int made = 0;
    int skipped = 0;  // copies that existed (update)
    int failed = 0;   // pictures that could not be read
    bool cancelled = false;
    std::string error;
};

// Makes the copies of record.source_path below the resource folder of
// record.title in storage and writes the record. With record.update set an
// existing resource of that title is filled up; without, a title whose folder
// exists is refused. A cancel keeps the copies made and writes no record.
bool CreateOfflineResource(OfflineRecord& record, const std::string& storage, const platform::DriveTable& drives,
                           const OfflineProgress& progress, OfflineCreateResult& result);

// Every readable record in the "OffLine" folders (any case) of storage.
std::vector<OfflineRecord> ListOfflineResources(const std::string& storage);

// Rewrites the record at record.data_path, keeping the file's time.
bool UpdateOfflineRecord(const OfflineRecord& record, std::string* error = nullptr);

// Deletes the resource whose OffLineData is record.data_path: the folder
// holding it, which must be a folder directly inside an "OffLine" folder.
bool RemoveOfflineResource(const OfflineRecord& record, std::string* error = nullptr);

// The record of the resource an offline copy belongs to; nullopt when the
// path lies in no resource or its record cannot be read.
std::optional<OfflineRecord> OfflineRecordOf(const std::string& copy_path);

// Relocation state of one program run.
struct SourceFinder {
    enum class Answer { Use, Cancel, CancelAll };
    // Asked with the resource's title, its location text and a proposed path;
    // returns the answer and, for Use, the path the user gives.
    std::function<Answer(const OfflineRecord& record, std::string& path)> ask;
    std::string last_folder;  // where the user found a medium last time
    // How the medium moved, as learnt from the last answer: the folder the
    // record expected and the one that stands for it now.
    std::string moved_from;
    std::string moved_to;
    bool cancel_all = false;  // "Cancel All" for the rest of the operation

    // The original of an offline copy (the path itself when it is not one).
    // Empty when it cannot be found and asking is not allowed or cancelled.
    std::optional<std::string> Find(const std::string& path, bool allow_ask);
};

}  // namespace kavio::collections
