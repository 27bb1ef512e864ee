// File helpers used by all file handling: existence and size tests, the
// read-only test, small whole-file writes, drive kinds and folder walks. Walks
// work on absolute paths and never change the process's current directory, so
// they need no lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/drive_type.h"
#include "platform/file_times.h"

namespace kavio::core {
class IniStore;
}  // namespace kavio::core

namespace kavio::browse {

bool IsFolder(const std::string& path);
// A regular file (a folder does not count).
bool FileExists(const std::string& path);
// Size of a regular file; 0 for folders and missing files.
std::uint64_t FileSize(const std::string& path);

// The owner's write bit is clear and the file is not on a CD-ROM (files there
// count as writable; read-only media are handled by read-only browsing).
bool IsReadOnly(const std::string& path, const platform::DriveTable& drives);

// Opens an existing file for writing even when it is write-protected (the
// protection is lifted for the open and put back). Returns the fd or -1.
int OpenWritable(const std::string& path);
// Appends bytes, creating the file when missing; true when all were written.
bool AppendToFile(const std::string& path, std::string_view bytes);
// Replaces (or creates) the file with bytes, creating missing folders; the
// old content stays intact when the write fails.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// LocalSettings/DriveTypes.ini, section DRIVES: folder = removable | cdrom |
// network | fixed. Keys that are not absolute folders or values not in that
// list are ignored.
platform::DriveOverrides LoadDriveOverrides(core::IniStore& ini, const std::string& work_folder);
std::string DriveTypesIniPath(const std::string& work_folder);

// Folder walks. The callback gets each entry with its stat data; it returns
// kWalkStop (0) to end the whole walk, a negative value to stop only the
// current folder, anything else to go on.
inline constexpr int kWalkStop = 0;
inline constexpr int kWalkContinue = 1;
inline constexpr int kWalkLeaveFolder = -1;

struct WalkEntry {
    const std::string& path;  // absolute path of the entry
    std::string_view name;
    const struct stat& st;  // of the target for symbolic links
    int depth;              // 0 for entries of the starting folder
};
using WalkCallback = std::function<int(const WalkEntry&)>;

struct WalkOptions {
    bool recurse = false;
    // Whether symbolic links to folders are entered (each folder still once).
    bool follow_folder_links = true;
    // Called for each sub-folder before its contents; a negative result skips
    // it, kWalkStop ends the walk.
    WalkCallback on_folder;
    WalkCallback on_file;
    // Called after the contents of every folder, the starting folder included.
    std::function<void(const std::string& folder, const struct stat& st)> on_folder_done;
};

// Walks a folder; each folder is visited once even when symbolic links lead
// back into the tree. False when the starting folder cannot be read or the
// walk was stopped.
bool WalkFolder(const std::string& folder, const WalkOptions& options);

bool ForEachFile(const std::string& folder, bool recurse, const WalkCallback& callback);
bool ForEachFolder(const std::string& folder, bool recurse, const WalkCallback& callback);
// Deletes the files matching a wildcard pattern ("*" and "*.*" match all);
// recursing, sub-folders left empty are removed. Returns the number deleted.
int DeleteFiles(const std::string& folder, const std::string& pattern, bool recurse);
int CountFiles(const std::string& folder, bool recurse);
// Copies every file matching the pattern (empty = all) into target, creating
// folders; false when any copy failed.
bool CopyTree(const std::string& source, const std::string& target, const std::string& pattern = "");

// True when name can become a new file in folder: no * / : ? \ in it, nothing
// of that name exists, and the file can be created (it is created and removed
// again to prove it).
bool CheckNewFileName(const std::string& name, const std::string& folder);

}  // namespace kavio::browse
